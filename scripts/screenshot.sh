#!/usr/bin/env bash
# Starts the built gateway under Xvfb in a throw-away HOME and saves a PNG of the screen, to check
# a window's layout.
# Usage: scripts/screenshot.sh [--window statistics|settings:<page>] [output.png]
#   no --window: the main window, as the program starts;
#   --window statistics: the statistics window with a few counted folders;
#   --window settings:<page>: the settings window on that page ("Messagerie", "Dossiers",
#     "Automatismes", "Traitements" or "Statistiques").
# (MORV_BUILD_DIR selects the build folder, build/ by default; SCREENSHOT_DELAY the seconds to wait.)
# Keep the pictures out of the source tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORV_BUILD_DIR:-$root/build}
window=""
if [ "${1:-}" = "--window" ]; then
    window=${2:?"--window needs statistics or settings:<page>"}
    shift 2
fi
output=$(realpath -m "${1:-$root/screenshot.png}")
delay=${SCREENSHOT_DELAY:-3}
case "$window" in
    "")
        program=$build/bin/RerOzaviv
        arguments=()
        screen=720x460x24
        ;;
    statistics)
        program=$build/bin/ShowWindow
        arguments=(statistics)
        screen=640x560x24
        ;;
    settings:*)
        program=$build/bin/ShowWindow
        arguments=(settings "${window#settings:}")
        screen=720x680x24
        ;;
    *)
        echo "Unknown window '$window': statistics or settings:<page>." >&2
        exit 2
        ;;
esac
if [ ! -x "$program" ]; then
    echo "No program at $program: build it first (scripts/build.sh)." >&2
    exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/tmp"

# Inside the virtual display: start the program, wait for its window, grab the screen, stop it.
capture='
    home="$1" output="$2" delay="$3"
    shift 3
    HOME="$home" TMPDIR="$home/tmp" QT_QPA_PLATFORM=xcb "$@" >"$home/program.out" 2>&1 &
    pid=$!
    sleep "$delay"
    import -window root "$output"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
'
xvfb-run --auto-servernum --server-args="-screen 0 $screen" \
    bash -c "$capture" capture "$home" "$output" "$delay" "$program" "${arguments[@]}"
echo "Screenshot saved to $output"
