# libFuzzer targets, built in a fuzzing build of their own (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer):
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#     -DCORVANE_FUZZ=ON -DCORVANE_BUILD_GUI=OFF -DCORVANE_BUILD_BENCH=OFF
# Each target is one ctest (label "fuzz") that runs it for
# CORVANE_FUZZ_SECONDS on its seeds in tests/fuzz/corpus/<target>/, so that
# a parser regression fails the test command. Longer runs: tests/fuzz/README.md.
if(CORVANE_FUZZ)
  set(CORVANE_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz test runs, in seconds")
  # Builds every target: cmake --build build-fuzz --target corvane_fuzz_targets
  add_custom_target(corvane_fuzz_targets)

  # corvane_fuzz_target(NAME LIBRARIES...): NAME.cpp beside this file, seeds
  # in corpus/NAME/.
  function(corvane_fuzz_target name)
    add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(corvane_fuzz_targets ${name})
    add_test(NAME fuzz.${name}
             COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_fuzzer.sh $<TARGET_FILE:${name}>
                     ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${name}
                     ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name} ${CORVANE_FUZZ_SECONDS})
    math(EXPR timeout "${CORVANE_FUZZ_SECONDS} + 60")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
  endfunction()

  corvane_fuzz_target(fuzz_json corvane_core)
  corvane_fuzz_target(fuzz_url corvane_core)
  corvane_fuzz_target(fuzz_event_stream corvane_core)
  corvane_fuzz_target(fuzz_settings corvane_app)
  corvane_fuzz_target(fuzz_window_state corvane_app)
  corvane_fuzz_target(fuzz_update_manifest corvane_core)
  corvane_fuzz_target(fuzz_minisign corvane_core)
  corvane_fuzz_target(fuzz_archive_entry corvane_core)
endif()
