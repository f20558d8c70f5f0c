# The server API client and the account and chat commands against the demo
# server, run in-process on a loopback port.
if(TARGET corvane_demo_server)
  file(GLOB API_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_executable(api_tests ${API_TEST_SOURCES})
  target_link_libraries(api_tests PRIVATE corvane_app corvane_demo_server GTest::gtest_main)
  if(TARGET corvane_headless)
    target_link_libraries(api_tests PRIVATE corvane_headless)
  endif()
  target_include_directories(api_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(api_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)
endif()
