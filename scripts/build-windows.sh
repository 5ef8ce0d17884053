#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows release on Debian 12: installs the missing Debian packages, cross-builds Qt and
# avrdude from the source tarballs in SOURCES (cached outside the checkout, keyed by what went into them),
# then Tavrelle, and leaves the release's three files in build-windows/: the portable ZIP, the installer
# (*-setup.exe) and the corresponding source (*-source.tar.xz), which rebuilds the other two byte for
# byte, with their SHA256SUMS.
# Usage: build-windows.sh SOURCES [extra cmake arguments for Tavrelle's configure preset windows...]
# TAVRELLE_JOBS sets the build's parallelism (default: every core).
# Signing (scripts/sign-windows.sh): TAVRELLE_SIGN_PKCS12 (the key and certificates), TAVRELLE_SIGN_PASSWORD
# (may be empty) and TAVRELLE_SIGN_TIMESTAMP (an RFC 3161 server) sign every program of the release and
# publish their detached signatures in build-windows/signatures/; TAVRELLE_ATTACH_SIGNATURES, a folder of
# such signatures, attaches them instead, so that a rebuild gives the signed release's bytes.
# TAVRELLE_RELEASE_URL is the address under which the release's files are published, for the winget and
# Scoop manifests in build-windows/manifests/.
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
# The CMake tree; build-windows/ holds only what is released.
build_dir=$root/build-windows-work
release_dir=$root/build-windows

# The tarballs and their versions are those that the pinned sums name: Debian's qtbase and avrdude
# (NAME_VERSION.orig.tar.xz) and Qt's own Qt Serial Port.
pinned_sums=$root/packaging/windows/third-party.sha256
declare -A sha256=()
qtbase_tarball= serialport_tarball= avrdude_tarball=
while read -r sum tarball; do
  [[ -z $sum || $sum == \#* ]] && continue
  sha256[$tarball]=$sum
  case $tarball in
  qt6-base_*.orig.tar.xz) qtbase_tarball=$tarball ;;
  qtserialport-everywhere-src-*.tar.xz) serialport_tarball=$tarball ;;
  avrdude_*.orig.tar.xz) avrdude_tarball=$tarball ;;
  *) die "$pinned_sums pins $tarball, which the build does not use" ;;
  esac
