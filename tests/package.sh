#!/usr/bin/env bash
# The Debian package, as a user gets it: scripts/build-deb makes it in DIR (default build-deb);
# lintian finds no error in it; it installs with dpkg -i (apt-get -f install brings what it
# depends on); the installed vorn says the build's version and, run from an empty folder,
# finds its archive in /usr/share/games/vorn and captures the same files as the build's own
# program; dpkg -r leaves nothing of it behind. Installing needs root: as another user this
# stage is skipped (status 77).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

deb=$(scripts/build-deb "$dir" | tail -n 1)
[ -f "$deb" ] || { echo "package: scripts/build-deb made no package" >&2; exit 1; }
echo "package: $deb ($(stat -c %s "$deb") bytes)"
lintian --fail-on error "$deb" || fail "lintian found errors in $deb"
dpkg-deb -f "$deb" Depends | grep -q 'libsdl2' || fail "Depends does not name SDL2's library: $(dpkg-deb -f "$deb" Depends)"

if [ "$(id -u)" -ne 0 ]; then
  echo "package: installing needs root; not tested here" >&2
  exit 77
fi
if dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q "ok installed"; then
  echo "package: a vorn package is already installed here; not replacing it" >&2
  exit 77
fi

# dpkg waits for no one: another installation holding its lock is waited for here.
with_dpkg_lock() {
  local tries=0 out
  out=$(mktemp)
  until "$@" >"$out" 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 60 ] || ! grep -qi "lock" "$out"; then
      cat "$out"
      rm -f "$out"
      return 1
    fi
    sleep 2
  done
  cat "$out"
  rm -f "$out"
}
work=$(mktemp -d)
installed=
cleanup() {
  [ -n "$installed" ] && with_dpkg_lock dpkg -r vorn >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg -i leaves the package unconfigured when the machine lacks what it depends on; apt-get
# -f install then brings that in (and has nothing to do otherwise).
with_dpkg_lock dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || true
installed=1
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -f install -y --no-install-recommends \
  >>"$work/dpkg.log" 2>&1 || fail "apt-get -f install failed: $(tail -n 5 "$work/dpkg.log")"
dpkg-query -W -f='${Status}' vorn | grep -q "install ok installed" || { cat "$work/dpkg.log" >&2; fail "vorn did not install"; }
dpkg -L vorn | sort >"$work/files"

want=$("$dir"/vorn --version)
got=$(/usr/games/vorn --version) || fail "/usr/games/vorn --version exited $?"
[ "$got" = "$want" ] || fail "/usr/games/vorn --version says '$got', the build '$want'"
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
[ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] && commit="$commit+changes"
case $got in "vorn "*" (commit $commit)") ;; *) fail "'$got' does not name the commit $commit" ;; esac
for tool in vorn-pack vorn-image vorn-gen-music vorn-gen-pictures vorn-gen-scenes; do
  [ "$(/usr/bin/$tool --version)" = "$tool ${want#vorn }" ] || fail "/usr/bin/$tool --version: $(/usr/bin/$tool --version)"
done

# The same 70 frames and sound from the installed program, run where there is no archive, as
# from the build's own program beside its archive.
mkdir "$work/empty"
(cd "$work/empty" && /usr/games/vorn -capture "$work/installed" -frames 70) >"$work/installed.log" 2>&1 ||
  fail "the installed capture exited $?: $(tail -n 3 "$work/installed.log")"
(cd "$dir" && ./vorn -capture "$work/built" -frames 70) >"$work/built.log" 2>&1 ||
  fail "the build's capture exited $?: $(tail -n 3 "$work/built.log")"
[ -z "$(ls -A "$work/empty")" ] || fail "the installed capture left files in its working folder: $(ls -A "$work/empty")"
[ "$(ls "$work/installed" | wc -l)" -gt 70 ] || fail "the installed capture wrote $(ls "$work/installed" | wc -l) files"
diff -r "$work/installed" "$work/built" >/dev/null || fail "the installed program's capture differs from the build's"

# Removed, nothing of it is left: none of its files, none of its own folders.
with_dpkg_lock dpkg -r vorn >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r vorn failed"; }
installed=
while read -r path; do
  [ -d "$path" ] && ! [ -L "$path" ] && continue  # folders shared with other packages stay
  [ -e "$path" ] || [ -L "$path" ] && fail "dpkg -r left $path"
done <"$work/files"
for folder in /usr/share/games/vorn /usr/share/doc/vorn; do
  [ -e "$folder" ] && fail "dpkg -r left $folder"
done
dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q "ok installed" && fail "vorn is still installed"

[ "$failures" -eq 0 ] || { echo "package: $failures failures" >&2; exit 1; }
echo "package: no failures"
