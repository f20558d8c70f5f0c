# The program's on-demand libcurl: the whole API client suite again, through
# the stand-ins (TLS, streaming, cancel wake-ups), plus the loading itself;
# and the program records no dependency on libcurl.
if(TARGET corvane_curl_on_demand AND TARGET corvane_demo_server)
  file(GLOB API_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/api/*.cpp)
  add_executable(curl_on_demand_tests ${CMAKE_CURRENT_LIST_DIR}/curl_on_demand_test.cpp
                 ${API_TEST_SOURCES})
  target_link_libraries(curl_on_demand_tests PRIVATE corvane_curl_on_demand corvane_app
                        corvane_demo_server GTest::gtest_main)
  if(TARGET corvane_headless)
    target_link_libraries(curl_on_demand_tests PRIVATE corvane_headless)
  endif()
  target_link_options(curl_on_demand_tests PRIVATE -Wl,--as-needed)
  target_include_directories(curl_on_demand_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(curl_on_demand_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)
endif()
if(TARGET corvane)
  add_test(NAME program_links_no_libcurl
           COMMAND sh -c "! readelf -d \"$0\" | grep -q 'NEEDED.*libcurl'" $<TARGET_FILE:corvane>)
endif()
