# The update commands and the menu's update flow on the headless platform,
# against a loopback HTTPS server with a test CA, a release key and signed
# packages that the tests make with openssl and minisign at run time.
if(TARGET corvane_headless)
  pkg_check_modules(UPDATE_APP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(UPDATE_APP_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  pkg_check_modules(UPDATE_APP_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  find_package(OpenSSL REQUIRED)
  file(GLOB UPDATE_APP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_executable(update_app_tests ${UPDATE_APP_TEST_SOURCES})
  target_link_libraries(update_app_tests PRIVATE corvane_headless PkgConfig::UPDATE_APP_HTTPLIB
                        PkgConfig::UPDATE_APP_ARCHIVE PkgConfig::UPDATE_APP_SODIUM OpenSSL::SSL
                        GTest::gtest_main)
  target_include_directories(update_app_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/core)
  # A sign-in and a chat on the way to an update: the log's secrets test.
  if(TARGET corvane_demo_server)
    target_link_libraries(update_app_tests PRIVATE corvane_demo_server)
  endif()
  gtest_discover_tests(update_app_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS update)
endif()
