# brix_add_test(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# One test program per folder; every case gets a timeout so that a hang fails (180 s, room for a
# sanitizer on a busy machine, unless the program asks for more).
function(brix_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Helpers beside the test sources are included by their path, as everything else.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  brix_folder_headers(${name} PRIVATE ${folder})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
