#!/usr/bin/env bash
# The installed layout and the Debian package, as a user and a package
# manager meet them: the files where the desktop looks for them, the desktop
# entry, metainfo and manual page accepted by their checkers, the .deb
# holding exactly the installed tree, depending on what the program really
# needs, and clean under lintian.
#   package_test.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Sorted list of the files under a directory, relative to it.
tree() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# Width and height of a PNG, from its header.
png_size() {
  python3 - "$1" <<'PY'
import struct, sys
head = open(sys.argv[1], 'rb').read(24)
assert head[:8] == b'\x89PNG\r\n\x1a\n' and head[12:16] == b'IHDR', 'not a PNG'
print('%dx%d' % struct.unpack('>II', head[16:24]))
PY
}

# --- the system layout ------------------------------------------------------
DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
usr=$work/root/usr

expected=(
  "bin/corvane"
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  "share/man/man1/corvane.1.gz"
  "share/doc/corvane/copyright"
  "share/doc/corvane/changelog.gz"
)
sizes=(16 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(tree "$usr") ||
  fail "the installed files differ from the layout (< expected, > installed)"

[ -x "$usr/bin/corvane" ] || fail "bin/corvane is not executable"
for size in "${sizes[@]}"; do
  got=$(png_size "$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}px icon is $got"
done

# The three names that tie the files together: the entry's icon, the
# metainfo's launchable and its id.
desktop=$usr/share/applications/$app_id.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"
grep -qx "Exec=corvane %u" "$desktop" || fail "the desktop entry starts another program, or passes no link"
grep -qx "MimeType=x-scheme-handler/corvane;" "$desktop" || fail "the desktop entry does not claim the corvane: links"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo launches another desktop entry"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo has another id"
if grep -q '@[A-Z_]*@' "$desktop" "$metainfo"; then fail "an unreplaced placeholder"; fi

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"

# The entry's StartupWMClass must be the class the window really has, or
# docks and task bars do not group the window under the entry. Needs a
# display (the test command gives every test one).
if [ -n "${DISPLAY:-}" ]; then
  profile=$work/profile
  mkdir -p "$profile/config/$app_id"
  echo '{"startup_mode": "hub"}' >"$profile/config/$app_id/settings.json"
  # On a bus of its own that activates nothing: no keyring starts for it.
  bare_bus=$(dirname "$0")/../secret/bare-session-bus.conf
  XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache \
    HOME=$profile NO_AT_BRIDGE=1 dbus-run-session --config-file="$bare_bus" -- \
    sh -c 'echo $$ >"$1"; exec "$2"' _ "$work/pid" "$usr/bin/corvane" >/dev/null 2>&1 &
  session=$!
  window=""
  for _ in $(seq 1 100); do
    if [ -s "$work/pid" ]; then
      window=$(xdotool search --onlyvisible --pid "$(cat "$work/pid")" 2>/dev/null | head -n 1 || true)
      [ -n "$window" ] && break
    fi
    sleep 0.1
  done
  wm_class=$(xprop -id "$window" WM_CLASS 2>/dev/null || true)
  [ -s "$work/pid" ] && kill "$(cat "$work/pid")" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  [ -n "$window" ] || fail "the installed program showed no window"
  class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  [[ $wm_class == *", \"$class\"" ]] || fail "StartupWMClass=$class, but the window has $wm_class"
else
  echo "no display: the window class is not checked"
fi

# The manual page: renders without a warning, and documents every option the
# program's help lists (the testing build's own one aside).
man_page=$usr/share/man/man1/corvane.1.gz
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page renders with warnings: $man_warnings"
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$man_page" 2>/dev/null | col -b)
options=$("$usr/bin/corvane" --help | grep -v '仅测试构建' | grep -oE '(^|[ ,])-[-a-z]+' | tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "corvane --help lists no option"
for option in $options; do
  grep -qe "$option" <<<"$man_text" || fail "the manual page does not document $option"
done
grep -q "$("$usr/bin/corvane" --version | awk '{print $NF}')" <<<"$man_text" ||
  fail "the manual page is for another version"

# --- the update bundle: the same tree in a directory of its own -------------
cmake --install "$build" --prefix "$work/bundle" >/dev/null
diff <(tree "$usr") <(tree "$work/bundle") || fail "the bundle's layout differs from the system one"

# --- the Debian package -----------------------------------------------------
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null) ||
  fail "cpack"
debs=("$work"/deb/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}

mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
diff <(tree "$usr") <(tree "$work/unpacked/usr") || fail "the package holds another tree than the install"

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
# The package names a field lists, one a line, without versions.
names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$'; }
# Each line: a package the field must name. The linked libraries come from
# dpkg-shlibdeps; libcurl is opened at run time and named by hand.
while read -r field package; do
  case $field in
    Depends) value=$depends ;;
    Recommends) value=$recommends ;;
  esac
  names "$value" | grep -qxF "$package" || fail "$field does not name $package"
done <<'TABLE'
Depends libc6
Depends libstdc++6
Depends libglib2.0-0
Depends libgtk-3-0
Depends libwebkit2gtk-4.1-0
Depends libsecret-1-0
Depends libcurl4
Depends bubblewrap
Depends xdg-dbus-proxy
Recommends fonts-wqy-microhei
Recommends gnome-keyring
TABLE
# Version bounds are what shlibdeps adds and a hand-written list lacks.
grep -Eq 'libwebkit2gtk-4\.1-0 \(>= [^)]+\)' <<<"$depends" ||
  fail "Depends carries no version bound from shlibdeps"

# lintian, Debian's own package checker: no error and no warning, with no
# tag suppressed or overridden. (The hardening tags, some of them only
# information, are looked for below.)
lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$work/lintian" 2>&1 || {
  cat "$work/lintian" >&2
  fail "lintian reports errors or warnings"
}
# Hardened as Debian's own packages are: lintian's pedantic run, info tags
# shown, names no hardening tag for any program in the package
# (hardening-no-fortify-functions, -no-relro, -no-bindnow, -no-pie, ...).
lintian --pedantic --display-info "$deb" >"$work/lintian-hardening" 2>&1 || true
if grep -E '(^|[[:space:]])hardening-' "$work/lintian-hardening"; then
  fail "lintian finds a program built without Debian's hardening"
fi
# The same read with the tool that checks each property on its own, where
# devscripts is there.
if command -v hardening-check >/dev/null; then
  for program in "$work"/unpacked/usr/bin/*; do
    hardening-check --quiet "$program" || fail "hardening-check: $(basename "$program")"
  done
fi
echo "package layout, validators, manual page, .deb, lintian and hardening: ok"
