#!/usr/bin/env bash
# Installs what is needed, builds the program (build/, a release build) and
# shows it at work: the demo server (corvane-devserver) runs on loopback with
# a generated password, and the program runs against it in a profile of its
# own (build/run-profile) with a private keyring, so that you sign in once
# inside the web application and stay signed in across a restart.
#
# With a display the program runs in the foreground: sign in with the printed
# account, quit, and let the script start it again. Without one everything
# runs under a private Xvfb: the script signs in with the keyboard, restarts
# the program and saves a screenshot of each step in build/screenshots/.
#
# build/bin/corvane started by hand uses the built-in default server and the
# user's own profile and keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

profile="$PWD/build/run-profile"
shots="$PWD/build/screenshots"

# The program in the demo profile (env execs it: $! of a background start is
# the program itself).
corvane=(env XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data"
         XDG_CACHE_HOME="$profile/cache" XDG_CONFIG_DIRS="$profile/system" build/bin/corvane)

main_window() {
  local id=""
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | tail -n 1) && [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

screenshot() {
  if xwd -silent -id "$1" | convert xwd:- "$shots/$2.png"; then
    echo "  screenshot: $shots/$2.png"
  else
    echo "  no screenshot of the window ($2)" >&2
  fi
}

signed_in() {
  secret-tool lookup service "$bundle" account "$url" >/dev/null 2>&1
}

# Inside the private keyring (the script runs itself there, see the end).
if [ "${1:-}" = "--demo" ]; then
  export DISPLAY="$CORVANE_RUN_DISPLAY"
  if [ -n "${CORVANE_RUN_RUNTIME_DIR:-}" ]; then export XDG_RUNTIME_DIR="$CORVANE_RUN_RUNTIME_DIR"; fi
  bundle=$(sed -n 's/^CORVANE_BUNDLE_IDENTIFIER:STRING=//p' build/CMakeCache.txt)
  mkdir -p "$profile/config/$bundle" "$profile/data" "$profile/cache" "$profile/system/$bundle"
  # As root the engine's sandbox leaves web processes root's capabilities,
  # and the program then shows only its own pages unless the policy allows
  # more: the demo profile's policy does, and says so.
  if [ "$(id -u)" -eq 0 ]; then
    echo '{"allow_unconfined_web_process": true}' >"$profile/system/$bundle/policy.json"
    echo "Running as root: the demo's policy lets the web application open without the full sandbox."
  else
    rm -f "$profile/system/$bundle/policy.json"
  fi

  # The demo server prints its address, account and generated password.
  rm -f "$profile/devserver.txt"
  env -u CORVANE_DEVSERVER_PASSWORD build/bin/corvane-devserver --port 0 >"$profile/devserver.txt" &
  devserver=$!
  trap 'kill "$devserver" 2>/dev/null || true; wait "$devserver" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    grep -q 'password:' "$profile/devserver.txt" 2>/dev/null && break
    sleep 0.05
  done
  url=$(sed -n 's/^corvane-devserver listening on //p' "$profile/devserver.txt")
  account=$(sed -n 's/^ *account: //p' "$profile/devserver.txt")
  username=${account%% / *}
  password=${account##*password: }
  if [ -z "$url" ] || [ -z "$password" ]; then
    echo "the demo server did not start" >&2
    exit 1
  fi
  # The profile follows the demo server, whose port changes with every run.
  printf '{\n  "server_url": "%s",\n  "startup_mode": "web"\n}' "$url" >"$profile/config/$bundle/settings.json"
  echo "Demo server: $url (web application $url/home)"
  echo "Demo account: user name \"$username\", password \"$password\""

  if [ -n "${CORVANE_RUN_HEADLESS:-}" ]; then
    mkdir -p "$shots"
    "${corvane[@]}" & app=$!
    id=$(main_window)
    if [ -z "$id" ]; then
      echo "the Corvane window did not appear" >&2
      exit 1
    fi
    sleep 3
    screenshot "$id" 1-sign-in
    # Sign in like a user: click into the page, Tab to the user name field.
    xdotool mousemove --window "$id" 600 650 click 1
    sleep 0.3
    xdotool key Tab type "$username"
    xdotool key Tab type "$password"
    xdotool key Return
    sleep 2
    screenshot "$id" 2-signed-in
    if signed_in; then echo "Signed in: the keyring holds the token for $url"; fi
    kill "$app"; wait "$app" 2>/dev/null || true

    "${corvane[@]}" & app=$!
    id=$(main_window)
    sleep 3
    [ -n "$id" ] && screenshot "$id" 3-after-restart
    kill "$app"; wait "$app" 2>/dev/null || true
    echo "Corvane ran under Xvfb: the web application's sign-in page, signed in, and after a restart."
    exit 0
  fi

  echo "Sign in inside the Corvane window with that account."
  while true; do
    "${corvane[@]}" || true
    if signed_in; then echo "The keyring holds your sign-in for $url."; fi
    read -r -p "Start Corvane again (it opens signed in)? [Y/n] " answer || break
    case "$answer" in [nN]*) break ;; esac
  done
  exit 0
fi

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTING_BUILD=OFF \
  -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target corvane corvane-cli corvane-devserver

# The keyring wrapper hides the display (no unlock prompt may ever appear);
# the program gets it back inside.
if [ -n "${DISPLAY:-}" ]; then
  CORVANE_RUN_DISPLAY="$DISPLAY" CORVANE_RUN_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}" \
    exec bash scripts/with-keyring.sh bash scripts/run.sh --demo
fi
exec bash scripts/with-display.sh bash -c \
  'CORVANE_RUN_DISPLAY="$DISPLAY" CORVANE_RUN_HEADLESS=1 exec bash scripts/with-keyring.sh bash scripts/run.sh --demo'
