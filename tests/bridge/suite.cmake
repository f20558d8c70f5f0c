# Browser tests of the page bridge script: Debian's chromium driven by
# playwright-core (installed at the repository root by `npm install`). The
# script is filled by the application's own code through bridge-script.
add_executable(bridge-script ${CMAKE_CURRENT_LIST_DIR}/bridge_script.cpp)
target_link_libraries(bridge-script PRIVATE corvane_app)

find_program(CORVANE_NODE node)
find_program(CORVANE_CHROMIUM NAMES chromium chromium-browser)
if(CORVANE_NODE AND CORVANE_CHROMIUM)
  add_test(NAME bridge_script_browser
           COMMAND ${CORVANE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/bridge_script.test.js
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(bridge_script_browser PROPERTIES
    LABELS browser
    TIMEOUT 180
    ENVIRONMENT "CORVANE_BRIDGE_SCRIPT_TOOL=$<TARGET_FILE:bridge-script>;CORVANE_CHROMIUM=${CORVANE_CHROMIUM}")
else()
  message(STATUS "node or chromium not found: the browser tests of the bridge script are skipped")
endif()

# The seeding task against the demo server, in-process on a loopback port.
if(TARGET corvane_demo_server AND TARGET corvane_headless)
  add_executable(bridge_seed_tests ${CMAKE_CURRENT_LIST_DIR}/page_seed_test.cpp)
  target_link_libraries(bridge_seed_tests PRIVATE corvane_app corvane_headless corvane_demo_server
                        GTest::gtest_main)
  target_include_directories(bridge_seed_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(bridge_seed_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS bridge)
endif()
