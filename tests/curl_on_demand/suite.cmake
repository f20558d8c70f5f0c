# The program's on-demand libcurl: the loading itself, and the API client's
# own suite again through the stand-ins (requests, TLS, streaming, the cancel
# wake-up, refusal texts). The commands above the client add no libcurl call
# of their own, so they are not run twice; nor are the client's slow fault
# tables, whose calls the kept cases already make. And the program records
# no dependency on libcurl.
if(TARGET corvane_curl_on_demand AND TARGET corvane_demo_server)
  add_executable(curl_on_demand_tests ${CMAKE_CURRENT_LIST_DIR}/curl_on_demand_test.cpp
                 ${PROJECT_SOURCE_DIR}/tests/api/api_client_test.cpp)
  target_link_libraries(curl_on_demand_tests PRIVATE corvane_curl_on_demand corvane_app
                        corvane_demo_server GTest::gtest_main)
  if(TARGET corvane_headless)
    target_link_libraries(curl_on_demand_tests PRIVATE corvane_headless)
  endif()
  target_link_options(curl_on_demand_tests PRIVATE -Wl,--as-needed)
  target_include_directories(curl_on_demand_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(curl_on_demand_tests DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-StreamChatTest.SilentAndDrippingServersEndWithATimeOut:Table/ApiClientFaults.*"
                       PROPERTIES LABELS api)
endif()
if(TARGET corvane)
  add_test(NAME program_links_no_libcurl
           COMMAND sh -c "! readelf -d \"$0\" | grep -q 'NEEDED.*libcurl'" $<TARGET_FILE:corvane>)
endif()
