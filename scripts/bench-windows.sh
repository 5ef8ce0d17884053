#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build under Wine, in a Wine prefix made for the run; prints Markdown sections. Start-up
# against two floors built for Windows (an empty 380 x 380 window; the same window drawing one label after
# listing the serial ports and the library's folders, as the Linux floor does), each on the windows
# platform plugin on Xvfb, timed by the Linux build's startup_bench; then FLASH through the window against
# avrdude.exe run directly, on the simulated board, once with the bench's standard handles and once
# without, as Explorer starts a program (avrdude's console).
# The prefix has "Segoe UI", the face of the window's version label, which every Windows 10 and 11 has,
# as Tahoma: Wine has no Segoe UI, and would otherwise search for a substitute where Windows finds it.
# Needs build/ and build-windows-tests/ (scripts/test-windows.sh).
# Usage: bench-windows.sh [ROUNDS [FLASH_REPETITIONS]]   (15 and 1 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-15}
repetitions=${2:-1}
windows_build=$root/build-windows-tests
cached() { sed -n "s/^$1:[A-Z]*=//p" "$windows_build/CMakeCache.txt"; }
qt_dir=$(cached Qt6_DIR)
qt_prefix=${qt_dir%/lib/cmake/Qt6}
dll_dirs="$qt_prefix/bin:$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
dll_dirs+=":$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"

work=$(mktemp -d)
prefix=$work/prefix
run_dir=$work/run
trap '"$root/tests/windows/stop-prefix.sh" "$prefix" "$run_dir"; rm -rf "$work"' EXIT
"$root/tests/windows/make-prefix.sh" "$prefix" "$run_dir" "$windows_build/desktop_keeper.exe" COM3=/dev/ptmx \
  COM12=/dev/ptmx COM21="$run_dir/board-port" >/dev/null
WINEPREFIX=$prefix WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" /d Tahoma /f \
  >/dev/null
"$root/scripts/lay-out-resources.sh" "$work/base"

# startup_bench starts each side with the floor's option, if any: each side is a script that starts its
# program under Wine with it.
side() {
  cat >"$work/$1" <<SCRIPT
#!/usr/bin/env bash
export QT_QPA_PLATFORM=windows QT_PLUGIN_PATH=Z:$qt_prefix/plugins
exec "$root/tests/windows/wine-run.sh" "$prefix" "$run_dir" "$dll_dirs" $(printf '%q ' "${@:2}") "\$@"
SCRIPT
  chmod +x "$work/$1"
}
side floor "$windows_build/floor_window.exe"
side tavrelle "$windows_build/startup_probe.exe"

echo "## Start-up on Windows, under Wine"
echo
echo "scripts/bench-windows.sh: the Windows build's start-up probe and floors built for Windows, each started"
echo "through \`wine\` on the windows platform plugin on Xvfb, in one Wine prefix whose server stays up; the"
echo "times include Wine's own start of a program. The port list holds Wine's COM1 and the mapped COM3 and COM12."
for work_option in "" --start-up-work; do
  echo
  [[ -z $work_option ]] && echo "### Against an empty 380 x 380 window" ||
    echo "### Against the same window drawing one label after listing the serial ports and the library's folders"
  echo
  "$root/build/bench/startup_bench" "$rounds" "$work/floor" "$work/tavrelle" "$work/base" $work_option | sed '1,4d'
done

echo
QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=Z:$qt_prefix/plugins QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu \
  TAVRELLE_WINE_RUN_DIR=$run_dir TAVRELLE_WINE_BOARD_LINK=$run_dir/board-port TAVRELLE_WINE_BOARD_PORT=COM21 \
  "$root/tests/windows/wine-run.sh" "$prefix" "$run_dir" "$dll_dirs" "$windows_build/flash_bench.exe" \
  "$root/build/tools/board-sim/board-sim" "$repetitions" 2>"$work/flash_bench.log" |
  sed 's/^## Flash overhead on the simulated board/## Flash overhead on the simulated board, Windows build under Wine/'
echo
QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=Z:$qt_prefix/plugins QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu \
  TAVRELLE_WINE_RUN_DIR=$run_dir TAVRELLE_WINE_BOARD_LINK=$run_dir/board-port TAVRELLE_WINE_BOARD_PORT=COM21 \
  "$root/tests/windows/wine-run.sh" "$prefix" "$run_dir" "$dll_dirs" "$windows_build/flash_bench.exe" \
  "$root/build/tools/board-sim/board-sim" "$repetitions" console 2>"$work/flash_bench_console.log" |
  sed 's/^## Flash overhead on the simulated board, with/## Flash overhead on the simulated board, Windows build under Wine, with/'
