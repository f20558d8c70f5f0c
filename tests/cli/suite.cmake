# corvane-cli: a few end-to-end runs of the command-line tool.
if(TARGET corvane-cli)
  add_test(NAME cli.corvane_cli
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:corvane-cli>)
  set_tests_properties(cli.corvane_cli PROPERTIES LABELS cli)
endif()
# The program's own options; no display, so help and errors must need none.
if(TARGET corvane)
  add_test(NAME cli.program_options
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/program_options_test.sh $<TARGET_FILE:corvane>
                   ${CORVANE_PRODUCT_NAME} ${CORVANE_VERSION})
  set_tests_properties(cli.program_options PROPERTIES LABELS cli)
endif()
# What --diagnostics prints without a display, and that it writes nothing.
if(TARGET corvane)
  add_test(NAME cli.diagnostics
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.sh $<TARGET_FILE:corvane>
                   ${CORVANE_BUNDLE_IDENTIFIER} ${CORVANE_VERSION})
  set_tests_properties(cli.diagnostics PROPERTIES LABELS cli)
endif()
# Its requests under a desktop's proxy settings, through a recording proxy.
if(TARGET corvane-cli)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME cli.proxy COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/proxy_test.py
                                  $<TARGET_FILE:corvane-cli>)
  set_tests_properties(cli.proxy PROPERTIES LABELS cli ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
