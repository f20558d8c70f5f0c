# The command layer under load from many threads at once, against the demo
# server. Built in every build that has the headless platform; its real
# worth is in the ThreadSanitizer build (CORVANE_TSAN, build-tsan/), where
# the test command runs it by its label.
if(TARGET corvane_demo_server AND TARGET corvane_headless)
  add_executable(stress_tests ${CMAKE_CURRENT_LIST_DIR}/command_stress_test.cpp)
  target_link_libraries(stress_tests PRIVATE corvane_app corvane_headless corvane_demo_server GTest::gtest_main)
  target_include_directories(stress_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(stress_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS stress
                       ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()
