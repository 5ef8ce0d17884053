#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows test program under Wine in the suite's shared prefix, so that ctest runs it as it runs a
# Linux one. A run that outlives its bound is killed, whatever Wine is waiting for.
# Usage: wine-run.sh PREFIX DLL_DIRS PROGRAM [ARGUMENTS...]   (DLL_DIRS: Linux folders, colon-separated)
set -euo pipefail
export WINEPREFIX=$1
IFS=: read -ra dll_dirs <<<"$2"
shift 2
WINEPATH=$(printf 'Z:%s;' "${dll_dirs[@]}")
export WINEPATH=${WINEPATH%;}
export WINEDEBUG=${WINEDEBUG:--all}
exec timeout --kill-after=10s "${TAVRELLE_WINE_TIMEOUT:-900}" wine "$@"
