# The dependency prefixes that scripts/build-windows and scripts/build-web build from Debian's
# source packages and keep in a cache that every checkout of the machine shares (this file is
# sourced, not run). TOOL (the script's name, for messages) and say() come from the script.
#
# A prefix is built while its builder holds the cache's lock (CACHE/.lock), into a folder of
# its own (PREFIX.partial.PID), moved into place and stamped whole last (PREFIX/.whole); only a
# stamped prefix counts. A script that uses a prefix holds a shared lock on PREFIX.inuse until it
# exits, so the clean-up of stale prefixes (which skips partial folders) never takes it away.

# source_versions PACKAGE: the versions of PACKAGE's source that apt lists, one a line. The
# whole answer is read before it is looked at (apt-cache dies of a pipe closed early).
source_versions() {
  local answer
  answer=$(apt-cache showsrc "$1" 2>/dev/null) || true
  printf '%s\n' "$answer" | sed -n 's/^Version:[[:space:]]*//p' | sort -uV
}

# have_source PACKAGE VERSION: whether apt lists that version of PACKAGE's source.
have_source() {
  source_versions "$1" | grep -qxF -- "$2"
}

# check_pinned PACKAGE VERSION VARIABLE: true when apt lists the pinned VERSION; false when it
# lists no version at all (no deb-src lines); when it lists others only, says in one line which
# and how to build with it, and ends the script.
check_pinned() {
  local offered
  offered=$(source_versions "$1")
  [ -n "$offered" ] || return 1
  grep -qxF -- "$2" <<<"$offered" && return 0
  local newest; newest=$(tail -n 1 <<<"$offered")
  echo "$TOOL: apt no longer offers the pinned $1 $2 but $(paste -sd ' ' <<<"$offered" | sed 's/ /, /g');" \
    "to build with $newest: $3=$newest scripts/$TOOL" >&2
  exit 1
}

# cache_lock CACHE: waits for and takes the cache's lock (for the rest of the script, or until
# cache_unlock); says so when another build holds it.
cache_lock() {
  exec {cache_lock_fd}>"$1/.lock"
  if ! flock -n "$cache_lock_fd"; then
    say "waiting for another build of a dependency prefix in $1"
    flock "$cache_lock_fd"
  fi
}

# cache_unlock: gives the cache's lock back.
cache_unlock() {
  exec {cache_lock_fd}>&-
}

# prefix_is_whole PREFIX: whether PREFIX was built to its end.
prefix_is_whole() {
  [ -f "$1/.whole" ]
}

# hold_prefix PREFIX: holds PREFIX in use until the script exits (a shared lock).
hold_prefix() {
  exec {hold_prefix_fd}>"$1.inuse"
  flock -s "$hold_prefix_fd"
}

# ensure_prefix CACHE PREFIX BUILD: with the cache's lock held, builds PREFIX (NAME-KEY) unless
# it is whole (BUILD TMP installs into the folder TMP), holds it in use, and removes the other
# NAME-* prefixes: those of other versions or recipes, never used again. Partial folders and the
# prefixes another script holds stay. prefix_built is then 1 when it built, else 0.
ensure_prefix() {
  local cache=$1 prefix=$2 build=$3
  prefix_built=0
  cache_lock "$cache"
  if ! prefix_is_whole "$prefix"; then
    local tmp=$prefix.partial.$$
    rm -rf "$tmp" && mkdir -p "$tmp"
    # A build that fails takes its own partial folder with it.
    trap "rm -rf '$tmp'" EXIT
    "$build" "$tmp"
    # The paths inside the .pc and CMake files name the temporary folder.
    grep -rlIF "$tmp" "$tmp" | xargs -r sed -i "s|$tmp|$prefix|g"
    rm -rf "$prefix" && mv "$tmp" "$prefix"
    trap - EXIT
    touch "$prefix/.whole"
    prefix_built=1
  fi
  hold_prefix "$prefix"
  local old
  for old in "${prefix%-*}"-*; do
    case $old in "$prefix" | *.partial.* | *.inuse | *.lock) continue ;; esac
    [ -d "$old" ] || continue
    # A prefix another script holds stays until it lets go.
    if flock -n -x "$old.inuse" true; then
      say "removing the stale prefix $old"
      rm -rf "$old" "$old.inuse"
    fi
  done
  cache_unlock
}
