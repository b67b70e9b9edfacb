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
  # Its own folder, and the source root for the headers the platform
  # libraries share (platform/*.h; tests/layers keeps them from including
  # the driver's folders).
  target_include_directories(mezt48_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(mezt48_${name} PRIVATE MEZT48_BUILDING_PLATFORM)
  set_target_properties(mezt48_${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  target_link_libraries(mezt48_platform_libs INTERFACE mezt48_${name})
  set_property(GLOBAL APPEND PROPERTY MEZT48_PLATFORM_TARGETS mezt48_${name})
endfunction()

# mezt48_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#             [SHARDS n] [OWN_PROCESS suite ...])
# One GoogleTest program, run by ctest as one entry <name> that runs all
# its cases in one process (a process start costs more than most cases).
# Link mezt48_internal to reach the driver's internals.
#   SHARDS n     a long program runs as n entries <name>.1of<n> ... that
#                each take every n-th case, so that they spread over cores.
#   OWN_PROCESS  suites whose cases need a fresh process (the class table
#                or other process-wide state as a process starts) run as
#                entries <name>.<suite> of their own; the others exclude them.
# TIMEOUT is per entry (300 s unless given). A failure's output names the
# failing cases; `ctest -R <name>` picks a program, and the program itself
# runs single cases (--gtest_filter).
# The programs with tests that use threads (MEZT48_THREAD_TEST_PROGRAMS) and
# those that talk to an instrument (they link the VISA library or the
# emulator's client) get the test watchdog (tests/support/watchdog.cpp):
# a lock or a wait that is never released stops the program, naming the
# test, instead of showing only as the entry's time-out. Their names
# gather in the global property MEZT48_WATCHDOG_TEST_PROGRAMS.
function(mezt48_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;OWN_PROCESS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(name IN_LIST MEZT48_THREAD_TEST_PROGRAMS OR "mezt48_visa" IN_LIST T_LIBS
     OR "mezt48_emulator_client" IN_LIST T_LIBS)
    # Compiled once for all of them.
    if(NOT TARGET mezt48_test_watchdog)
      add_library(mezt48_test_watchdog OBJECT ${PROJECT_SOURCE_DIR}/tests/support/watchdog.cpp)
      target_link_libraries(mezt48_test_watchdog PUBLIC GTest::gtest)
      target_compile_options(mezt48_test_watchdog PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
    target_link_libraries(${name} PRIVATE mezt48_test_watchdog)
    set_property(GLOBAL APPEND PROPERTY MEZT48_WATCHDOG_TEST_PROGRAMS ${name})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Inline functions and variables of the driver's headers must be one copy
  # per process, shared with libmezt48_internal.so.
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  # g++ 12 at -O2 reports overlapping copies inside the inlined std::string
  # concatenations of the tests' messages that cannot happen; the library
  # keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
  # The test programs themselves are compiled without optimisation in the
  # sanitizer build: it compiles them about twice as fast, and the driver
  # they test keeps its own level.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  # Where the sources and the build are, for tests that need files or
  # programs of either (also given as environment variables).
  target_compile_definitions(${name} PRIVATE
    MEZT48_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MEZT48_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()

  set(_entries)
  set(_others)
  foreach(suite IN LISTS T_OWN_PROCESS)
    add_test(NAME ${name}.${suite} COMMAND ${name} --gtest_filter=${suite}.*)
    list(APPEND _entries ${name}.${suite})
    list(APPEND _others ${suite}.*)
  endforeach()
  set(_filter)
  if(_others)
    list(JOIN _others ":" _others)
    set(_filter --gtest_filter=-${_others})
  endif()
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${name} ${_filter})
    list(APPEND _entries ${name})
  else()
    math(EXPR _last "${T_SHARDS} - 1")
    foreach(i RANGE ${_last})
      math(EXPR _n "${i} + 1")
      add_test(NAME ${name}.${_n}of${T_SHARDS} COMMAND ${name} ${_filter})
      set_tests_properties(${name}.${_n}of${T_SHARDS} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
      list(APPEND _entries ${name}.${_n}of${T_SHARDS})
    endforeach()
  endif()
  foreach(entry IN LISTS _entries)
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${T_TIMEOUT})
    set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT "MEZT48_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(T_LABELS)
      set_tests_properties(${entry} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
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

# mezt48_c_client(<name> SOURCE <file.c> [TEST_OF <test program>] [SIMULATED <options>])
# A C99 program against the public header and the shared library only,
# built with every warning as an error. TEST_OF: a test program that runs
# it (against the emulator) and so depends on it. SIMULATED: also a test
# entry <name>.simulated that runs it in simulation with the option string,
# in an empty registry of its own (the library registers its class for the
# process).
function(mezt48_c_client name)
  cmake_parse_arguments(C "" "SOURCE;TEST_OF;SIMULATED" "" ${ARGN})
  add_executable(${name} ${C_SOURCE})
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -pedantic)
  target_link_libraries(${name} PRIVATE mezt48)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(C_TEST_OF)
    add_dependencies(${C_TEST_OF} ${name})
  endif()
  if(C_SIMULATED)
    add_test(NAME ${name}.simulated COMMAND ${name} "TCPIP::localhost::5025::SOCKET" "${C_SIMULATED}")
    set_tests_properties(${name}.simulated PROPERTIES
      ENVIRONMENT "MEZT48_REGISTRY_DIR=${CMAKE_CURRENT_BINARY_DIR}/no-registry")
  endif()
endfunction()

# mezt48_python_env(<var>)
# The environment a Python interpreter needs to load libmezt48.so: in a
# sanitizer build the sanitizer runtimes are preloaded before the
# interpreter's own code (leak checks off: the interpreter keeps memory
# until it exits); otherwise nothing.
function(mezt48_python_env var)
  set(env "")
  if(MEZT48_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(env "LD_PRELOAD=${asan} ${ubsan}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set(${var} "${env}" PARENT_SCOPE)
endfunction()
