#!/usr/bin/env bash
# The headless end-to-end run: whole-demo captures from the Release build in DIR (default build).
set -euo pipefail
dir=${1:-build}
VORN_E2E=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$dir"/tests --gtest_filter='EndToEnd.*'
