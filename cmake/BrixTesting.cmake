# brix_add_test(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>]
#               [PREFIX <text>])
# One test program per folder; every case gets a timeout so that a hang fails (180 s, room for a
# sanitizer on a busy machine, unless the program asks for more). PREFIX goes before each
# case's name, so that `ctest -R` finds a folder's cases by its name.
function(brix_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PREFIX" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Helpers beside the test sources are included by their path, as everything else.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  brix_folder_headers(${name} PRIVATE ${folder})
  set(prefix)
  if(ARG_PREFIX)
    set(prefix TEST_PREFIX ${ARG_PREFIX})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${prefix}
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
