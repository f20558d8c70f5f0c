# The update check against a loopback HTTPS server (cpp-httplib), trusted
# through a test CA that the tests make with openssl at run time.
pkg_check_modules(UPDATE_CHECK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
add_executable(update_check_tests ${CMAKE_CURRENT_LIST_DIR}/update_check_server_test.cpp)
target_link_libraries(update_check_tests PRIVATE corvane_core PkgConfig::UPDATE_CHECK_HTTPLIB OpenSSL::SSL
                      GTest::gtest_main)
target_include_directories(update_check_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
gtest_discover_tests(update_check_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS update)
