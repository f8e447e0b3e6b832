#!/usr/bin/env bash
# The dependency cache of the Windows and web builds (scripts/dependency-cache.sh): the check of
# apt's source versions against an apt that lists several, and builds of prefixes run at the
# same time, with a stand-in for the real build (which takes minutes).
#
#   tests/dependency_cache.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lib=$here/scripts/dependency-cache.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- apt's answer --------------------------------------------------------------------------
# A stand-in apt-cache: the records named by FAKE_APT_VERSIONS, each long (apt's real answers
# run to kilobytes), so a reader that stops early closes the pipe under it.
mkdir -p "$work/bin"
cat >"$work/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
[ "$1" = showsrc ] || exit 100
[ -n "${FAKE_APT_VERSIONS:-}" ] || { echo "W: Unable to locate package $2" >&2; exit 100; }
for v in $FAKE_APT_VERSIONS; do
  printf 'Package: %s\nBinary: %s-dev\nVersion: %s\n' "$2" "$2" "$v"
  for i in $(seq 2000); do printf ' %064d.dsc\n' "$i"; done
  echo
done
EOF
chmod +x "$work/bin/apt-cache"

apt_check() {  # VERSIONS PINNED: runs check_pinned against an apt that lists VERSIONS
  FAKE_APT_VERSIONS=$1 PATH="$work/bin:$PATH" bash -c '
    set -euo pipefail
    TOOL=build-test; say() { :; }
    . "$0"
    check_pinned libpng1.6 "$1" VORN_PNG_VERSION && echo listed || echo "none listed"' "$lib" "$2"
}

