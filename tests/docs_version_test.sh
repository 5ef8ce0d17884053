#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# README.md and docs/ name the version of project() wherever they name one of Tavrelle's: every
# release file or folder (tavrelle-VERSION-win64-setup.exe, tavrelle_VERSION_amd64.deb, the winget
# manifests' folder, the release's address) is of that version, and every other version of its major
# and minor (an installer upgraded or replaced in the examples) is that one or the one beside it, which
# the installer's test builds (patch one up or one down). So a version bump that forgets a page fails.
# Usage: docs_version_test.sh ROOT VERSION
set -euo pipefail
root=$1
version=$2
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || { echo "FAIL: $version is no MAJOR.MINOR.PATCH"; exit 1; }
major_minor=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}
patch=${BASH_REMATCH[3]}
beside=("$version" "$major_minor.$((patch + 1))" "$major_minor.$((patch - 1))")

cd "$root"
pages=(README.md docs/*.md)
wrong=()
release_names=0
while IFS=: read -r page line name; do
  release_names=$((release_names + 1))
  [[ ${name##*[-_/]} == "$version" ]] || wrong+=("$page:$line names $name")
done < <(grep -noE 'tavrelle[-_][0-9]+(\.[0-9]+)+|Tavrelle/Tavrelle/[0-9]+(\.[0-9]+)+|releases/[0-9]+(\.[0-9]+)+' "${pages[@]}")
while IFS=: read -r page line named; do
  named=${named#[^0-9]}
  [[ " ${beside[*]} " == *" $named "* ]] || wrong+=("$page:$line names version $named")
done < <(grep -noE "(^|[^0-9.])${major_minor//./\\.}\.[0-9]+" "${pages[@]}")

for page in README.md docs/packaging.md; do
  grep -qE "tavrelle[-_]${version//./\\.}" "$page" || wrong+=("$page names no release file of $version")
done
if ((${#wrong[@]})); then
  echo "FAIL: the tree is version $version (project() in CMakeLists.txt), but" >&2
  printf '  %s\n' "${wrong[@]}" >&2
  exit 1
fi
echo "ok: ${#pages[@]} pages name $version in $release_names release names, and versions beside it in examples only"
