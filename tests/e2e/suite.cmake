# End to end: the real program under Xvfb, driven over WebDriver
# (WebKitWebDriver). Only a testing build accepts --automation.
if(TARGET corvane AND CORVANE_TESTING_BUILD)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME e2e_shell
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_test.py
                   --binary $<TARGET_FILE:corvane>
                   --bundle-id ${CORVANE_BUNDLE_IDENTIFIER}
                   --version ${CORVANE_VERSION})
  set_tests_properties(e2e_shell PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)
endif()
