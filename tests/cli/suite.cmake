# corvane-cli: a few end-to-end runs of the command-line tool.
if(TARGET corvane-cli)
  add_test(NAME cli.corvane_cli
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:corvane-cli>)
  set_tests_properties(cli.corvane_cli PROPERTIES LABELS cli)
endif()
