# Installs libmezt48.so with its platform libraries, the public headers,
# mezt48.pc and the CMake package (find_package(mezt48), mezt48::mezt48).
include(CMakePackageConfigHelpers)

get_property(_platform_targets GLOBAL PROPERTY MEZT48_PLATFORM_TARGETS)
install(TARGETS mezt48 mezt48_headers mezt48_platform_libs ${_platform_targets}
  EXPORT mezt48Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_BINARY_DIR}/generated/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  OPTIONAL FILES_MATCHING PATTERN "*.h")

install(EXPORT mezt48Targets NAMESPACE mezt48:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mezt48)
configure_package_config_file(cmake/mezt48Config.cmake.in
  ${PROJECT_BINARY_DIR}/mezt48Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mezt48)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mezt48ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mezt48Config.cmake ${PROJECT_BINARY_DIR}/mezt48ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mezt48)

set(MEZT48_PC_LIBS "-lmezt48")
foreach(t IN LISTS _platform_targets)
  string(APPEND MEZT48_PC_LIBS " -l${t}")
endforeach()
# The .pc file finds the prefix from its own place, so that it stays right
# for `cmake --install --prefix P` and for a moved installation.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MEZT48_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(MEZT48_PC_PREFIX "\${pcfiledir}/${_pc_up}")
endif()
configure_file(cmake/mezt48.pc.in ${PROJECT_BINARY_DIR}/mezt48.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mezt48.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
