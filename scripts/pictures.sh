#!/usr/bin/env bash
# The example pictures of the README: builds qz where needed, then draws one
# of each kind into docs/pictures/ with fixed arguments. The same build draws
# the same bytes, so the pictures change only when the drawing does.
#   scripts/pictures.sh [BUILD_DIR] (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out=docs/pictures

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset default -B "$build"
fi
cmake --build "$build" --target qz qz_plugins -j "${JOBS:-$(nproc)}"

# The plug-ins beside the program, whatever QZ_PLUGIN_PATH says.
unset QZ_PLUGIN_PATH
qz() {
  echo "+ qz $*"
  "$build/bin/qz" "$@"
}

mkdir -p "$out"
# The frequency display's panel as the host shows it, at three scales.
qz panel QZ_FreqDisplay_v1 --hz 440 -o "$out/panel-x1.png"
qz panel QZ_FreqDisplay_v1 --hz 440 --scale 4 -o "$out/panel-x4.png"
qz panel QZ_FreqDisplay_v1 --value 0.6 --scale 8 -o "$out/panel-x8.png"
# An envelope generator of the electric piano, gate on at 0.1 s, off at 1 s.
qz plot envelope patches/epiano.json:eg1 --gate-on 0.1 --gate-off 1 --length 2 -o "$out/envelope.png"
# A held note of the bell: waveform and spectrum half a second in.
qz plot wave patches/bell.json --note 69 --velocity 100 --at 0.5 -o "$out/wave.png"
# The built-in voice on the built-in phrase; the audio itself is not kept.
qz render -q -o - --plot "$out/render.png" >/dev/null
echo "wrote the pictures into $(pwd)/$out"
