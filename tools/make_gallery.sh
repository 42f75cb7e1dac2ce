#!/usr/bin/env bash
# Regenerates the pictures of docs/gallery.md under docs/gallery/: builds the
# release preset and runs, in a scratch directory, the commands the gallery
# shows under each picture.
#
#   tools/make_gallery.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake --preset release >/dev/null
cmake --build --preset release --target fractal fractal-png
PATH=$root/build/release/app/fractal:$root/build/release/app/fractal-png:$PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/gallery
cd "$work"

fractal --size 640x480 --window=-2.5,1.5,-1.5,1.5 --iterations 1000 --values smooth \
        --radius 1000 --quiet --output whole.dat --coord whole_coord.dat
fractal-png whole.dat whole_coord.dat -o "$root/docs/gallery/whole.png" --colormap magma

fractal --size 640x480 --center=-0.7455,0.10275 --width 0.006 --iterations 3000 \
        --values smooth --radius 1000 --quiet --output valley.dat --coord valley_coord.dat
fractal-png valley.dat valley_coord.dat -o "$root/docs/gallery/seahorse_valley.png" \
        --colormap magma

fractal --julia=-0.8,0.156 --size 640x480 --center=0,0 --width 3.2 --iterations 1000 \
        --values smooth --radius 1000 --quiet --output julia.dat --coord julia_coord.dat
fractal-png julia.dat julia_coord.dat -o "$root/docs/gallery/julia.png" --colormap magma
