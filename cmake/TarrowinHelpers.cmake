include(GoogleTest)

# tarrowin_test(NAME DIR <folder under tests/> LIBS <libraries> [LABELS <labels>])
# One test executable per folder: every .cpp in the folder is part of it.
function(tarrowin_test name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarrowin_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARROWIN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TARROWIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