done <"$pinned_sums"
[[ -n $qtbase_tarball ]] || die "$pinned_sums pins no qt6-base_*.orig.tar.xz"
[[ -n $serialport_tarball ]] || die "$pinned_sums pins no qtserialport-everywhere-src-*.tar.xz"
[[ -n $avrdude_tarball ]] || die "$pinned_sums pins no avrdude_*.orig.tar.xz"
# Debian's versions (6.4.2+dfsg: repacked without the files that Debian leaves out) and upstream's.
qtbase_debian_version=${qtbase_tarball#qt6-base_} qtbase_debian_version=${qtbase_debian_version%.orig.tar.xz}
avrdude_debian_version=${avrdude_tarball#avrdude_} avrdude_debian_version=${avrdude_debian_version%.orig.tar.xz}
qt_version=${serialport_tarball#qtserialport-everywhere-src-} qt_version=${qt_version%.tar.xz}
avrdude_version=${avrdude_debian_version%%+*}
[[ ${qtbase_debian_version%%+*} == "$qt_version" ]] ||
  die "$pinned_sums pins qtbase $qtbase_debian_version beside Qt Serial Port $qt_version"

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
# What every project() of both builds includes: no build folder and no time in the binaries.
third_party_build=$root/cmake/windows-third-party-build.cmake
manifest=$root/packaging/windows/avrdude.exe.manifest
avrdude_patch=$root/packaging/windows/avrdude-manifest.patch

# What every entry's build runs besides the compiler: CMake and Ninja, and for Qt the host Qt's tools
# (moc, rcc, uic and the rest come from Debian's Qt, -qt-host-path /usr).
build_tools="$(cmake --version | head -n1) ninja $(ninja --version)"
host_qt=$(dpkg-query -W -f='${Package} ${Version}\n' qt6-base-dev-tools qt6-base-dev)

# A cache key: a short hash of everything given to it, files by their contents.
cache_key() {
  { printf '%s\n' "$@"; cat "$toolchain"; } | sha256sum | cut -c1-16
}

# An entry is built in a scratch folder of its own beside it and renamed into place once complete, so
# that an interrupted build is never taken for a finished one, and builds at once in other clones never
# touch each other's scratch. A build holds a lock on its scratch while it lives; a scratch whose lock is
# free belongs to a build that died and is removed. The cache's own lock makes "create and lock" and
# "sweep the unlocked" exclusive of each other, so a sweep never takes a scratch just made.
# Qt's CMake files find their prefix relative to themselves; the few files of qmake and pkg-config that
# name it get the final one.
mkdir -p "$cache"
own_scratches=()
remove_own_scratches() { ((${#own_scratches[@]} == 0)) || rm -rf "${own_scratches[@]}"; }
trap remove_own_scratches EXIT

begin_cache_entry() {
  local entry=$1 other
  exec {cache_lock}>"$cache/.lock"
  flock "$cache_lock"
  for other in "$entry".partial-*; do
    [[ -d $other ]] || continue
    if flock -n "$other/.lock" true 2>/dev/null; then
      echo "Removing $other, left by a build that died"
      rm -rf "$other"
    fi
  done
  # An entry without COMPLETE can only come from a build that did not rename complete entries into place.
  [[ -e $entry && ! -f $entry/COMPLETE ]] && rm -rf "$entry"
  scratch=$(mktemp -d "$entry.partial-XXXXXXXX")
  own_scratches+=("$scratch")
  : >"$scratch/.lock"
  exec {scratch_lock}<"$scratch/.lock"
  flock "$scratch_lock"
  exec {cache_lock}>&-
  mkdir -p "$scratch/prefix" "$scratch/work"
}

# Renames the finished prefix to the entry. rename(2) onto a folder that is there fails rather than
# nesting inside it: another build finished the same entry first, and its copy, built from the same
# inputs, is kept.
finish_cache_entry() {
  local entry=$1
  { grep -rlIZF "$scratch/prefix" "$scratch/prefix" || true; } | xargs -0r sed -i "s|$scratch/prefix|$entry|g"
  date -u +%FT%TZ >"$scratch/prefix/COMPLETE"
  if ! mv --no-target-directory "$scratch/prefix" "$entry" 2>/dev/null; then
    [[ -f $entry/COMPLETE ]] || die "could not rename $scratch/prefix to $entry"
    echo "Another build finished $entry first; using it"
  fi
  rm -rf "$scratch"
  exec {scratch_lock}<&-
}

# The steps that build each entry into $scratch/prefix; their text is part of the entry's key, so that
# a changed step builds the entry anew.
# An entry serves every commit, so it carries no time: SOURCE_DATE_EPOCH is 0 while it builds, whatever a
# caller set. CMake then writes no time into the gzip header of the MIME database that it packs into
# Qt6Core.dll at configure time, which it does otherwise.
build_qt() {
  local work=$scratch/work
  local -x SOURCE_DATE_EPOCH=0
  tar -xf "$sources/$qtbase_tarball" -C "$work"
  tar -xf "$sources/$serialport_tarball" -C "$work"
  mkdir "$work/qtbase-build"
  (
    cd "$work/qtbase-build"
    "../qtbase-everywhere-src-$qt_version/configure" -prefix "$scratch/prefix" "${qt_configure[@]}" -- \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_PROJECT_INCLUDE="$third_party_build" -DTAVRELLE_BUILD_ROOT="$scratch"
  )
  cmake --build "$work/qtbase-build" --parallel "$jobs"
  cmake --install "$work/qtbase-build"
  "$scratch/prefix/bin/qt-cmake" -S "$work/qtserialport-everywhere-src-$qt_version" -B "$work/serialport-build" \
    -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PROJECT_INCLUDE="$third_party_build" -DTAVRELLE_BUILD_ROOT="$scratch"
  cmake --build "$work/serialport-build" --parallel "$jobs"
  cmake --install "$work/serialport-build"
}
build_avrdude() {
  local work=$scratch/work
  local -x SOURCE_DATE_EPOCH=0
  mkdir "$work/src"
  tar -xf "$sources/$avrdude_tarball" -C "$work/src" --strip-components=1
  cp "$manifest" "$work/src/src/avrdude.exe.manifest"
  patch --quiet --directory="$work/src" -p1 <"$avrdude_patch"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${avrdude_configure[@]}" \
    -DCMAKE_PROJECT_INCLUDE="$third_party_build" -DTAVRELLE_BUILD_ROOT="$scratch"
  cmake --build "$work/build" --parallel "$jobs"
  cp "$work/build/src/avrdude.exe" "$work/build/src/avrdude.conf" "$scratch/prefix/"
}

# A run that uses an entry holds a shared lock on its COMPLETE file until it ends, and marks it used (the
# time of the entry's folder) once it holds it; an entry is removed only under an exclusive lock on that
# file. So an entry is never removed under a run that uses it, and neither needs the cache's own lock,
# which a build takes while it makes a scratch.
# Whether ENTRY is complete; if so, this run now holds it.
use_cache_entry() {
  local entry=$1 lock
  [[ -f $entry/COMPLETE ]] || return 1
  exec {lock}<"$entry/COMPLETE" || return 1
  flock -s "$lock"
  # Removed while this run waited for the lock.
  if [[ ! -f $entry/COMPLETE ]]; then
    exec {lock}<&-
    return 1
  fi
  touch "$entry"
}

# Entries of other keys pile up as the tools and the steps change: a complete entry that no run has used
# for this many days is removed, its COMPLETE file first, so that no run starts using what is left.
unused_days=30
remove_unused_entries() {
  local entry lock
  while IFS= read -r -d '' entry; do
    [[ -f $entry/COMPLETE ]] || continue
    exec {lock}<"$entry/COMPLETE" || continue
    # Under the lock, whether the entry is still complete and unused: a run may have taken it meanwhile.
    if flock -n -x "$lock" && [[ -f $entry/COMPLETE && -n $(find "$entry" -maxdepth 0 -mtime +"$unused_days") ]]; then
      echo "Removing $entry, unused for more than $unused_days days"
      rm -f "$entry/COMPLETE"
      rm -rf "$entry"
    fi
    exec {lock}<&-
  done < <(find "$cache" -mindepth 1 -maxdepth 1 -type d \( -name 'qt-*' -o -name 'avrdude-*' \) \
    ! -name '*.partial-*' -mtime +"$unused_days" -print0)
}
remove_unused_entries

# Builds the cache entry ENTRY with the steps STEPS (a function) unless it is there, complete.
cached_build() {
  local what=$1 entry=$2 steps=$3
  if use_cache_entry "$entry"; then
    echo "Reusing $what for Windows in $entry"
  else
    echo "Building $what for Windows into $entry"
    begin_cache_entry "$entry"
    "$steps"
    finish_cache_entry "$entry"
    use_cache_entry "$entry" || die "$entry went as soon as it was made"
  fi
}

qt=$cache/qt-$qt_version-$(cache_key "$qt_version" "${sha256[$qtbase_tarball]}" "${sha256[$serialport_tarball]}" \
  "$compiler_version" "$build_tools" "$host_qt" "${qt_configure[*]}" "$(cat "$third_party_build")" \
  "$(declare -f build_qt)")
cached_build "Qt $qt_version" "$qt" build_qt

avrdude=$cache/avrdude-$avrdude_version-$(cache_key "$avrdude_version" "${sha256[$avrdude_tarball]}" \
  "$compiler_version" "$build_tools" "${avrdude_configure[*]}" "$(cat "$third_party_build")" "$(cat "$manifest")" \
  "$(cat "$avrdude_patch")" "$(declare -f build_avrdude)")
cached_build "avrdude $avrdude_version" "$avrdude" build_avrdude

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

# The time that the binaries carry in their headers (binutils stamps each PE file that it writes or strips):
# the built commit's, so that the ZIP and the installer ship the same bytes and a rebuild from the
# source archive, which records it, gives them again.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$("$root/scripts/tree.sh" epoch "$root") || die "set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

# Signing: with a key, every program of ours is signed as it is staged, the uninstaller as makensis
# makes it, and the installer once made; their detached signatures go beside the release. With the
# signatures of a signed release, the same steps attach them instead of signing.
unset TAVRELLE_SIGNATURES
signatures=$build_dir/signatures
attach_from=
if [[ -n ${TAVRELLE_ATTACH_SIGNATURES:-} ]]; then
  [[ -z ${TAVRELLE_SIGN_PKCS12:-}${TAVRELLE_SIGN_TIMESTAMP:-} ]] ||
    die "TAVRELLE_ATTACH_SIGNATURES attaches published signatures: set no TAVRELLE_SIGN_PKCS12 or TAVRELLE_SIGN_TIMESTAMP with it"
  [[ -d $TAVRELLE_ATTACH_SIGNATURES ]] || die "no folder of signatures $TAVRELLE_ATTACH_SIGNATURES"
  attach_from=$(cd "$TAVRELLE_ATTACH_SIGNATURES" && pwd)
  echo "Attaching the signatures in $attach_from"
elif [[ -n ${TAVRELLE_SIGN_PKCS12:-}${TAVRELLE_SIGN_TIMESTAMP:-} ]]; then
  [[ -f ${TAVRELLE_SIGN_PKCS12:-} ]] || die "TAVRELLE_SIGN_PKCS12 names no PKCS#12 file: '${TAVRELLE_SIGN_PKCS12:-}'"
  [[ -n ${TAVRELLE_SIGN_TIMESTAMP:-} ]] || die "TAVRELLE_SIGN_TIMESTAMP names no time-stamp server"
  TAVRELLE_SIGN_PKCS12=$(realpath "$TAVRELLE_SIGN_PKCS12")
  export TAVRELLE_SIGN_PKCS12
  echo "Signing with $TAVRELLE_SIGN_PKCS12 and time stamps from $TAVRELLE_SIGN_TIMESTAMP"
else
  echo "Not signing: TAVRELLE_SIGN_PKCS12 and TAVRELLE_SIGN_TIMESTAMP are not set, so the release is unsigned"
fi
release_url=${TAVRELLE_RELEASE_URL:-https://releases.invalid/tavrelle}
[[ -n ${TAVRELLE_RELEASE_URL:-} ]] ||
  echo "TAVRELLE_RELEASE_URL is not set: the manifests name $release_url, which is no download address"

# The configure preset windows (CMakePresets.json) takes the cached Qt and avrdude from the environment;
# printed, so that an IDE can be given the same.
export TAVRELLE_WINDOWS_QT=$qt TAVRELLE_WINDOWS_AVRDUDE=$avrdude
echo "TAVRELLE_WINDOWS_QT=$TAVRELLE_WINDOWS_QT"
echo "TAVRELLE_WINDOWS_AVRDUDE=$TAVRELLE_WINDOWS_AVRDUDE"
# A fresh configure each time: the cache paths in it depend on this machine's caches, and it takes seconds.
# The preset's build folder is $build_dir, and it finds the licences in $build_dir/licenses.
rm -rf "$build_dir"
gather_licenses "$build_dir/licenses"
if [[ -n $attach_from || -n ${TAVRELLE_SIGN_PKCS12:-} ]]; then
  mkdir -p "$signatures"
  [[ -z $attach_from ]] || cp "$attach_from"/*.sig "$signatures/"
  export TAVRELLE_SIGNATURES=$signatures
fi
(cd "$root" && cmake --preset windows "$@" && cmake --build --preset windows --parallel "$jobs")
# The ZIP and the installer (cmake/windows-release.cmake), made from one staged installation each.
(cd "$build_dir" && cpack)
rm -rf "$release_dir"
mkdir -p "$release_dir"
zips=("$build_dir"/*.zip)
installers=("$build_dir"/*-setup.exe)
((${#zips[@]} == 1)) || die "expected one ZIP in $build_dir, found ${#zips[@]}"
((${#installers[@]} == 1)) || die "expected one installer in $build_dir, found ${#installers[@]}"
mv "${zips[0]}" "${installers[0]}" "$release_dir/"
zip=$release_dir/$(basename "${zips[0]}")
installer=$release_dir/$(basename "${installers[0]}")
"$root/scripts/sign-windows.sh" "$installer" "$(basename "$installer")" \
  "$(sed -n 's/^CMAKE_PROJECT_HOMEPAGE_URL:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"

# The corresponding source: the three tarballs as given, Tavrelle's tree as built (the files that git
# tracks or would track, in the state they were built in; outside a checkout every file but the build
# folders), with the patch and the manifest it applies to avrdude and the configure lines in this script.
make_source_archive() {
  local archive=$1 name tree stage commit
  name=$(basename "$archive" .tar.xz)
  tree=$(basename "$zip" -win64.zip)
  stage=$(mktemp -d)
  own_scratches+=("$stage")
  mkdir -p "$stage/$name/third-party" "$stage/$name/$tree"
  cp "$sources/$qtbase_tarball" "$sources/$serialport_tarball" "$sources/$avrdude_tarball" "$stage/$name/third-party/"
  commit=$("$root/scripts/tree.sh" commit "$root")
  "$root/scripts/tree.sh" copy "$root" "$stage/$name/$tree"
  echo "$commit" >"$stage/$name/$tree/SOURCE-COMMIT"
  echo "$SOURCE_DATE_EPOCH" >"$stage/$name/$tree/SOURCE-DATE-EPOCH"
  (cd "$stage/$name/third-party" && sha256sum "$qtbase_tarball" "$serialport_tarball" "$avrdude_tarball") \
    >"$stage/$name/third-party/SHA256SUMS"
  cat >"$stage/$name/README.txt" <<README
The corresponding source of Tavrelle's Windows release $(basename "$zip") and of its installer:
everything these binaries were built from.

$tree/       Tavrelle's own tree at commit $commit
third-party/  the source tarballs of the Qt and avrdude that the release ships, unchanged:
  $qtbase_tarball       Qt $qt_version qtbase (Debian 12's qt6-base $qtbase_debian_version)
  $serialport_tarball   Qt Serial Port $qt_version
  $avrdude_tarball      avrdude $avrdude_version (Debian 12's avrdude $avrdude_debian_version)
  SHA256SUMS

The only change made to third-party code is avrdude's application manifest:
$tree/packaging/windows/avrdude-manifest.patch applied to avrdude, and
$tree/packaging/windows/avrdude.exe.manifest, the file it links in. How Qt and avrdude are
configured and built is $tree/scripts/build-windows.sh; its documentation is
$tree/docs/packaging.md.

To rebuild the release on Debian 12 (amd64) with mingw-w64:

  cd $tree && scripts/build-windows.sh ../third-party

Licences of what the release ships:
  Tavrelle      GNU GPL, version 3 or later (GPL-3.0-or-later): $tree/LICENSE
  avrdude $avrdude_version   GNU GPL, version 2 or later (GPL-2.0-or-later): COPYING in its tarball
  Qt $qt_version      GNU LGPL, version 3 (LGPL-3.0-only), LICENSES/ in the qtbase tarball; the third-party
                code that Qt compiles in is under the licences that its qt_attribution.json files name
  the mingw-w64 runtime, which the binaries link (Debian 12's packages gcc-mingw-w64-x86-64-posix-runtime
  and mingw-w64-x86-64-dev, not rebuilt here): libstdc++-6.dll and libgcc_s_seh-1.dll under the GNU GPL,
  version 3 or later, with the GCC Runtime Library Exception 3.1; libwinpthread-1.dll (winpthreads)
  under the MIT (Expat) and BSD-3-Clause licences; mingw-w64's start-up code in every .exe under the
  ZPL 2.1. The release's licenses\\ folder holds their texts and those packages' copyright files.
README
  # The same bytes from every build of the commit: its time on every entry, the entries in the order of
  # their names, no owner, modes that do not follow the umask, and no pax header that holds a time or the
  # process id. xz splits its input into the same blocks with any number of threads from two on (one
  # thread writes one block), and a fast level will do: the tarballs inside are compressed already.
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode=u+rw,go=rX \
    --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    -C "$stage" -cf - "$name" | xz --threads=2 -3 >"$archive"
  rm -rf "$stage"
}
make_source_archive "${zip%.zip}-source.tar.xz"

[[ -z ${TAVRELLE_SIGNATURES:-} ]] || cp -r "$signatures" "$release_dir/signatures"
cmake -DBUILD_DIR="$build_dir" -DRELEASE_DIR="$release_dir" -DRELEASE_URL="$release_url" \
  -P "$root/cmake/windows-manifests.cmake"

mapfile -t released < <(find "$release_dir" -mindepth 1 -maxdepth 1 -type f | sort)
((${#released[@]} == 3)) || die "expected three files in $release_dir, found ${#released[@]}"
# The sums that a download is checked against (sha256sum -c SHA256SUMS), of the files by their names alone.
(cd "$release_dir" && sha256sum -- "${zip##*/}" "${installers[0]##*/}" "$(basename "${zip%.zip}")-source.tar.xz") \
  >"$release_dir/SHA256SUMS"
printf 'Built %s\n' "${released[@]}" "$release_dir/SHA256SUMS"
