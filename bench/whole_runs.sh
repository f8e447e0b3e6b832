#!/usr/bin/env bash
# Whole-program runs of two builds side by side, for the figures the kernels' benchmarks cannot
# give: frame rate, CPU headless / in an X window / full screen, peak memory, start-up, capture
# speed. Old and new runs alternate, so a shared machine's drift hits both alike; rows can run
# at the same time (each window run has its own X server). Prints one line per run; take min and
# median. Wall times are GNU time's, to 10 ms.
#   bench/whole_runs.sh NEW_BUILD OLD_BUILD [ROW...] [-n RUNS]
# ROW is fps, headless, window, fullscreen, startup, png, mp4 (default all). Needs GNU time,
# Xvfb, openbox and ffmpeg.
set -euo pipefail
usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; }
runs=3
rows=()
builds=()
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    -n) runs=$2; shift 2 ;;
    fps|headless|window|fullscreen|startup|png|mp4) rows+=("$1"); shift ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#builds[@]} -eq 2 ] || { usage >&2; exit 2; }
[ ${#rows[@]} -gt 0 ] || rows=(startup fps headless window fullscreen png mp4)
names=(new old)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME CMD...: runs CMD in that build's folder under GNU time; prints wall, user, sys, rss.
timed() {
  local dir=$1; shift
  (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$@" >/dev/null 2>&1) || true
  cat "$work/t"
}

# Seconds of CPU (user + system) a process has used, from /proc.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

# windowed BUILD DISPLAY GEOMETRY FRAMES ARGS...: vorn in its own Xvfb (with openbox when full
# screen); prints vorn's wall, user, sys, rss and the X server's CPU seconds over vorn's run.
windowed() {
  local dir=$1 display=$2 geometry=$3; shift 3
  Xvfb "$display" -screen 0 "$geometry" -nolisten tcp >/dev/null 2>&1 &
  local xpid=$! wm=
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  if [[ " $* " == *" -fullscreen "* ]]; then
    DISPLAY=$display openbox >/dev/null 2>&1 & wm=$!
    sleep 0.5
  fi
  local x0 x1 line
  x0=$(cpu_of "$xpid")
  line=$(DISPLAY=$display SDL_VIDEODRIVER=x11 timed "$dir" ./vorn -nosound "$@")
  x1=$(cpu_of "$xpid")
  [ -n "$wm" ] && kill "$wm"
  kill "$xpid"; wait "$xpid" 2>/dev/null || true
  echo "$line $(echo "$x1 - $x0" | bc -l)"
}

export SDL_AUDIODRIVER=dummy
for row in "${rows[@]}"; do
  echo "== $row"
  for r in $(seq "$runs"); do
    for i in 0 1; do
      b=${builds[$i]} n=${names[$i]}
      case $row in
        startup)  # wall of a run that stops before its first frame, minus the 1.05 s of loading sleeps
          read -r w _ _ _ < <(SDL_VIDEODRIVER=dummy timed "$b" ./vorn -nosound -frames 0)
          echo "$n run $r: wall $w s, own work $(echo "($w - 1.05) * 1000" | bc -l | xargs printf '%.0f') ms" ;;
        fps)  # presents per second between frame 1 and frame 1401 of two runs
          read -r w1 _ _ _ < <(SDL_VIDEODRIVER=dummy timed "$b" ./vorn -nosound -frames 1)
          read -r w2 _ _ _ < <(SDL_VIDEODRIVER=dummy timed "$b" ./vorn -nosound -frames 1401)
          echo "$n run $r: $(echo "1400 / ($w2 - $w1)" | bc -l | xargs printf '%.1f') frames/s" ;;
        headless)
          read -r w u s m < <(SDL_VIDEODRIVER=dummy timed "$b" ./vorn -nosound -frames 4200)
          echo "$n run $r: wall $w s, CPU $(echo "100 * ($u + $s) / $w" | bc -l | xargs printf '%.1f') %, peak $((m / 1024)) MB" ;;
        window|fullscreen)
          if [ "$row" = window ]; then geo=1280x1024x24 args=(-scale 2); else geo=1920x1080x24 args=(-fullscreen); fi
          read -r w u s m x < <(windowed "$b" ":$((RANDOM % 400 + 600))" "$geo" -frames 2100 "${args[@]}")
          echo "$n run $r: wall $w s, vorn CPU $(echo "100 * ($u + $s) / $w" | bc -l | xargs printf '%.1f') %, X server $(echo "100 * $x / $w" | bc -l | xargs printf '%.1f') %, peak $((m / 1024)) MB" ;;
        png|mp4)
          out=$work/cap-$row; [ "$row" = mp4 ] && out=$work/cap.mp4  # a folder: no ending
          rm -rf "$out"
          extra=(); [ "$row" = mp4 ] && extra=(-scale 2)
          read -r w u s m < <(SDL_VIDEODRIVER=dummy timed "$b" ./vorn -capture "$out" "${extra[@]}")
          if [ "$row" = png ]; then
            film=$(echo "$(ls "$out"/frame_*.png | wc -l) / 70" | bc -l)
          else
            film=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
          fi
          echo "$n run $r: film $(printf '%.1f' "$film") s in $w s wall: $(echo "$film / $w" | bc -l | xargs printf '%.1f') x real time, CPU $(echo "100 * ($u + $s) / $w" | bc -l | xargs printf '%.0f') %, peak $((m / 1024)) MB" ;;
      esac
    done
  done
done
