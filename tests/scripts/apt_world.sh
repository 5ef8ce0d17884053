# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the tests of scripts/install-packages.sh: a package manager's world of the test's own
# (APT_CONFIG: its own lists, dpkg status and locks, and no sources), so that the real apt-get runs
# without touching the machine's packages or standing in the way of its apt runs. Sets world to its
# folder, which the test removes. dpkg's status knows three packages:
# - tavrelle-test-present, installed;
# - tavrelle-test-provided, no package of its own but what tavrelle-test-present provides: dpkg has
#   none of that name installed, and apt-get finds its provider installed, downloading nothing;
# - tavrelle-test-removed, removed with its configuration left ("deinstall ok config-files").

world=$(mktemp -d)
mkdir -p "$world/dpkg" "$world/lists/partial" "$world/cache/archives/partial" "$world/state" \
  "$world/log" "$world/sources.list.d"
: >"$world/sources.list"
: >"$world/dpkg/lock-frontend"
: >"$world/dpkg/lock"
: >"$world/lists/lock"
cat >"$world/dpkg/status" <<'EOF'
Package: tavrelle-test-present
Status: install ok installed
Priority: optional
Section: misc
Installed-Size: 1
Maintainer: Nobody <nobody@localhost>
Architecture: all
Version: 1.0
Provides: tavrelle-test-provided
Description: a package that this package manager has installed

Package: tavrelle-test-removed
Status: deinstall ok config-files
Priority: optional
Section: misc
Maintainer: Nobody <nobody@localhost>
Architecture: all
Version: 1.0
Description: a package that was removed, its configuration left
EOF
cat >"$world/apt.conf" <<EOF
Dir::State "$world/state";
Dir::State::Lists "$world/lists";
Dir::State::status "$world/dpkg/status";
Dir::Cache "$world/cache";
Dir::Etc::SourceList "$world/sources.list";
Dir::Etc::SourceParts "$world/sources.list.d";
Dir::Log "$world/log";
EOF
export APT_CONFIG=$world/apt.conf LC_ALL=C

fail() {
  echo "FAIL: $*" >&2
  [[ -s $world/output ]] && { echo "--- what the script said:" >&2; cat "$world/output" >&2; }
  exit 1
}
