# The native client's certificate checks against loopback HTTPS servers, with
# a private CA added to a private copy of the system trust store (openssl,
# update-ca-certificates, unshare; python3-gi for the web view's side).
pkg_check_modules(TLS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
add_executable(tls_tests ${CMAKE_CURRENT_LIST_DIR}/system_trust_test.cpp)
target_link_libraries(tls_tests PRIVATE corvane_core PkgConfig::TLS_HTTPLIB OpenSSL::SSL GTest::gtest_main)
# Debian's Python has the GObject bindings.
find_program(SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
target_compile_definitions(tls_tests PRIVATE CORVANE_TLS_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}"
                                             CORVANE_SYSTEM_PYTHON="${SYSTEM_PYTHON}")
add_test(NAME tls.system_trust_store
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/with_ca_in_system_store.sh $<TARGET_FILE:tls_tests>)
set_tests_properties(tls.system_trust_store PROPERTIES LABELS tls SKIP_RETURN_CODE 77 TIMEOUT 120)
