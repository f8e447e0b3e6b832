#!/usr/bin/env bash
# The Debian packages, as a user gets them: scripts/build-deb makes vorn and vorn-tools in DIR
# (default build-deb); lintian finds no error in them; the games package holds nothing in
# /usr/bin; its copyright, metainfo (appstreamcli), desktop entry, icons and manual page are as
# the desktop and Debian want them; they install with dpkg -i (apt-get -f install brings what it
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

debs=$(scripts/build-deb "$dir" | tail -n 2)
deb=$(sed -n 1p <<<"$debs") tools_deb=$(sed -n 2p <<<"$debs")
[ -f "$deb" ] && [ -f "$tools_deb" ] || { echo "package: scripts/build-deb made no packages: $debs" >&2; exit 1; }
for d in "$deb" "$tools_deb"; do
  echo "package: $d ($(stat -c %s "$d") bytes)"
  lintian --fail-on error "$d" || fail "lintian found errors in $d"
done
dpkg-deb -f "$deb" Depends | grep -q 'libsdl2' || fail "Depends does not name SDL2's library: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$tools_deb" Package)" = vorn-tools ] || fail "$tools_deb is not vorn-tools"
in_bin=$(dpkg-deb -c "$deb" | grep -c ' \./usr/bin/.' || true)
[ "$in_bin" = 0 ] || fail "the games package holds $in_bin files in /usr/bin"

# What the package says about itself, from its files: the copyright in Debian's machine-readable
# form with the licence's text, AppStream's check of the metainfo, the desktop entry, and the
# manual page's sections.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
copyright=$unpacked/usr/share/doc/vorn/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright has no Format: line"
grep -q '^License: Expat' "$copyright" && grep -q 'Permission is hereby granted, free of charge' "$copyright" ||
  fail "the copyright does not hold the MIT licence"
[ -f "$unpacked/usr/share/doc/vorn/README.md" ] || fail "no README in /usr/share/doc/vorn"
metainfo=$(ls "$unpacked"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
if [ -z "$metainfo" ]; then
  fail "the package has no AppStream metainfo"
elif command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >"$unpacked.validate" 2>&1 || fail "appstreamcli: $(cat "$unpacked.validate")"
fi
desktop=$unpacked/usr/share/applications/vorn.desktop
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "$exec_line" = /usr/games/vorn ] || fail "the desktop entry starts '$exec_line', not /usr/games/vorn (not every PATH has /usr/games)"
grep -qx 'StartupWMClass=QuarnWindowClass' "$desktop" || fail "the desktop entry names no StartupWMClass QuarnWindowClass"
for side in 16 32 48 64 128 256; do
  icon=$unpacked/usr/share/icons/hicolor/${side}x$side/apps/vorn.png
  what=$(file "$icon")
  [[ $what == *"PNG image data, $side x $side"* ]] || fail "no $side px icon: $what"
done
manual=$(zcat "$unpacked/usr/share/man/man6/vorn.6.gz")
for section in OPTIONS KEYS "CONSOLE COMMANDS" FILES ENVIRONMENT "EXIT STATUS" "SEE ALSO"; do
  grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" <<<"$manual" || fail "vorn(6) has no section $section"
done
grep -q 'track_key' <<<"$manual" || fail "vorn(6) does not list the console commands"
rm -rf "$unpacked" "$unpacked.validate"

if [ "$(id -u)" -ne 0 ]; then
  echo "package: installing needs root; not tested here" >&2
  exit 77
fi
if dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q "ok installed" ||
   dpkg-query -W -f='${Status}' vorn-tools 2>/dev/null | grep -q "ok installed"; then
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
  [ -n "$installed" ] && with_dpkg_lock dpkg -r vorn vorn-tools >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg -i leaves the package unconfigured when the machine lacks what it depends on; apt-get
# -f install then brings that in (and has nothing to do otherwise).
with_dpkg_lock dpkg -i "$deb" "$tools_deb" >"$work/dpkg.log" 2>&1 || true
installed=1
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -f install -y --no-install-recommends \
  >>"$work/dpkg.log" 2>&1 || fail "apt-get -f install failed: $(tail -n 5 "$work/dpkg.log")"
for p in vorn vorn-tools; do
  dpkg-query -W -f='${Status}' "$p" | grep -q "install ok installed" || { cat "$work/dpkg.log" >&2; fail "$p did not install"; }
done
dpkg -L vorn vorn-tools | sort -u >"$work/files"

# The desktop entry's command, as the menu runs it for a user whose PATH lacks /usr/games.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/vorn.desktop)
got=$(env PATH=/usr/local/bin:/usr/bin:/bin $exec_line --version) || fail "the desktop entry's '$exec_line' does not start without /usr/games on the PATH"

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
with_dpkg_lock dpkg -r vorn vorn-tools >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r vorn vorn-tools failed"; }
installed=
while read -r path; do
  [ -d "$path" ] && ! [ -L "$path" ] && continue  # folders shared with other packages stay
  [ -e "$path" ] || [ -L "$path" ] && fail "dpkg -r left $path"
done <"$work/files"
for folder in /usr/share/games/vorn /usr/share/doc/vorn /usr/share/doc/vorn-tools; do
  [ -e "$folder" ] && fail "dpkg -r left $folder"
done
for p in vorn vorn-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" && fail "$p is still installed"
done

[ "$failures" -eq 0 ] || { echo "package: $failures failures" >&2; exit 1; }
echo "package: no failures"
