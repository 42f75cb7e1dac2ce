#!/usr/bin/env bash
# Regenerates docs/explorer.png, the README's picture of the explorer: builds
# fractal-serve and fractal in the release preset and lets the browser test
# take it (headless Chromium, its driver and Selenium, as the test needs).
#
#   tools/make_explorer_screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target fractal-serve fractal
/usr/bin/python3 tests/explorer/browser_test.py --serve build/release/app/fractal-serve/fractal-serve \
  --fractal build/release/app/fractal/fractal --screenshot docs/explorer.png
