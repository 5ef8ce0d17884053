#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds build-asan with AddressSanitizer and UndefinedBehaviorSanitizer (preset sanitizers) and runs
# every test there; non-zero on any failure or sanitizer report. Extra arguments go to ctest.
# The test preset sets the sanitizers' options and leaves the install tests out: they configure and build
# a second, packaged copy of the project with its own flags, so they would only test that copy without
# the sanitizers, at the cost of a full build. The tests of the README's commands (label scripts) are
# left out for the same reason: scripts/run.sh builds its own copy, and the package installer runs apt-get.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" sanitizers
cd "$root"
ctest --preset sanitizers --parallel "$(nproc)" "$@"
