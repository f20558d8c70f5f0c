#!/usr/bin/env bash
# `corvane --diagnostics` as support asks a user to run it: without a display
# it prints the installation's description and exits 0, reads the settings,
# the preferences and the log but writes nothing, and shows nothing secret
# (user info and queries of addresses, the installation id).
#   diagnostics_test.sh PATH_TO_CORVANE BUNDLE_ID VERSION
set -u
program=$(realpath "$1")
bundle=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# Runs the program in a home of its own; extra environment as arguments.
diagnostics() {
  (cd "$work" && env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_DIRS="$work/system" LANG=C.UTF-8 "$@" \
    timeout 20 "$program" --diagnostics >"$work/out" 2>"$work/err")
  echo $? >"$work/status"
}

# Every line of the table must match a line of the output (shell patterns).
expect_lines() {
  local what=$1
  shift
  [ "$(cat "$work/status")" = 0 ] || fail "$what: status $(cat "$work/status")"
  [ ! -s "$work/err" ] || fail "$what: standard error: $(cat "$work/err")"
  for pattern in "$@"; do
    local found=0
    while IFS= read -r line; do
      # shellcheck disable=SC2053  # the expectations are patterns
      if [[ $line == $pattern ]]; then found=1; break; fi
    done <"$work/out"
    ((found)) || fail "$what: no line like '$pattern' in:$(printf '\n%s' "$(cat "$work/out")")"
  done
}

# --- a fresh home: defaults everywhere, nothing written ---------------------
mkdir "$work/home"
diagnostics
expect_lines "fresh home" \
  "Corvane 诊断信息" "[[]版本]" "版本：$version" "平台：linux-*" \
  "[[]构建常量]" "标识：$bundle" "默认服务器：https://*" \
  "[[]设置]*" "server_url = \"https://*\"（默认）" "update_url = null（默认）" \
  "update_enabled = null（默认）" "startup_mode = \"*\"（默认）" "web_entry_path = \"/*\"（默认）" \
  "shell_theme = \"*\"（默认）" "update_channel = \"stable\"（默认）" \
  "[[]策略]" "策略文件：无" "锁定：无" \
  "[[]更新]" "自动更新：*" "频道：stable" "上次检查：日志中没有记录" \
  "[[]桌面]" "会话类型：未知（没有图形会话）" "网页引擎：WebKitGTK [0-9]*" \
  "日志：$work/home/.local/state/$bundle/corvane.log（级别 info）" \
  "[[]进程]（内存为 PSS*" "[[]最近的错误和警告]" "（无）"
# From outside the figures are those of the instance running now: none here,
# unless a test beside this one runs the same program.
grep -qx "（程序没有在运行）" "$work/out" || grep -q "^界面进程 corvane（PID [0-9]*）：内存 [0-9.]* MiB，CPU [0-9.]* 秒" "$work/out" ||
  fail "fresh home: no processes section: $(cat "$work/out")"
leftovers=$(find "$work/home" -mindepth 1 | head -n 5)
[ -z "$leftovers" ] || fail "--diagnostics wrote into the home: $leftovers"

# --- settings, preferences, an id and a log of an earlier run ----------------
config="$work/home/.config/$bundle"
state="$work/state/$bundle"
mkdir -p "$config" "$state"
cat >"$config/settings.json" <<'JSON'
{"server_url": "https://corp.example", "update_url": "https://user:pass@updates.corp.example/m.json?key=QUERYSECRET", "shell_theme": "dark"}
JSON
echo '{"update_channel": "beta"}' >"$config/preferences.json"
echo 'a3f1c2d4-0000-4000-8000-IDNEVERSHOWN' >"$config/installation-id"
cat >"$state/corvane.log.1" <<'LOG'
2026-12-01T08:00:00.000Z ERROR older problem
2026-12-01T08:00:01.000Z INFO 检查更新：已是最新版本
LOG
cat >"$state/corvane.log" <<'LOG'
2026-12-02T09:00:00.000Z INFO Corvane started
2026-12-02T09:00:01.000Z WARN 对话流中断：网络错误
2026-12-02T09:00:02.000Z INFO ordinary line
LOG
before=$(cd "$work" && find home state -exec stat -c '%n %s %Y %a' {} + | sort)
diagnostics XDG_STATE_HOME="$work/state" WAYLAND_DISPLAY=wayland-9 CORVANE_LOG_LEVEL=debug
expect_lines "stored settings" \
  "server_url = \"https://corp.example/\"（settings.json）" \
  "update_url = \"https://updates.corp.example/m.json\"（settings.json）" \
  "shell_theme = \"dark\"（settings.json）" "startup_mode = \"*\"（默认）" \
  "频道：beta" "上次检查：2026-12-01T08:00:01.000Z INFO 检查更新：已是最新版本" \
  "会话类型：Wayland（据环境变量）" "日志：$state/corvane.log（级别 debug）" \
  "2026-12-01T08:00:00.000Z ERROR older problem" "2026-12-02T09:00:01.000Z WARN 对话流中断：网络错误"
for secret in QUERYSECRET user:pass IDNEVERSHOWN "ordinary line"; do
  ! grep -q -- "$secret" "$work/out" || fail "the output shows '$secret'"
done
after=$(cd "$work" && find home state -exec stat -c '%n %s %Y %a' {} + | sort)
[ "$before" = "$after" ] || fail "--diagnostics changed files: $(diff <(echo "$before") <(echo "$after"))"

# --- what bears the older log's name is a FIFO, the settings' a device -------
# Opening either for reading would wait (a FIFO for a writer) or read without
# end; the time-out in diagnostics() bounds a hang.
rm "$state/corvane.log.1" "$config/settings.json"
mkfifo "$state/corvane.log.1"
ln -s /dev/zero "$config/settings.json"
diagnostics XDG_STATE_HOME="$work/state"
expect_lines "a FIFO and a device among the files" \
  "server_url = \"https://*\"（默认）" "2026-12-02T09:00:01.000Z WARN 对话流中断：网络错误"
[ -p "$state/corvane.log.1" ] || fail "the FIFO is left as it was"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "corvane --diagnostics: ok"
