include(GoogleTest)

# tarrowin_test(NAME DIR <folder under tests/> LIBS <libraries> KIND <label>)
# One test executable per folder: every .cpp in the folder is part of it. Each test case is labelled
# by what it needs (ctest -L <label>), one label a case, from its suite's name: a suite whose name
# ends in "Root" is labelled root, one ending in "Loopback" loopback, every other one KIND.
function(tarrowin_test name)
  cmake_parse_arguments(ARG "" "DIR;KIND" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(NOT ARG_LIBS MATCHES "Qt6::|tarrowin_app_qt")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarrowin_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARROWIN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TARROWIN_BINARY_DIR="${CMAKE_BINARY_DIR}")

  # Suite names as GoogleTest prints them: "Suite.Case", or "Prefix/Suite.Case/N" when parameterised.
  set(root "*Root.*")
  set(loopback "*Loopback.*")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${root}" PROPERTIES LABELS root)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${loopback}" PROPERTIES LABELS loopback)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "*-${root}:${loopback}"
                       PROPERTIES LABELS "${ARG_KIND}")
endfunction()
