# Adds every direct subdirectory of <dir> that has a CMakeLists.txt, in
# name order, so that new components need no edit of a shared file.
function(mezt48_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# mezt48_platform_library(<name> SOURCES ... [LIBS ...])
# A platform stand-in: a shared library libmezt48_<name>.so, installed next
# to libmezt48.so. Its C ABI functions are exported with MEZT48_PLATFORM_API.
function(mezt48_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(mezt48_${name} SHARED ${A_SOURCES})
  target_link_libraries(mezt48_${name} PUBLIC mezt48_headers ${A_LIBS})
  target_include_directories(mezt48_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(mezt48_${name} PRIVATE MEZT48_BUILDING_PLATFORM)
  set_target_properties(mezt48_${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  target_link_libraries(mezt48_platform_libs INTERFACE mezt48_${name})
  set_property(GLOBAL APPEND PROPERTY MEZT48_PLATFORM_TARGETS mezt48_${name})
endfunction()

# mezt48_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable; its cases are discovered when the tests run.
function(mezt48_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # g++ 12 at -O2 reports overlapping copies inside the inlined std::string
  # concatenations of the tests' messages that cannot happen; the library
  # keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
  # Where the sources and the build are, for tests that need files or
  # programs of either (also given as environment variables).
  target_compile_definitions(${name} PRIVATE
    MEZT48_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MEZT48_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # An empty LABELS value would swallow the next property name, so the
  # labels are passed only when there are some.
  set(_labels)
  if(T_LABELS)
    set(_labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${_labels}
               ENVIRONMENT "MEZT48_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# mezt48_bench(<name> SOURCES ... [LIBS ...])
# One Google Benchmark executable (configure with -DMEZT48_BENCH=ON, ideally
# in a release build).
function(mezt48_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
endfunction()
