#!/usr/bin/env bash
# Ships an update: packs an installed bundle directory (the one holding
# bin/corvane) into the package the program installs, signs it with minisign
# (trusted comment "version:<VERSION>", which the program requires to match
# the manifest's version), and writes the manifest the update server serves.
#
# Usage:
#   release-update.sh --tree DIR --version VERSION --url PACKAGE_URL \
#                     --secret-key FILE [--notes TEXT] [--min-supported VERSION] \
#                     [--rollout PERCENT] [--platform KEY] [--out DIR]
#
# Writes to --out (default: current directory):
#   corvane-VERSION-PLATFORM.tar.gz           the package; upload it to PACKAGE_URL
#   corvane-VERSION-PLATFORM.tar.gz.minisig   its signature
#   latest.json                               the manifest, with the signature inline
# PLATFORM defaults to linux-<machine> (e.g. linux-x86_64). minisign asks for
# the key's password unless the key has none.
#
# --rollout offers the update to that percent (an integer 0-100) of
# installations, each by the fixed bucket it draws once; raising it in a later
# manifest only adds installations. Installations below --min-supported get
# the update whatever the rollout. Without it the update goes to everyone.
#
# The program refuses packages holding anything but plain files, directories
# and links that stay inside the bundle; this script refuses to pack such a
# tree instead of shipping a package that no installation would take.
set -euo pipefail

die() { echo "release-update: $*" >&2; exit 2; }

tree= version= url= secret_key= notes= min_supported= rollout= out=.
platform="linux-$(uname -m)"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case $1 in
    --tree) tree=$2 ;;
    --version) version=$2 ;;
    --url) url=$2 ;;
    --secret-key) secret_key=$2 ;;
    --notes) notes=$2 ;;
    --min-supported) min_supported=$2 ;;
    --rollout) rollout=$2 ;;
    --platform) platform=$2 ;;
    --out) out=$2 ;;
    *) die "unknown argument: $1" ;;
  esac
  shift 2
done
[ -n "$tree" ] && [ -n "$version" ] && [ -n "$url" ] && [ -n "$secret_key" ] ||
  die "--tree, --version, --url and --secret-key are required"
version=${version#"${version%%[!v]*}"}  # leading "v"s are not part of the version
# The program holds back an update whose rollout it cannot read.
if [ -n "$rollout" ]; then
  [[ $rollout =~ ^(100|[1-9]?[0-9])$ ]] || die "--rollout must be an integer from 0 to 100: $rollout"
fi
[ -d "$tree" ] || die "not a directory: $tree"
[ -f "$tree/bin/corvane" ] && [ ! -L "$tree/bin/corvane" ] && [ -x "$tree/bin/corvane" ] ||
  die "$tree/bin/corvane is not an executable file"
command -v minisign >/dev/null || die "minisign is not installed"

# What the install would refuse.
bad=$(find "$tree" \( -type b -o -type c -o -type p -o -type s -o -perm /6000 \) -print -quit)
[ -z "$bad" ] || die "device, pipe, socket or set-uid/set-gid file in the tree: $bad"
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  resolved=$(realpath -m "$(dirname "$link")/$target")
  case $target in /*) die "absolute link: $link -> $target" ;; esac
  case $resolved/ in "$(realpath "$tree")"/*) ;; *) die "link leaves the tree: $link -> $target" ;; esac
done < <(find "$tree" -type l -print0)

mkdir -p "$out"
package="$out/corvane-$version-$platform.tar.gz"
# Hard links are stored as separate files; owners are not the installer's business.
tar --format=pax --hard-dereference --numeric-owner --owner=0 --group=0 --sort=name \
  -C "$tree" -czf "$package" .
rm -f "$package.minisig"
minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" -t "version:$version" >&2

VERSION=$version URL=$url NOTES=$notes MIN=$min_supported ROLLOUT=$rollout PLATFORM=$platform \
SIGNATURE=$(base64 -w0 "$package.minisig") python3 - >"$out/latest.json" <<'EOF'
import datetime, json, os
manifest = {
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {os.environ["PLATFORM"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"]}},
}
if os.environ["MIN"]:
    manifest["min_supported_version"] = os.environ["MIN"]
if os.environ["ROLLOUT"]:
    manifest["rollout"] = int(os.environ["ROLLOUT"])
print(json.dumps(manifest, ensure_ascii=False, indent=2))
EOF
echo "$package"
echo "$out/latest.json"
