#!/usr/bin/env bash
# Runs a program with a private certificate authority added to the system
# trust store the way an administrator adds one (update-ca-certificates), but
# in a mount namespace of its own: the machine's store is never touched, and
# the program sees nothing but the ordinary system paths.
#
# Makes, in a fresh folder named by $CORVANE_TEST_CERTS for the program:
#   ca.pem                 the CA added to the store
#   server.key             the one key every server certificate below uses
#   good.pem               for 127.0.0.1 from that CA
#   expired.pem            ... valid only in 2020
#   not-yet-valid.pem      ... valid only from 2090
#   wrong-name.pem         ... for other.example instead
#   unknown-issuer.pem     for 127.0.0.1 from a CA that is in no store
#   self-signed.pem        for 127.0.0.1, signed by its own key
#
#   with_ca_in_system_store.sh PROGRAM [ARGS...]
# Exits 77 (skipped) where no mount namespace can be made.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
certs=$work/certs
mkdir "$certs"

if ! unshare --map-root-user --mount true 2>/dev/null; then
  echo "SKIP: no user and mount namespace here; the trust store cannot be replaced privately"
  exit 77
fi

quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }; }
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
make_ca() {
  quiet openssl req -x509 "${ec[@]}" -keyout "$work/$1.key" -out "$2" -days 2 -subj "/CN=$3" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
}
make_ca ca "$work/ca.pem" "Corvane test private CA"
make_ca other "$work/other.pem" "Corvane test unknown CA"
quiet openssl req "${ec[@]}" -keyout "$certs/server.key" -out "$work/server.csr" -subj /CN=127.0.0.1

# `openssl ca` sets any validity period, past ones included.
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index.txt
new_certs_dir = $work
rand_serial = yes
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
: >"$work/index.txt"
# sign NAME CA START END SUBJECT_ALT_NAME
sign() {
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$5" >"$work/ext"
  quiet openssl ca -batch -notext -config "$work/ca.cnf" -cert "$2" -keyfile "${2%.pem}.key" \
    -in "$work/server.csr" -out "$certs/$1.pem" -startdate "$3" -enddate "$4" -extfile "$work/ext"
}
ca=$work/ca.pem
cp "$ca" "$certs/ca.pem"
sign good "$ca" 20200101000000Z 20991231000000Z IP:127.0.0.1
sign expired "$ca" 20200101000000Z 20200201000000Z IP:127.0.0.1
sign not-yet-valid "$ca" 20900101000000Z 20991231000000Z IP:127.0.0.1
sign wrong-name "$ca" 20200101000000Z 20991231000000Z DNS:other.example
sign unknown-issuer "$work/other.pem" 20200101000000Z 20991231000000Z IP:127.0.0.1
quiet openssl req -x509 -key "$certs/server.key" -out "$certs/self-signed.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1

# The administrator's step, pointed at copies of the machine's folders: the
# CA dropped beside the local certificates already there, the store rebuilt
# from the system's list and them. No hooks run (they would update other
# stores of the machine).
mkdir "$work/local" "$work/hooks"
cp -a /etc/ssl/certs "$work/store"
if [ -d /usr/local/share/ca-certificates ]; then cp -a /usr/local/share/ca-certificates/. "$work/local/"; fi
cp "$ca" "$work/local/corvane-test-ca.crt"
cp /etc/ca-certificates.conf "$work/ca-certificates.conf"
quiet update-ca-certificates --certsconf "$work/ca-certificates.conf" --localcertsdir "$work/local" \
  --etccertsdir "$work/store" --hooksdir "$work/hooks"
grep -q "$(sed -n 2p "$ca")" "$work/store/ca-certificates.crt" ||
  { echo "the rebuilt store does not hold the test CA" >&2; exit 1; }

export CORVANE_TEST_CERTS=$certs
status=0
unshare --map-root-user --mount sh -c 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"' \
  _ "$work/store" "$@" || status=$?
exit "$status"
