#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds build-asan with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test there;
# non-zero on any failure or sanitizer report. Extra arguments go to ctest.
# The install test is left out: it configures and builds a second, packaged copy of the project with
# its own flags, so it would only test that copy without the sanitizers, at the cost of a full build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-asan"
"$root/scripts/setup.sh" "$build_dir" -DTAVRELLE_WERROR=ON -DTAVRELLE_SANITIZE=ON

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="print_suppressions=0:suppressions=$root/tests/robustness/lsan.supp"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" -LE '^install$' "$@"
