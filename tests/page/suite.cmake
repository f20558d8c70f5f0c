# Browser tests of the shell page (ui/): Debian's chromium driven by
# playwright-core, which `npm ci` at the repository root installs.
find_program(CORVANE_NODE node)
find_program(CORVANE_CHROMIUM NAMES chromium chromium-browser)
if(CORVANE_NODE AND CORVANE_CHROMIUM)
  add_test(NAME shell_page_browser
           COMMAND ${CORVANE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(shell_page_browser PROPERTIES
    LABELS browser
    TIMEOUT 300
    ENVIRONMENT "CORVANE_CHROMIUM=${CORVANE_CHROMIUM}")
else()
  message(STATUS "node or chromium not found: the browser tests of the shell page are skipped")
endif()
