# The update install tests build packages with libarchive's writer and serve
# them from an in-process loopback HTTP server.
pkg_check_modules(UPDATE_TEST_DEPS REQUIRED IMPORTED_TARGET libarchive cpp-httplib)
find_package(Threads REQUIRED)
target_link_libraries(core_tests PRIVATE PkgConfig::UPDATE_TEST_DEPS Threads::Threads)
# The release test runs scripts/release-update.sh from the source tree.
target_compile_definitions(core_tests PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
