#!/usr/bin/env bash
# End-to-end checks of corvane-cli: output lines and exit statuses.
# Usage: cli_test.sh PATH_TO_CORVANE_CLI
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME EXPECTED_STATUS EXPECTED_STDOUT -- ARGS... (stdin from $input)
expect() {
  local name=$1 want_status=$2 want_out=$3
  shift 4
  local out status
  out=$(printf '%s' "$input" | "$cli" "$@" 2>"$work/stderr")
  status=$?
  if [[ $status != "$want_status" || $out != "$want_out" ]]; then
    echo "FAIL $name: status $status (want $want_status)"
    diff <(printf '%s\n' "$want_out") <(printf '%s\n' "$out")
    cat "$work/stderr"
    failures=$((failures + 1))
  fi
}

input=$'"  Server.Example/api/v1/ "\n"ftp://x.example"\n'
expect server-url 0 $'{"ok":"https://server.example"}\n{"error":"仅支持 http/https 协议"}' \
  -- rule server-url

input=$'"HTTP://a.example"\n"https://a.example"\n'
expect cleartext 0 $'{"ok":true}\n{"ok":false}' -- rule cleartext

input=$'"../c?d#e"\n"http://[::1"\n'
expect url-with-base 0 \
  $'{"href":"http://a.example/c?d#e","protocol":"http:","username":"","password":"","host":"a.example","hostname":"a.example","port":"","pathname":"/c","search":"?d","hash":"#e"}\n{"error":"invalid IPv6 address"}' \
  -- url --base http://a.example/b/x

input=$'"web"\nnot json\n"hub"\n'
expect bad-line-stops 2 '{"ok":"web"}' -- rule startup-mode
grep -q 'line 2' "$work/stderr" || { echo "FAIL bad-line-stops: line number not reported"; failures=$((failures + 1)); }

input=''
expect unknown-rule 2 '' -- rule nope
expect bad-base 2 '' -- url --base 'not a url'
expect bad-chunk 2 '' -- sse --chunk 0

input=$'event: delta\r\ndata: {"text":"\xe4\xb8\xad"}\r\n\r\n: ping\n\ndata: tail'
expect sse-byte-chunks 0 $'{"event":"delta","data":"{\\"text\\":\\"中\\"}"}\n{"event":"message","data":"tail"}' \
  -- sse --chunk 1

printf '{"server_url":"ftp://x","startup_mode":" Shell ","shell_theme":"Dark","update_url":"http://m.example/l.json"}' \
  >"$work/settings.json"
cp "$work/settings.json" "$work/before.json"
input=''
expect settings 0 \
  '{"server_url":"https://corvane.example","update_url":"http://m.example/l.json","update_enabled":null,"startup_mode":"hub","web_entry_path":"/home","shell_theme":"dark"}' \
  -- settings "$work/settings.json"
expect update-config 0 \
  '{"enabled":false,"endpoint":null,"reason":"更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）"}' \
  -- update-config "$work/settings.json"
cmp -s "$work/settings.json" "$work/before.json" || { echo "FAIL settings file was changed"; failures=$((failures + 1)); }

# A settings name that leads to no regular file of a sane size reads as no
# settings, at once: endless devices, a FIFO nobody writes, a huge file.
defaults='{"server_url":"https://corvane.example","update_url":null,"update_enabled":null,"startup_mode":"web","web_entry_path":"/home","shell_theme":"system"}'
ln -s /dev/zero "$work/zero.json"
ln -s /dev/urandom "$work/random.json"
mkfifo "$work/fifo.json"
{ printf '{"startup_mode":"hub"}'; head -c 70000 /dev/zero | tr '\0' ' '; } >"$work/huge.json"
for name in zero random fifo huge; do
  out=$(timeout 60 "$cli" settings "$work/$name.json" 2>"$work/stderr")
  status=$?
  if [[ $status != 0 || $out != "$defaults" ]]; then
    echo "FAIL settings on $name.json: status $status, output $out"
    failures=$((failures + 1))
  fi
