include(GoogleTest)

# tarrowin_test(NAME DIR <folder under tests/> LIBS <libraries> KIND <label>
#               [LOOPBACK <gtest filter>] [ROOT <gtest filter>])
# One test executable per folder: every .cpp in the folder is part of it. Each test case is labelled
# by what it needs (ctest -L <label>): KIND for every case, except those that LOOPBACK (sockets on
# loopback) or ROOT (root: network namespaces, raw sockets, other users) name, as ":"-separated
# GoogleTest patterns. One label a case: ROOT wins where both name it.
function(tarrowin_test name)
  cmake_parse_arguments(ARG "" "DIR;KIND;LOOPBACK;ROOT" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(NOT ARG_LIBS MATCHES "Qt6::|tarrowin_gui")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarrowin_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARROWIN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TARROWIN_BINARY_DIR="${CMAKE_BINARY_DIR}")

  set(named "")
  if(ARG_ROOT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_ROOT}"
                         PROPERTIES LABELS root)
    set(named "${ARG_ROOT}")
  endif()
  if(ARG_LOOPBACK)
    set(filter "${ARG_LOOPBACK}")
    if(named)
      set(filter "${filter}-${named}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                         PROPERTIES LABELS loopback)
    set(named "${named}:${ARG_LOOPBACK}")
  endif()
  set(filter "*")
  if(named)
    string(REGEX REPLACE "^:" "" named "${named}")
    set(filter "*-${named}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" PROPERTIES LABELS "${ARG_KIND}")
endfunction()
