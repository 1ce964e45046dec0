# brix_add_test(<name> LABELS <labels...> SOURCES <files...> LIBS <targets...>)
# One test program per folder; every case gets a timeout so that a hang fails fast.
function(brix_add_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 60)
endfunction()
