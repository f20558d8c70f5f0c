# The install layout, the desktop files' validators and the .deb (cpack).
if(TARGET corvane)
  add_test(NAME package.layout_and_deb
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_BINARY_DIR}
                   ${CORVANE_BUNDLE_IDENTIFIER})
  set_tests_properties(package.layout_and_deb PROPERTIES LABELS package TIMEOUT 120)
endif()