done

# Update check and verification with a key pair and signatures made here.
minisign -G -W -p "$work/u.pub" -s "$work/u.key" </dev/null >/dev/null 2>&1 ||
  { echo "FAIL minisign cannot make a key pair"; failures=$((failures + 1)); }
head -c 200000 /dev/urandom >"$work/package"
minisign -S -s "$work/u.key" -m "$work/package" -x "$work/package.minisig" -t 'version:1.2.0' </dev/null >/dev/null 2>&1
key=$(base64 -w0 "$work/u.pub")
sig=$(base64 -w0 "$work/package.minisig")
input=''
expect update-check-http-refused 0 \
  '{"status":"disabled","reason":"更新地址必须使用 https（更新包验签之外，还要保证清单传输安全）","info":null}' \
  -- update-check http://127.0.0.1:9/latest.json 1.1.0 --key "$key"
expect update-check-bad-key 1 '{"error":"the update key is not valid base64 (or too long)"}' \
  -- update-check https://127.0.0.1:9/latest.json 1.1.0 --key 'not a key'
expect update-check-bad-args 2 '' -- update-check https://127.0.0.1:9/latest.json
out=$("$cli" update-check https://127.0.0.1:9/latest.json 1.1.0 --key "$key")
status=$?
[[ $status == 1 && $out == '{"error":"检查更新失败：'* ]] ||
  { echo "FAIL update-check-unreachable: status $status, $out"; failures=$((failures + 1)); }
expect update-verify-good 0 '{"ok":true}' -- update-verify "$work/package" "$sig" v1.2.0 --key "$key"
expect update-verify-other-version 1 '{"error":"更新失败（未改动当前版本）：the signature is for version 1.2.0, not 1.3.0"}' \
  -- update-verify "$work/package" "$sig" 1.3.0 --key "$key"
printf 'x' >>"$work/package"
expect update-verify-tampered 1 '{"error":"更新失败（未改动当前版本）：the package does not match its signature"}' \
  -- update-verify "$work/package" "$sig" 1.2.0 --key "$key"
expect update-verify-bad-args 2 '' -- update-verify "$work/package" "$sig"

out=$("$cli" build-info)
[[ $out == *'"bundle_identifier":'* && $out == *'"update_key_present":'* ]] ||
  { echo "FAIL build-info: $out"; failures=$((failures + 1)); }
"$cli" --help | grep -q '^usage: corvane-cli' || { echo "FAIL --help"; failures=$((failures + 1)); }
[[ $("$cli" --version) =~ ^corvane-cli\ \(.+\)\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "FAIL --version: $("$cli" --version)"; failures=$((failures + 1)); }
input=''
expect unknown-option 2 '' -- --bogus

# The administrator's policy file: what it locks, the values a user who set
# nothing gets, and what could not be used (then exit status 1).
printf '%s' '{"defaults": {"server_url": "corp.example/api/v1", "update_channel": "beta"},
 "locked": {"update_enabled": false, "shell_theme": "DARK"}}' >"$work/policy.json"
effective='"effective":{"server_url":{"value":"https://corp.example","source":"policy default","locked":false},"update_url":{"value":null,"source":"default","locked":false},"update_enabled":{"value":false,"source":"policy locked","locked":true},"startup_mode":{"value":"web","source":"default","locked":false},"web_entry_path":{"value":"/home","source":"default","locked":false},"shell_theme":{"value":"dark","source":"policy locked","locked":true},"update_channel":{"value":"beta","source":"policy default","locked":false},"run_in_background":{"value":false,"source":"default","locked":false},"launch_at_login":{"value":false,"source":"default","locked":false}}'
input=''
expect policy-good 0 "{\"file\":\"$work/policy.json\",\"locked\":[\"update_enabled\",\"shell_theme\"],$effective,\"problems\":[]}" \
  -- policy "$work/policy.json"
printf '{"locked": {"server_url": "ftp://corp.example", "startup_mode": "hub"}, "other": 1}' >"$work/bad-value.json"
printf '{"locked": {"server_url": "corp.example",}}' >"$work/broken.json"
everything='server_url,update_url,update_enabled,startup_mode,web_entry_path,shell_theme,update_channel,run_in_background,launch_at_login'
for c in "bad-value 2 server_url,startup_mode" "broken 1 $everything" "missing 1 $everything"; do
  read -r name want_problems want_locked <<<"$c"
  out=$("$cli" policy "$work/$name.json" 2>"$work/stderr")
  status=$?
  got=$(printf '%s' "$out" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(len(d["problems"]), ",".join(d["locked"]))')
  [[ $status == 1 && $got == "$want_problems $want_locked" ]] ||
    { echo "FAIL policy $name: status $status, $got"; failures=$((failures + 1)); }
done
expect policy-arguments 2 '' -- policy

input=''
expect update-apply-arguments 2 '' -- update-apply package signature 1.2.0
# A package that is not what the signature covers: refused, bundle and its
# directory exactly as before.
mkdir -p "$work/install/corvane/bin"
printf 'old' >"$work/install/corvane/bin/corvane"
printf 'not a package' >"$work/package.tar.gz"
before=$(cd "$work/install" && find . -printf '%p %m %i %s\n' | sort)
out=$("$cli" update-apply "$work/package.tar.gz" "$(printf 'bad' | base64)" 1.2.0 \
  "$work/install/corvane" --key RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3)
status=$?
after=$(cd "$work/install" && find . -printf '%p %m %i %s\n' | sort)
[[ $status == 1 && $out == '{"error":'* && $before == "$after" ]] ||
  { echo "FAIL update-apply refusal: status $status, $out"; failures=$((failures + 1)); }

# Channels and rollouts against a local https server that logs each request.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/tls.key" -out "$work/tls.crt" >/dev/null 2>&1
mkdir -p "$work/www/stable" "$work/www/beta" "$work/www/forced"
pkg='"url":"https://dl.example/p","signature":"s"'
printf '{"version":"1.2.0","rollout":50,%s}' "$pkg" >"$work/www/stable/latest.json"
printf '{"version":"1.3.0-beta.1",%s}' "$pkg" >"$work/www/beta/latest.json"
printf '{"version":"1.2.0","rollout":0,"min_supported_version":"1.2.0",%s}' "$pkg" >"$work/www/forced/latest.json"
python3 - "$work" <<'EOF_PY' 2>"$work/server.err" &
import http.server, ssl, sys, os
work = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k): super().__init__(*a, directory=os.path.join(work, "www"), **k)
    def log_message(self, *a): pass
    def do_GET(self):
        with open(os.path.join(work, "requests.log"), "a") as log:
            log.write(self.requestline + "\n" + str(self.headers) + "\n")
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(work, "tls.crt"), os.path.join(work, "tls.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(work, "port.tmp"), "w") as f: f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
EOF_PY
server_pid=$!
for _ in $(seq 100); do [[ -f $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null)
if [[ -z $port ]]; then
  echo "FAIL https server did not start: $(cat "$work/server.err")"; failures=$((failures + 1))
else
  base="https://127.0.0.1:$port"
  printf '0000000000000000ffffffffffffffff\n' >"$work/id0"     # bucket 0
  printf '0000000000000063ffffffffffffffff\n' >"$work/id99"    # bucket 99
  check() { "$cli" update-check "$1" "$2" --key "$key" --ca "$work/tls.crt" "${@:3}"; }
  info_120='{"version":"1.2.0","current_version":"1.1.0","notes":null,"pub_date":null'
  expect rollout-bucket-inside 0 \
    "{\"status\":\"available\",\"reason\":null,\"info\":$info_120,\"forced\":false},\"channel\":\"stable\",\"bucket\":0,\"rollout\":{\"percent\":50,\"offered\":true,\"reason\":\"bucket 0 is below rollout 50: offered\"}}" \
    -- update-check "$base/{{channel}}/latest.json" 1.1.0 --key "$key" --ca "$work/tls.crt" --id-file "$work/id0"
  expect rollout-bucket-outside 0 \
    '{"status":"none","reason":null,"info":null,"channel":"stable","bucket":99,"rollout":{"percent":50,"offered":false,"reason":"bucket 99 is not below rollout 50: held back"}}' \
    -- update-check "$base/{{channel}}/latest.json" 1.1.0 --key "$key" --ca "$work/tls.crt" --id-file "$work/id99" --channel stable
  expect rollout-nothing-newer 0 \
    '{"status":"none","reason":null,"info":null,"channel":"stable","bucket":99,"rollout":null}' \
    -- update-check "$base/{{channel}}/latest.json" 1.2.0 --key "$key" --ca "$work/tls.crt" --id-file "$work/id99"
  expect rollout-beta-channel 0 \
    '{"status":"available","reason":null,"info":{"version":"1.3.0-beta.1","current_version":"1.1.0","notes":null,"pub_date":null,"forced":false},"channel":"beta","bucket":99,"rollout":{"percent":null,"offered":true,"reason":"no rollout: offered to every installation"}}' \
    -- update-check "$base/{{channel}}/latest.json" 1.1.0 --key "$key" --ca "$work/tls.crt" --id-file "$work/id99" --channel beta
  expect rollout-forced 0 \
    "{\"status\":\"available\",\"reason\":null,\"info\":$info_120,\"forced\":true},\"channel\":\"stable\",\"bucket\":99,\"rollout\":{\"percent\":0,\"offered\":true,\"reason\":\"forced update, the rollout does not apply\"}}" \
    -- update-check "$base/forced/latest.json" 1.1.0 --key "$key" --ca "$work/tls.crt" --id-file "$work/id99"
  expect rollout-bad-channel 2 '' -- update-check "$base/{{channel}}/latest.json" 1.1.0 --channel nightly

  # Defaults: the program's preference and id file, the id made once, 0600.
  mkdir -p "$work/xdg"
  out1=$(XDG_CONFIG_HOME=$work/xdg check "$base/{{channel}}/latest.json" 1.1.0)
  made=$(find "$work/xdg" -name installation-id -perm 600)
  out2=$(XDG_CONFIG_HOME=$work/xdg check "$base/{{channel}}/latest.json" 1.1.0)
  [[ -n $made && $out1 == *'"channel":"stable","bucket":'[0-9]* && $out1 == "$out2" ]] ||
    { echo "FAIL rollout-default-id: $made / $out1 / $out2"; failures=$((failures + 1)); }
  printf '{"update_channel":"beta"}' >"$(dirname "$made")/preferences.json"
  out=$(XDG_CONFIG_HOME=$work/xdg check "$base/{{channel}}/latest.json" 1.1.0)
  [[ $out == *'"version":"1.3.0-beta.1"'*'"channel":"beta"'* ]] ||
    { echo "FAIL rollout-channel-preference: $out"; failures=$((failures + 1)); }

  # The server learns the channel from the address and nothing else.
  grep -q '^GET /beta/latest.json HTTP' "$work/requests.log" ||
    { echo "FAIL rollout-request-path"; failures=$((failures + 1)); }
  for id in "$(cat "$work/id0")" "$(cat "$work/id99")" "$(cat "$made")"; do
    ! grep -qi -e "$id" -e bucket -e rollout "$work/requests.log" ||
      { echo "FAIL rollout-id-sent: $id"; failures=$((failures + 1)); }
  done
fi
kill "$server_pid" 2>/dev/null

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all corvane-cli checks passed"