# versions listed | pinned | status | what is printed
while IFS='|' read -r listed pinned status expect; do
  out=$(apt_check "$listed" "$pinned" 2>&1) && got=0 || got=$?
  [ "$got" = "$status" ] || fail "apt lists '$listed', pinned $pinned: status $got, not $status ($out)"
  [[ $out == *"$expect"* ]] || fail "apt lists '$listed', pinned $pinned: '$out' does not say '$expect'"
  [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "apt lists '$listed', pinned $pinned: more than one line: $out"
done <<'EOF'
1.6.39-2+deb12u5 1.6.39-2+deb12u6|1.6.39-2+deb12u5|0|listed
1.6.39-2+deb12u6 1.6.39-2+deb12u5|1.6.39-2+deb12u5|0|listed
1.6.39-2+deb12u5 1.6.39-2+deb12u6|1.6.39-2+deb12u6|0|listed
1.6.39-2+deb12u6|1.6.39-2+deb12u5|1|apt no longer offers the pinned libpng1.6 1.6.39-2+deb12u5 but 1.6.39-2+deb12u6; to build with 1.6.39-2+deb12u6: VORN_PNG_VERSION=1.6.39-2+deb12u6 scripts/build-test
1.6.39-2+deb12u4 1.6.39-2+deb12u6|1.6.39-2+deb12u5|1|but 1.6.39-2+deb12u4, 1.6.39-2+deb12u6; to build with 1.6.39-2+deb12u6:
1.6.39-2+deb12u5|1.6.39-2|1|VORN_PNG_VERSION=1.6.39-2+deb12u5
|1.6.39-2+deb12u5|0|none listed
EOF

# --- builds at the same time ---------------------------------------------------------------
cache=$work/cache
mkdir -p "$cache"
# build CACHE PREFIX LOG HOLD [fail]: one script's ensure_prefix with a stand-in build that
# takes a second, notes its run in LOG and names its folder in a .pc file (as pkg-config's do);
# the prefix is then held for HOLD seconds, as a script builds vorn against it.
build() {
  bash -c '
    set -euo pipefail
    TOOL=build-test; say() { echo "$*"; }
    . "$0"
    cache=$1 prefix=$2 log=$3 hold=$4 failing=${5:-}
    stand_in() {
      echo "build $$" >>"$log"
      mkdir -p "$1/lib/pkgconfig"
      sleep 1
      [ -z "$failing" ] || { echo "the build failed" >&2; exit 1; }
      echo "prefix=$1" >"$1/lib/pkgconfig/x.pc"
      echo library >"$1/lib/libx.a"
    }
    ensure_prefix "$cache" "$prefix" stand_in
    echo "built=$prefix_built"
    sleep "$hold"
    [ -f "$prefix/.whole" ] && [ -f "$prefix/lib/libx.a" ] || { echo "the prefix went while in use" >&2; exit 1; }' \
    "$lib" "$@"
}

# Two builds of one prefix at once: one builds, the other waits and takes it; both end whole.
log=$work/same.log
build "$cache" "$cache/x86_64-aaaa" "$log" 0 >"$work/a.out" 2>&1 & a=$!
build "$cache" "$cache/x86_64-aaaa" "$log" 0 >"$work/b.out" 2>&1 & b=$!
wait "$a" || fail "the first of two builds of one prefix failed: $(cat "$work/a.out")"
wait "$b" || fail "the second of two builds of one prefix failed: $(cat "$work/b.out")"
[ "$(wc -l <"$log")" = 1 ] || fail "two builds of one prefix at once built it $(wc -l <"$log") times"
[ -f "$cache/x86_64-aaaa/.whole" ] || fail "the prefix is not stamped whole"
grep -qxF "prefix=$cache/x86_64-aaaa" "$cache/x86_64-aaaa/lib/pkgconfig/x.pc" ||
  fail "the .pc file names $(cat "$cache/x86_64-aaaa/lib/pkgconfig/x.pc"), not the prefix"
ls -d "$cache"/*.partial.* >/dev/null 2>&1 && fail "a partial folder was left: $(ls "$cache")"

# A build of a new recipe while another script builds against the old prefix, and a third one's
# partial folder beside them: the one in use and the partial stay, an unused stale one goes.
mkdir -p "$cache/x86_64-cccc" "$cache/x86_64-dddd.partial.1" "$cache/i686-eeee"
touch "$cache/x86_64-cccc/.whole" "$cache/i686-eeee/.whole"
build "$cache" "$cache/x86_64-aaaa" "$work/hold.log" 4 >"$work/a.out" 2>&1 & a=$!
sleep 1
build "$cache" "$cache/x86_64-bbbb" "$work/new.log" 0 >"$work/b.out" 2>&1 ||
  fail "a build of a new recipe failed: $(cat "$work/b.out")"
wait "$a" || fail "the build against the old prefix lost it: $(cat "$work/a.out")"
[ -f "$cache/x86_64-bbbb/.whole" ] || fail "the new prefix is not stamped whole"
[ -d "$cache/x86_64-dddd.partial.1" ] || fail "another build's partial folder was removed"
[ -d "$cache/x86_64-cccc" ] && fail "the unused stale prefix was kept"
[ -d "$cache/i686-eeee" ] || fail "the other architecture's prefix was removed"
# Once nothing holds it, the old prefix is stale like any other.
build "$cache" "$cache/x86_64-bbbb" "$work/new.log" 0 >"$work/b.out" 2>&1 || fail "a cached build failed"
grep -qx built=0 "$work/b.out" || fail "a whole prefix was built again: $(cat "$work/b.out")"
[ -d "$cache/x86_64-aaaa" ] && fail "the old prefix stayed once nothing held it"

# A build that fails leaves neither a prefix nor its partial folder; the next one builds.
rm -f "$work/fail.log"
build "$cache" "$cache/web-ffff" "$work/fail.log" 0 fail >"$work/a.out" 2>&1 && fail "a failing build succeeded"
[ -e "$cache/web-ffff" ] && fail "a failed build left a prefix"
ls -d "$cache"/web-ffff.partial.* >/dev/null 2>&1 && fail "a failed build left its partial folder"
build "$cache" "$cache/web-ffff" "$work/fail.log" 0 >"$work/a.out" 2>&1 || fail "the build after a failed one failed"
[ -f "$cache/web-ffff/.whole" ] || fail "the build after a failed one is not whole"

# A half prefix under the final name (a build stopped by an older script) is not taken.
mkdir -p "$cache/web-gggg/lib"
build "$cache" "$cache/web-gggg" "$work/half.log" 0 >"$work/a.out" 2>&1 || fail "a build over a half prefix failed"
grep -qx built=1 "$work/a.out" || fail "a prefix without its stamp was taken as whole"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "dependency cache: all cases passed"
