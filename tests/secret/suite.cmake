# The libsecret vault against a real gnome-keyring on a private session bus.
if(TARGET corvane_secret)
  pkg_check_modules(SECRET_TEST REQUIRED IMPORTED_TARGET libsecret-1)
  file(GLOB SECRET_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_executable(secret_tests ${SECRET_TEST_SOURCES})
  target_link_libraries(secret_tests PRIVATE corvane_secret PkgConfig::SECRET_TEST
                        GTest::gtest_main GTest::gmock)

  set(with_keyring ${PROJECT_SOURCE_DIR}/scripts/with-keyring.sh)
  add_test(NAME secret.vault
           COMMAND ${with_keyring} $<TARGET_FILE:secret_tests> --gtest_filter=SecretVault.*)
  # The collection stays locked afterwards, so this one gets its own keyring.
  add_test(NAME secret.locked_keyring
           COMMAND ${with_keyring} $<TARGET_FILE:secret_tests> --gtest_filter=LockedKeyring.*)
  # A bus on which nothing can be activated: no secret service at all.
  add_test(NAME secret.no_secret_service
           COMMAND dbus-run-session --config-file=${CMAKE_CURRENT_LIST_DIR}/bare-session-bus.conf
                   -- $<TARGET_FILE:secret_tests> --gtest_filter=Unreachable.*)
  add_test(NAME secret.no_bus
           COMMAND ${CMAKE_COMMAND} -E env --unset=DBUS_SESSION_BUS_ADDRESS --unset=DISPLAY
                   XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}
                   $<TARGET_FILE:secret_tests> --gtest_filter=Unreachable.*)
  # A stand-in secret service (absent, locked, dismissing, slow) on a bus on
  # which nothing else can appear. Debian's Python has the GObject bindings.
  find_program(SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  target_compile_definitions(secret_tests PRIVATE
    CORVANE_SYSTEM_PYTHON="${SYSTEM_PYTHON}"
    CORVANE_SECRET_STANDIN="${CMAKE_CURRENT_LIST_DIR}/standin_secret_service.py")
  add_test(NAME secret.standin
           COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY
                   dbus-run-session --config-file=${CMAKE_CURRENT_LIST_DIR}/bare-session-bus.conf
                   -- $<TARGET_FILE:secret_tests> --gtest_filter=StandInSecretService.*)
  set_tests_properties(secret.vault secret.locked_keyring secret.no_secret_service secret.no_bus
                       secret.standin PROPERTIES LABELS secret TIMEOUT 120)
endif()
