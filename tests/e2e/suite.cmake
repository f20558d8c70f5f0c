# End to end: the real program under Xvfb, driven over WebDriver
# (WebKitWebDriver). Only a testing build accepts --automation. Each test
# starts and stops what it needs (display and bus via run.sh, its own
# keyring, local servers on 127.0.0.x).
if(TARGET corvane AND CORVANE_TESTING_BUILD)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_e2e_run bash ${CMAKE_CURRENT_LIST_DIR}/run.sh ${Python3_EXECUTABLE})
  set(_e2e_program --binary $<TARGET_FILE:corvane> --bundle-id ${CORVANE_BUNDLE_IDENTIFIER}
                   --version ${CORVANE_VERSION})

  add_test(NAME e2e_shell COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/shell_test.py ${_e2e_program})
  add_test(NAME e2e_hub
           COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/hub_test.py ${_e2e_program}
                   --server-url ${CORVANE_DEFAULT_SERVER_URL})
  # Cookies kept across a restart and the private modes of the web profile.
  add_test(NAME e2e_profile COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/profile_test.py ${_e2e_program})
  # The tray icon and the unread badge, with a stand-in tray on the session bus.
  add_test(NAME e2e_tray COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/tray_test.py ${_e2e_program})
  # The cookie store and the log as FIFOs, a broken cookie store set aside.
  add_test(NAME e2e_odd_files COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/odd_files_test.py ${_e2e_program})
  set_tests_properties(e2e_shell e2e_hub e2e_profile e2e_tray e2e_odd_files
                       PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # The facilities' access rule: a foreign page and a foreign frame.
  add_test(NAME e2e_page_facilities
           COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/page_facilities_test.py ${_e2e_program})
  set_tests_properties(e2e_page_facilities PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # Which origins the window shows and trusts: another local server, foreign
  # navigations of every kind, sign-in hosts and their origin strip.
  add_test(NAME e2e_origins COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/origins_test.py ${_e2e_program})
  set_tests_properties(e2e_origins PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)
  # The web processes' confinement read from /proc (namespaces, seccomp,
  # what of the home and the session bus they reach, a process per site) and
  # what the program shows where no sandbox confines them: as root, and
  # where no user namespace can be made.
  add_test(NAME e2e_sandbox COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/sandbox_test.py ${_e2e_program})
  set_tests_properties(e2e_sandbox PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE)

  # The program's own links, through its desktop entry as built.
  add_test(NAME e2e_deep_link
           COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/deep_link_test.py ${_e2e_program}
                   --desktop-entry ${PROJECT_BINARY_DIR}/packaging/share/applications/${CORVANE_BUNDLE_IDENTIFIER}.desktop)
  set_tests_properties(e2e_deep_link PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # Closing to the background, a start that brings the window back, the
  # autostart entry.
  add_test(NAME e2e_background COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/background_test.py ${_e2e_program})
  set_tests_properties(e2e_background PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # What pages do with their window: properties, actions, events, the web
  # view and the window-state file.
  add_test(NAME e2e_window_facilities
           COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/window_facilities_test.py ${_e2e_program})
  set_tests_properties(e2e_window_facilities PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # The native chrome's colours: readable in dark and under a dark GTK theme,
  # and following a stand-in settings portal for "跟随系统".
  add_test(NAME e2e_native_theme COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/native_theme_test.py ${_e2e_program})
  set_tests_properties(e2e_native_theme PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # The native controls in the accessibility tree: the window controls
  # focusable and named, the download bar's parts named. The AT-SPI client
  # is Debian's python3-gi, hence the system's interpreter.
  find_program(SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME e2e_accessible_chrome
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run.sh ${SYSTEM_PYTHON}
                   ${CMAKE_CURRENT_LIST_DIR}/accessible_chrome_test.py ${_e2e_program})
  set_tests_properties(e2e_accessible_chrome PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # The program's own menu: find, zoom, print and the about box.
  add_test(NAME e2e_app_menu COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/app_menu_test.py ${_e2e_program})
  set_tests_properties(e2e_app_menu PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # A page's menus in the menu bar and popped up, chosen with the keyboard.
  add_test(NAME e2e_menus COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/menus_test.py ${_e2e_program})
  set_tests_properties(e2e_menus PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # A page's file dialog answered by the user, the picture it chose read,
  # the folders it did not choose kept hidden.
  add_test(NAME e2e_dialogs COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.py ${_e2e_program})
  set_tests_properties(e2e_dialogs PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)

  # A page's alerts in a loop with every way out, a flood of dialog.message
  # calls, a text of ten megabytes.
  add_test(NAME e2e_page_dialogs COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/page_dialogs_test.py ${_e2e_program})
  set_tests_properties(e2e_page_dialogs PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE)
  # Passwords and client certificates asked in the program's own dialogs,
  # refused to foreign frames; permissions asked, remembered and revoked.
  add_test(NAME e2e_credentials
           COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/credentials_test.py ${_e2e_program})
  set_tests_properties(e2e_credentials PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE)

  # The same program on GDK's Wayland backend, under a headless weston of the
  # test's own at scale 1 and at scale 2 (-B: no byte code in the source tree).
  foreach(scale 1 2)
    add_test(NAME e2e_wayland_scale${scale}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-wayland.sh --scale ${scale}
                     ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/wayland_test.py ${_e2e_program}
                     --scale ${scale})
    set_tests_properties(e2e_wayland_scale${scale} PROPERTIES LABELS "gui;wayland" TIMEOUT 240 RUN_SERIAL TRUE)
  endforeach()

  # Installs this build (cmake --install) into a scratch bundle and updates it.
  add_test(NAME e2e_update
           COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/update_test.py --build-dir ${CMAKE_BINARY_DIR}
                   --release-script ${PROJECT_SOURCE_DIR}/scripts/release-update.sh
                   --bundle-id ${CORVANE_BUNDLE_IDENTIFIER})
  set_tests_properties(e2e_update PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE)

  if(TARGET corvane-devserver)
    add_test(NAME e2e_webapp
             COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/webapp_test.py ${_e2e_program}
                     --devserver $<TARGET_FILE:corvane-devserver>)
    add_test(NAME e2e_classic
             COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/classic_test.py ${_e2e_program}
                     --devserver $<TARGET_FILE:corvane-devserver>)
    # A first start with no server chosen: the connect step.
    add_test(NAME e2e_first_start
             COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/first_start_test.py ${_e2e_program}
                     --devserver $<TARGET_FILE:corvane-devserver>)
    set_tests_properties(e2e_webapp e2e_classic e2e_first_start PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)
    add_test(NAME e2e_desktop
             COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/desktop_test.py ${_e2e_program}
                     --devserver $<TARGET_FILE:corvane-devserver>)
    set_tests_properties(e2e_desktop PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)
    add_test(NAME e2e_page_faults
             COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/page_faults_test.py ${_e2e_program}
                     --devserver $<TARGET_FILE:corvane-devserver>)
    set_tests_properties(e2e_page_faults PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)
    # The desktop's proxy settings, for the web view and the program's own requests.
    add_test(NAME e2e_proxy
             COMMAND ${_e2e_run} ${CMAKE_CURRENT_LIST_DIR}/proxy_test.py ${_e2e_program}
                     --devserver $<TARGET_FILE:corvane-devserver>)
    set_tests_properties(e2e_proxy PROPERTIES LABELS gui TIMEOUT 240 RUN_SERIAL TRUE)
  endif()
endif()
