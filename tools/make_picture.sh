#!/usr/bin/env bash
# Regenerates docs/fractal.png, the picture of fractal's default grid and
# window as smooth values with radius 1000: builds the release preset, runs
# fractal in a scratch directory and draws its two files with fractal-png
# (square pixels, the histogram map). Extra arguments go to fractal-png (e.g.
# --colormap).
#
#   tools/make_picture.sh [FRACTAL_PNG_OPTION ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake --preset release >/dev/null
cmake --build --preset release --target fractal fractal-png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$root/build/release/app/fractal/fractal" --quiet --values smooth --radius 1000)
(cd "$work" && "$root/build/release/app/fractal-png/fractal-png" -o "$root/docs/fractal.png" "$@")
