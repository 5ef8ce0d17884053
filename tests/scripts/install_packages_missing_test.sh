#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What scripts/install-packages.sh takes for missing, asked of the dpkg database that apt-get installs
# into (apt_world.sh): a package removed with its configuration left is missing, an installed one is
# not; comment lines, comments after a name and blank lines name nothing; a last line without a
# newline names its package.
# Usage: install_packages_missing_test.sh INSTALL_PACKAGES_SCRIPT
set -euo pipefail
script=$1
((EUID == 0)) || { echo "SKIP: the script installs as root, and would ask for sudo's password"; exit 77; }

source "$(dirname "$0")/apt_world.sh"
trap 'rm -rf "$world"' EXIT

# Runs the script on a list of the given text; its output in $world/output, its status in status.
run_on() {
  printf '%s' "$1" >"$world/list"
  status=0
  "$script" "$world/list" >"$world/output" 2>&1 || status=$?
}

# Nothing missing: apt-get never runs.
run_on $'# what the test needs\n  # an indented comment\n\ntavrelle-test-present  # installed here'
((status == 0)) || fail "the script failed ($status) on a list of installed packages"
[[ ! -s $world/output ]] || fail "the script took an installed package for missing"
echo "ok: an installed package, with comments about it, is not missing"

run_on $'# what the test needs\ntavrelle-test-present\ntavrelle-test-removed # its configuration left\n\ntavrelle-test-absent'
said=$(head -n 1 "$world/output")
[[ $said == "Installing missing Debian packages: tavrelle-test-removed tavrelle-test-absent" ]] ||
  fail "the script said \"$said\", where the package removed with its configuration left and the one on the last line without a newline are missing"
# Neither has a source here: apt-get refuses both.
grep -q "E: Unable to locate package tavrelle-test-absent" "$world/output" ||
  fail "apt-get was not asked for the package on the last line"
((status != 0)) || fail "the script succeeded although apt-get could install neither package"
echo "ok: a package removed with its configuration left and one on a last line without a newline are missing"
