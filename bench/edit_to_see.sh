#!/usr/bin/env bash
# Edit-to-see on the wall clock: vorn plays in real time (-nosound, SDL's dummy video) with a
# data folder; each kind of file is saved into the folder in turn (whole, then renamed, as an
# editor saves), and the time from the rename to the console's line saying the running demo took
# it in is printed, in milliseconds.
#   bench/edit_to_see.sh [BUILD] [-n ROUNDS]      (BUILD: default build)
set -euo pipefail
usage() { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; }
build=build
rounds=3
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    -n) rounds=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
work=$(mktemp -d /tmp/vorn-edit-to-see-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/data"
"$build/vorn-gen-music" "$work/drones.xm" >/dev/null
"$build/vorn-gen-pictures" "$work/muck.dil" >/dev/null
cp "$(dirname "$0")/../data/demo.cfg" "$work/demo.cfg"
cp "$(dirname "$0")/../data/demo.tracks" "$work/demo.tracks"
(cd "$build" && SDL_VIDEODRIVER=dummy exec ./vorn -nosound -data "$work/data") >"$work/out.txt" 2>&1 &
pid=$!
sleep 3  # past the loading display
now_ms() { date +%s%3N; }
save() {  # name, then the line that says it was taken in
  local name=$1 line=$2 before after start
  before=$(grep -c -- "$line" "$work/out.txt" || true)
  cp "$work/$name" "$work/data/.$name.part"
  touch "$work/data/.$name.part"
  start=$(now_ms)
  mv "$work/data/.$name.part" "$work/data/$name"
  for _ in $(seq 2000); do
    after=$(grep -c -- "$line" "$work/out.txt" || true)
    [ "$after" -gt "$before" ] && break
    sleep 0.002
  done
  [ "$after" -gt "$before" ] || { echo "edit-to-see: $name was never taken in" >&2; exit 1; }
  echo "$name $(( $(now_ms) - start )) ms"
}
for _ in $(seq "$rounds"); do
  save demo.cfg "'demo.cfg' ran again at order"
  save demo.tracks "'demo.tracks' ran again at order"
  save muck.dil "the effects' data loaded again"
  save drones.xm "loaded again, playing on"
  sleep 0.3
done
