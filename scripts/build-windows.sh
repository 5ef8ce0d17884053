#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows ZIP on Debian 12: installs the missing Debian packages, cross-builds Qt and avrdude
# from the source tarballs in SOURCES (cached outside the checkout, keyed by what went into them), then
# Tavrelle, and leaves the one ZIP in build-windows/.
# Usage: build-windows.sh SOURCES [extra cmake arguments for Tavrelle...]
# TAVRELLE_JOBS sets the build's parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "build-windows.sh: $*" >&2
  exit 1
}

(($# >= 1)) || die "usage: build-windows.sh SOURCES [cmake arguments...]"
[[ -d $1 ]] || die "no source folder $1"
sources=$(cd "$1" && pwd)
shift

"$root/scripts/install-packages.sh" "$root/scripts/debian-packages.txt" "$root/scripts/debian-packages-windows.txt"

jobs=${TAVRELLE_JOBS:-$(nproc)}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrelle-windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
build_dir=$root/build-windows

qt_version=6.4.2
avrdude_version=7.1
qtbase_tarball=qt6-base_6.4.2+dfsg.orig.tar.xz
serialport_tarball=qtserialport-everywhere-src-6.4.2.tar.xz
avrdude_tarball=avrdude_7.1+dfsg.orig.tar.xz
declare -A sha256=(
  [$qtbase_tarball]=4f14b89a9463a540fd84a6718b8519a2297119b454ef547721015a9e9019ae9e
  [$serialport_tarball]=682626d3ae07074df0f707dab880f1eab1c133a04d5bed688a3ec63af305ae89
  [$avrdude_tarball]=91d454994f098f24a1c627036b4c9cec36ad639cda31875e652c104c0bd42906
)

for tarball in "$qtbase_tarball" "$serialport_tarball" "$avrdude_tarball"; do
  [[ -f $sources/$tarball ]] || die "missing source tarball $sources/$tarball"
  actual=$(sha256sum "$sources/$tarball" | cut -d' ' -f1)
  [[ $actual == "${sha256[$tarball]}" ]] ||
    die "wrong checksum for $sources/$tarball: SHA256 $actual, expected ${sha256[$tarball]}"
done

# Only what the program and its tests use: no OpenGL, D-Bus, Vulkan, SQL, network, printing,
# concurrent or XML. The dfsg tarball lacks wintab.h, hence no tablet events. The bundled FreeType is
# there for the offscreen platform plugin, which tests use.
qt_configure=(
  -release -nomake examples -nomake tests
  -no-opengl -no-dbus -no-feature-vulkan -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
  -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-harfbuzz -qt-freetype -no-fontconfig -no-icu
  -qt-host-path /usr
)
avrdude_configure=(-DCMAKE_BUILD_TYPE=Release -DHAVE_PARPORT=OFF -DHAVE_LINUXGPIO=OFF -DHAVE_LINUXSPI=OFF)
compiler_version=$(x86_64-w64-mingw32-g++-posix --version | head -n1)
compiler_version+=" $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
manifest=$root/packaging/windows/avrdude.exe.manifest

# A cache key: a short hash of everything given to it, files by their contents.
cache_key() {
  { printf '%s\n' "$@"; cat "$toolchain"; } | sha256sum | cut -c1-16
}

# Builds into a scratch folder beside the cache entry and renames it into place once complete, so that
# an interrupted build is never taken for a finished one. Qt's CMake files find their prefix relative to
# themselves; the few files of qmake and pkg-config that name it get the final one.
begin_cache_entry() {
  scratch=$1.partial-$$
  rm -rf "$1" "$1".partial-*
  mkdir -p "$scratch/prefix" "$scratch/work"
}

finish_cache_entry() {
  { grep -rlIZF "$scratch/prefix" "$scratch/prefix" || true; } | xargs -0r sed -i "s|$scratch/prefix|$1|g"
  date -u +%FT%TZ >"$scratch/prefix/COMPLETE"
  mv "$scratch/prefix" "$1"
  rm -rf "$scratch"
}

qt=$cache/qt-$qt_version-$(cache_key "$qt_version" "${sha256[$qtbase_tarball]}" "${sha256[$serialport_tarball]}" \
  "$compiler_version" "${qt_configure[*]}")
if [[ -f $qt/COMPLETE ]]; then
  echo "Reusing Qt $qt_version for Windows in $qt"
else
  echo "Building Qt $qt_version for Windows into $qt"
  begin_cache_entry "$qt"
  work=$scratch/work
  tar -xf "$sources/$qtbase_tarball" -C "$work"
  tar -xf "$sources/$serialport_tarball" -C "$work"
  mkdir "$work/qtbase-build"
  (
    cd "$work/qtbase-build"
    "../qtbase-everywhere-src-$qt_version/configure" -prefix "$scratch/prefix" "${qt_configure[@]}" -- \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  )
  cmake --build "$work/qtbase-build" --parallel "$jobs"
  cmake --install "$work/qtbase-build"
  "$scratch/prefix/bin/qt-cmake" -S "$work/qtserialport-everywhere-src-$qt_version" -B "$work/serialport-build" \
    -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$work/serialport-build" --parallel "$jobs"
  cmake --install "$work/serialport-build"
  finish_cache_entry "$qt"
fi

avrdude=$cache/avrdude-$avrdude_version-$(cache_key "$avrdude_version" "${sha256[$avrdude_tarball]}" \
  "$compiler_version" "${avrdude_configure[*]}" "$(cat "$manifest")")
if [[ -f $avrdude/COMPLETE ]]; then
  echo "Reusing avrdude $avrdude_version for Windows in $avrdude"
else
  echo "Building avrdude $avrdude_version for Windows into $avrdude"
  begin_cache_entry "$avrdude"
  work=$scratch/work
  mkdir "$work/src"
  tar -xf "$sources/$avrdude_tarball" -C "$work/src" --strip-components=1
  # avrdude's own resource script gets the manifest as resource 1 of type RT_MANIFEST (24), the one
  # Windows reads when it starts the program.
  printf '\n1 24 "%s"\n' "$manifest" >>"$work/src/src/windows.rc.in"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${avrdude_configure[@]}"
  cmake --build "$work/build" --parallel "$jobs"
  cp "$work/build/src/avrdude.exe" "$work/build/src/avrdude.conf" "$scratch/prefix/"
  finish_cache_entry "$avrdude"
fi

# The licences of everything the ZIP ships besides Tavrelle, taken from the very sources and packages
# it is built from, into folder $1.
gather_licenses() {
  local out=$1 qtbase=qtbase-everywhere-src-$qt_version dir file attribution
  mkdir -p "$out"
  tar -xOf "$sources/$qtbase_tarball" "$qtbase/LICENSES/LGPL-3.0-only.txt" >"$out/Qt-LGPL-3.0.txt"
  tar -xOf "$sources/$qtbase_tarball" "$qtbase/LICENSES/GPL-3.0-only.txt" >"$out/Qt-GPL-3.0.txt"
  tar -xOf "$sources/$avrdude_tarball" --wildcards --no-wildcards-match-slash '*/COPYING' >"$out/avrdude-GPL-2.0.txt"

  # Third-party code that Qt compiles into the libraries and plugins shipped, with the configure line
  # above. A folder too many costs a page; one too few would leave a licence out.
  local attributions=(
    src/3rdparty/{zlib,pcre2,libpng,harfbuzz-ng,freetype,double-conversion,md4c,tinycbor,easing}
    src/3rdparty/{sha1,sha3,md4,md5,rfc6234,blake2,icc}
    src/corelib/text src/corelib/tools src/gui/painting src/gui/text
  )
  local unpacked
  unpacked=$(mktemp -d)
  tar -xf "$sources/$qtbase_tarball" -C "$unpacked" "${attributions[@]/#/$qtbase/}"
  for dir in "${attributions[@]}"; do
    attribution=$unpacked/$qtbase/$dir/qt_attribution.json
    [[ -f $attribution ]] || die "no $dir/qt_attribution.json in $qtbase_tarball"
    printf '==== %s ====\n\n' "$dir"
    cat "$attribution"
    for file in $(sed -n 's/.*"LicenseFile" *: *"\([^"]*\)".*/\1/p' "$attribution" | sort -u); do
      [[ -f $unpacked/$qtbase/$dir/$file ]] || die "$dir/qt_attribution.json names a missing $file"
      printf '\n---- %s ----\n\n' "$(realpath -m --relative-to="$unpacked/$qtbase" "$unpacked/$qtbase/$dir/$file")"
      cat "$unpacked/$qtbase/$dir/$file"
    done
    # FreeType's licence file names the licence texts to choose from rather than holding them.
    if [[ $dir == src/3rdparty/freetype ]]; then
      printf '\n---- %s/docs/FTL.TXT ----\n\n' "$dir"
      cat "$unpacked/$qtbase/$dir/docs/FTL.TXT"
    fi
    printf '\n'
  done >"$out/Qt-third-party.txt"
  rm -rf "$unpacked"

  # The compiler's runtime libraries, with the copyright files of the Debian packages they come from.
  for file in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    file=$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name="$file")")
    dir=/usr/share/doc/$(dpkg -S "$file" | cut -d: -f1)
    [[ -f $dir/copyright ]] || die "no copyright file in $dir for $file"
    cp "$dir/copyright" "$out/$(basename "$dir")-copyright.txt"
  done
}

# A fresh configure each time: the cache paths in it depend on this machine's caches, and it takes seconds.
rm -rf "$build_dir"
gather_licenses "$build_dir/licenses"
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DTAVRELLE_PACKAGED=ON -DTAVRELLE_WERROR=ON -DBUILD_TESTING=OFF \
  -DTAVRELLE_AVRDUDE_DIR="$avrdude" -DTAVRELLE_THIRD_PARTY_LICENSES="$build_dir/licenses" "$@"
cmake --build "$build_dir" --parallel "$jobs"
(cd "$build_dir" && cpack -G ZIP)
rm -rf "$build_dir/_CPack_Packages"
zips=("$build_dir"/*.zip)
((${#zips[@]} == 1)) || die "expected one ZIP in $build_dir, found ${#zips[@]}"
echo "Built ${zips[0]}"
