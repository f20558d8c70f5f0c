# The GTK backend's pieces that need no display: the web profile's file modes
# and the rendering policy; whether the engine's sandbox can start.
if(TARGET corvane_gtk)
  add_executable(gtk_tests ${CMAKE_CURRENT_LIST_DIR}/web_profile_test.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/web_sandbox_test.cpp)
  target_link_libraries(gtk_tests PRIVATE corvane_gtk GTest::gtest_main)
  gtest_discover_tests(gtk_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gtk)
endif()
