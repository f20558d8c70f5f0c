# The demo server's web application in Debian's chromium (playwright-core),
# against the corvane-devserver program itself.
find_program(CORVANE_NODE node)
find_program(CORVANE_CHROMIUM NAMES chromium chromium-browser)
if(TARGET corvane-devserver AND CORVANE_NODE AND CORVANE_CHROMIUM)
  add_test(NAME devserver_webapp_browser
           COMMAND ${CORVANE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/webapp.test.js
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(devserver_webapp_browser PROPERTIES
    LABELS browser
    TIMEOUT 180
    ENVIRONMENT "CORVANE_DEVSERVER=$<TARGET_FILE:corvane-devserver>;CORVANE_CHROMIUM=${CORVANE_CHROMIUM}")
endif()
