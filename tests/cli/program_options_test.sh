#!/usr/bin/env bash
# The program's own command line, as a user or a script meets it: help and
# the version answer without a display and touch nothing; anything else is
# refused with a text and status 2, before any window is tried.
#   program_options_test.sh PATH_TO_CORVANE PRODUCT_NAME VERSION
set -u
program=$(realpath "$1")
product=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
mkdir "$work/home"

# Each line: status | the arguments | what stdout holds | what stderr holds
# (a shell pattern each; "" for nothing at all).
while IFS='|' read -r want_status args want_out want_err; do
  read -r -a argv <<<"$args"
  # No display, no session bus, a home of its own: whatever the program
  # would start or write shows up as a failure or in the empty home.
  out=$(cd "$work" && env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 \
    timeout 20 "$program" "${argv[@]}" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
  # shellcheck disable=SC2053  # the expectations are patterns
  if [[ $status != "$want_status" || $out != $want_out || $err != $want_err ]]; then
    echo "FAIL corvane $args: status $status (want $want_status)"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failures=$((failures + 1))
  fi
done <<TABLE
0|--help|用法：corvane \[选项\]*  -h, --help*--version*退出状态*|
0|-h|用法：corvane \[选项\]*|
0|--version|corvane ($product) $version|
0|--version --help|用法：corvane*|
0|--diagnostics --help|用法：corvane*|
2|--bogus||corvane：未知选项 “--bogus”?请运行 “corvane --help” 查看用法。
2|--help --bogus||corvane：未知选项 “--bogus”*
2|--display=:0||corvane：未知选项 “--display=:0”*
2|https://a.example/||corvane：不接受参数 “https://a.example/”*
TABLE

leftovers=$(find "$work/home" -mindepth 1 | head -n 5)
[ -z "$leftovers" ] || { echo "FAIL the command line wrote into the home: $leftovers"; failures=$((failures + 1)); }

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "corvane's command line: ok"
