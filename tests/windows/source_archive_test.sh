#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows release's corresponding source as a packager gets it: one folder holding the three
# third-party tarballs unchanged (their upstream sums), Tavrelle's tree as it was built with the patch
# that avrdude gets, and a read-me naming them; unpacked alone, its own scripts/build-windows.sh
# rebuilds the release byte for byte: the same ZIP, installer, source archive and sums. The rebuild
# reuses the cached Qt and avrdude when their keys (the tarballs' sums, the compiler and the
# configuration) match.
# Usage: source_archive_test.sh ROOT   (run in a scratch folder; exits 77 where no release was built)
set -euo pipefail
root=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

archives=("$root"/build-windows/*-source.tar.xz)
if [[ ! -f ${archives[0]} ]]; then
  echo "No source archive in $root/build-windows: run scripts/build-windows.sh first." >&2
  exit 77
fi
archive=${archives[0]}
zip=${archive%-source.tar.xz}.zip
name=$(basename "$archive" .tar.xz)
tree=$(basename "$zip" -win64.zip)

# The sums of the tarballs as their sources publish them, which the project pins.
declare -A upstream=()
while read -r sum tarball; do
  [[ -z $sum || $sum == \#* ]] || upstream[$tarball]=$sum
done <"$root/packaging/windows/third-party.sha256"

work=$PWD/source-archive
rm -rf "$work"
mkdir -p "$work"
tar -xJf "$archive" -C "$work"

# One folder, holding the read-me, the tree and the tarballs.
[[ $(ls -A "$work") == "$name" ]] || fail "the archive holds $(ls -A "$work" | tr '\n' ' '), not one folder $name"
[[ $(ls -A "$work/$name" | sort | tr '\n' ' ') == "$(printf '%s\n' README.txt third-party "$tree" | sort | tr '\n' ' ')" ]] ||
  fail "$name holds $(ls -A "$work/$name" | tr '\n' ' ')"
third_party=$work/$name/third-party
expected_files=$(printf '%s\n' SHA256SUMS "${!upstream[@]}" | sort | tr '\n' ' ')
[[ $(ls -A "$third_party" | sort | tr '\n' ' ') == "$expected_files" ]] ||
  fail "third-party/ holds $(ls -A "$third_party" | tr '\n' ' '), not $expected_files"
for tarball in "${!upstream[@]}"; do
  actual=$(sha256sum "$third_party/$tarball" | cut -d' ' -f1)
  [[ $actual == "${upstream[$tarball]}" ]] || fail "$tarball has SHA256 $actual, not ${upstream[$tarball]}"
  grep -qF "$tarball" "$work/$name/README.txt" || fail "README.txt does not name $tarball"
done
(cd "$third_party" && sha256sum --quiet -c SHA256SUMS) || fail "third-party/SHA256SUMS does not match"

# The tree is the one built: the files that git tracks or would track, as they are now.
unpacked=$work/$name/$tree
if [[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) == "$(cd "$root" && pwd -P)" ]]; then
  listed=$(cd "$root" && git ls-files --cached --others --exclude-standard |
    while read -r file; do [[ -e $file ]] && echo "$file"; done | sort)
  in_archive=$(cd "$unpacked" && find . -type f ! -path ./SOURCE-COMMIT ! -path ./SOURCE-DATE-EPOCH | sed 's|^\./||' | sort)
  [[ $listed == "$in_archive" ]] ||
    fail "the archive's tree differs from the checkout's files: $(diff <(echo "$listed") <(echo "$in_archive") | head -n 20)"
  while read -r file; do
    cmp -s "$root/$file" "$unpacked/$file" || fail "$file differs from the checkout's"
  done <<<"$listed"
  [[ $(cat "$unpacked/SOURCE-COMMIT") == "$(git -C "$root" describe --always --dirty --abbrev=40)" ]] ||
    fail "SOURCE-COMMIT names $(cat "$unpacked/SOURCE-COMMIT")"
fi
# The one change to third-party code applies to the very tarball.
avrdude_src=$work/avrdude-src
mkdir -p "$avrdude_src"
avrdude_tarball=$(printf '%s\n' "${!upstream[@]}" | grep '^avrdude_')
tar -xJf "$third_party/$avrdude_tarball" -C "$avrdude_src" --strip-components=1
patch --dry-run --quiet --directory="$avrdude_src" -p1 <"$unpacked/packaging/windows/avrdude-manifest.patch" ||
  fail "the avrdude patch does not apply to avrdude's tarball"
for file in packaging/windows/avrdude-manifest.patch packaging/windows/avrdude.exe.manifest; do
  grep -qF "$file" "$work/$name/README.txt" || fail "README.txt does not name $file"
done
# The licence of each part that the release ships.
avrdude_version=${avrdude_tarball#avrdude_} avrdude_version=${avrdude_version%%+*}
qt_version=$(printf '%s\n' "${!upstream[@]}" | sed -n 's/^qtserialport-everywhere-src-\(.*\)\.tar\.xz$/\1/p')
for licence in "Tavrelle GNU GPL, version 3 or later (GPL-3.0-or-later)" \
  "avrdude $avrdude_version GNU GPL, version 2 or later (GPL-2.0-or-later)" \
  "Qt $qt_version GNU LGPL, version 3 (LGPL-3.0-only)" "GCC Runtime Library Exception" "winpthreads" "ZPL 2.1"; do
  tr -s ' \n' ' ' <"$work/$name/README.txt" | grep -qF "$(tr -s ' ' <<<"$licence")" ||
    fail "README.txt does not name the licence: $licence"
done

# Rebuilt from the archive alone, with its own script and tarballs.
if ! (cd "$unpacked" && scripts/build-windows.sh ../third-party) >"$work/rebuild.log" 2>&1; then
  tail -n 40 "$work/rebuild.log" >&2
  fail "the archive's scripts/build-windows.sh failed"
fi
grep -E '^(Reusing|Building) ' "$work/rebuild.log"
rebuilt=$unpacked/build-windows/$(basename "$zip")
[[ -f $rebuilt ]] || fail "the rebuild left no $(basename "$zip")"
[[ $(find "$unpacked/build-windows" -mindepth 1 -maxdepth 1 -type f | wc -l) == 4 ]] ||
  fail "the rebuild left $(ls "$unpacked/build-windows" | tr '\n' ' ')"
mkdir "$work/original" "$work/rebuilt"
unzip -q "$zip" -d "$work/original"
unzip -q "$rebuilt" -d "$work/rebuilt"
diff -r "$work/original" "$work/rebuilt" || fail "the rebuilt ZIP differs from the released one"
# The rebuild's own source archive holds the same files: an unpacked archive is a tree of its own, also
# where it lies inside a checkout.
diff <(tar -tJf "$archive") <(tar -tJf "$unpacked/build-windows/$(basename "$archive")") ||
  fail "the rebuild's source archive holds other files"
# And the same bytes: the ZIP, the installer, the source archive and their sums.
for file in SHA256SUMS "$(basename "$zip")" "$(basename "$zip" .zip)-setup.exe" "$(basename "$archive")"; do
  cmp "$root/build-windows/$file" "$unpacked/build-windows/$file" || fail "the rebuild's $file differs from the release's"
done
echo "The source archive rebuilds the release, byte for byte"
rm -rf "$work"
