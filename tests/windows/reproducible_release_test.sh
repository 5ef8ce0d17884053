#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows release rebuilds byte for byte: two clones of the commit, in folders whose paths differ in
# length and hold a space and a letter outside ASCII, built one after the other (so at other times of
# the wall clock) under other umasks, time zones and locales, give the released ZIP, installer, source
# archive and SHA256SUMS, byte for byte; and no file of either release, unpacked, names the clone's
# folder or the cache's. The clones are the checkout's commit with its files as they are now,
# uncommitted changes included. Both reuse the cached Qt and avrdude that the release was built with.
# Usage: reproducible_release_test.sh ROOT   (run in a scratch folder; exits 77 where no release was built)
set -euo pipefail
root=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

release=$root/build-windows
archives=("$release"/*-source.tar.xz)
if [[ ! -f ${archives[0]} || ! -f $release/SHA256SUMS ]]; then
  echo "No release in $release: run scripts/build-windows.sh first." >&2
  exit 77
fi
released=(SHA256SUMS $(cd "$release" && ls -- *.zip *-setup.exe *-source.tar.xz))
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrelle-windows

work=$PWD/reproducible-release
rm -rf "$work"
mkdir -p "$work"
# The tarballs, from the release's own source archive.
tar -xJf "${archives[0]}" -C "$work" --wildcards '*/third-party/*'
sources=$(echo "$work"/*/third-party)

clone() { "$root/scripts/copy-tree.sh" "$1"; }
first="$work/a/my boards/ü-clone"
second=$work/bb/x
clone "$first"
clone "$second"

# Builds the clone in $1 under umask $2, time zone $3 and locale $4.
build() {
  echo "Building in $1 at $(date -u +%T), umask $2, TZ=$3, LC_ALL=$4"
  if ! (cd "$1" && umask "$2" && TZ=$3 LC_ALL=$4 scripts/build-windows.sh "$sources") >"$1.log" 2>&1; then
    tail -n 30 "$1.log" >&2
    fail "the build in $1 failed"
  fi
  grep -q '^Reusing Qt' "$1.log" && grep -q '^Reusing avrdude' "$1.log" ||
    fail "the build in $1 did not reuse the cached Qt and avrdude"
}
build "$first" 022 UTC0 C.UTF-8
build "$second" 077 NPT-5:45 C

for file in "${released[@]}"; do
  for clone in "$first" "$second"; do
    cmp "$release/$file" "$clone/build-windows/$file" || fail "$file of $clone differs from the release's"
  done
done
for clone in "$first" "$second"; do
  [[ $(cd "$clone/build-windows" && find . -maxdepth 1 -type f -printf '%P\n' | sort) == "$(printf '%s\n' "${released[@]}" | sort)" ]] ||
    fail "$clone/build-windows holds $(ls "$clone/build-windows" | tr '\n' ' ')"
  # The package managers' manifests name the files by their sums, so they are the same too.
  diff -r "$release/manifests" "$clone/build-windows/manifests" || fail "the manifests of $clone differ from the release's"
done

# Every file of the release, unpacked: the ZIP's, those that the installer installs, the source archive's.
unpacked=$work/unpacked
mkdir -p "$unpacked/zip" "$unpacked/installer" "$unpacked/source"
unzip -q "$second/build-windows/"*.zip -d "$unpacked/zip"
7zz x -bd -y -o"$unpacked/installer" "$second/build-windows/"*-setup.exe >/dev/null
tar -xJf "$second/build-windows/"*-source.tar.xz -C "$unpacked/source"
# The scripts in the source archive name the cache's scratch folders, which no binary may.
named=$({
  LC_ALL=C grep -r -a -l -F -e "$work" -e "$cache" "$unpacked" "$second/build-windows"
  LC_ALL=C grep -r -a -l -F -e .partial- "$unpacked/zip" "$unpacked/installer"
} | sort -u || true)
[[ -z $named ]] || fail "files that name the clone's folder or the cache's: $(tr '\n' ' ' <<<"$named")"
echo "Two clones, built at two times, give the release byte for byte:"
cat "$release/SHA256SUMS"
rm -rf "$work"
