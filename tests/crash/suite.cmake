# Crash safety of the state files: a writer killed with SIGKILL among its
# saves, a thousand times per file.
add_executable(crash_state_writer ${CMAKE_CURRENT_LIST_DIR}/state_writer.cpp)
target_link_libraries(crash_state_writer PRIVATE corvane_app)

add_executable(crash_tests ${CMAKE_CURRENT_LIST_DIR}/crash_test.cpp)
target_link_libraries(crash_tests PRIVATE corvane_app GTest::gtest_main)
target_compile_definitions(crash_tests PRIVATE
  CORVANE_CRASH_WRITER="$<TARGET_FILE:crash_state_writer>")
add_dependencies(crash_tests crash_state_writer)
gtest_discover_tests(crash_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS crash TIMEOUT 120)
