#!/usr/bin/env bash
# scripts/release against a key made with the minisign tool, in a copy of the repository's layout:
# it signs the executable's own version, as "parlune <version> linux-x86_64 <time>", and refuses an
# executable whose version is not the source tree's, or that carries none, writing nothing.
#
#   release_test.sh <scripts/release> <a Parlune executable>
set -euo pipefail
release=$1 program=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$work/repo/scripts" "$work/repo/core"
cp "$release" "$work/repo/scripts/release"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
program_version=$(objcopy -O binary --only-section=.parlune_version "$program" /dev/stdout | tr -d '\0')
[ -n "$program_version" ] || fail "the program carries no version section"

# The repository's configuration, with the test key and the given version.
configure() {
  python3 - "$work/repo/core/parlune.conf.json" "$1" "$(base64 -w0 "$work/key.pub")" <<'PY'
import json, sys
path, version, key = sys.argv[1:]
json.dump({"version": version, "plugins": {"updater": {"pubkey": key}}}, open(path, "w"))
PY
}
run_release() {
  rm -rf "$work/out"
  "$work/repo/scripts/release" --executable "$1" --secret-key "$work/key.sec" \
    --base-url https://releases.example/linux --out "$work/out" >"$work/stdout" 2>"$work/stderr"
}

# The program's own version, matching the source tree: signed and published as that version.
configure "$program_version"
run_release "$program" || fail "a matching release was refused: $(cat "$work/stderr")"
name="parlune-$program_version-linux-x86_64"
cmp -s "$program" "$work/out/$name" || fail "the published package is not the executable"
minisign -V -q -p "$work/key.pub" -m "$work/out/$name" -x "$work/out/$name.minisig" || fail "bad signature"
comment=$(sed -n 's/^trusted comment: //p' "$work/out/$name.minisig")
[[ "$comment" =~ ^parlune\ ${program_version//./\\.}\ linux-x86_64\ [0-9T:Z-]+$ ]] || fail "trusted comment: $comment"
manifest_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$work/out/latest.json")
[ "$manifest_version" = "$program_version" ] || fail "manifest version $manifest_version"

# A source tree whose version moved on since the program was built: refused, nothing written.
configure 9.9.9
if run_release "$program"; then fail "a build of $program_version was published as 9.9.9"; fi
grep -q "is version $program_version, but core/parlune.conf.json says 9.9.9" "$work/stderr" || fail "$(cat "$work/stderr")"
[ ! -e "$work/out" ] || fail "a refused release wrote $(ls "$work/out")"

# A program without a version: refused.
cp /bin/true "$work/other-program"
configure "$program_version"
if run_release "$work/other-program"; then fail "a program without a version was published"; fi
grep -q "carries no version" "$work/stderr" || fail "$(cat "$work/stderr")"
[ ! -e "$work/out" ] || fail "a refused release wrote $(ls "$work/out")"
echo "release script: ok"
