#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a Debian root with mmdebstrap and runs a command in it, without changing the machine's own
# mounts: the way the project tries its commands on another Debian release (and architecture) than the
# machine's own.
#
# Usage: debian-root.sh run SUITE ARCH [OPTIONS] -- COMMAND [ARGUMENTS...]
#        debian-root.sh make SUITE ARCH [OPTIONS]       (makes the root if it is missing, prints its folder)
# SUITE is a Debian release's name (bookworm, trixie), ARCH a Debian architecture: the machine's
# (amd64), or arm64 or armhf, whose programs run under qemu-user (scripts/foreign-arch.sh).
# Options:
#   --lists FILE...     package lists (one package a line, '#' starts a comment line) installed into the
#                       root besides Debian's "important" packages, as scripts/install-packages.sh takes them
#   --add-arch ARCH     a further dpkg architecture inside the root (amd64 with arm64, for a cross-build);
#                       may be given more than once
#   --host-network      the run shares the machine's network; otherwise it has a loopback of its own only
#
# A root is made once and cached in ${XDG_CACHE_HOME:-$HOME/.cache}/tavrelle-roots/, keyed by everything that
# went into it (the suite, the architectures, the lists' packages, mmdebstrap's version and this script), and
# it is never changed afterwards. A run sees it through an overlay whose changes are thrown away when the
# run ends, so every run starts from the root as it was made. The run has mount, process, IPC, host-name and
# network namespaces of its own: a fresh /proc and /sys, a /dev of its own with the machine's null, zero,
# full, random, urandom, tty and fuse devices and a pseudo-terminal instance of its own, and the checkout
# that holds this script bind-mounted at its own path. The command starts in the folder where
# debian-root.sh was called when that lies in the checkout, in / otherwise, as root, with a clean
# environment (CI, TERM and the TAVRELLE_ variables pass, and TAVRELLE_DEBIAN_ROOT names the root as
# SUITE-ARCH). Its exit status and standard output are the
# run's: what this script says goes to standard error.
# Needs root (sudo is used otherwise).
set -euo pipefail
script=$(realpath "$0")
root=$(cd "$(dirname "$script")/.." && pwd)

die() {
  echo "debian-root.sh: $*" >&2
  exit 1
}

# The steps that a run takes inside its namespaces (called as "debian-root.sh enter ..." by the run
# below, which holds the cached root): the overlay, the mounts of the root, and the command.
enter() {
  local lower=$1 run=$2 checkout=$3 start=$4 network=$5
  shift 5
  local merged=$run/merged
  mkdir -p "$run/upper" "$run/work" "$merged"
  local options="lowerdir=$lower,upperdir=$run/upper,workdir=$run/work"
  # In a user namespace of its own (scripts/foreign-arch.sh), the overlay keeps what it marks in the
  # upper layer (a folder that hides the lower one, say, as dpkg makes) in user.* attributes: trusted.*
  # ones are the machine's root's alone, and without them dpkg's renames fail.
  [[ $(readlink /proc/self/ns/user) == "$(readlink /proc/1/ns/user 2>/dev/null)" ]] || options+=,userxattr
  if ! mount -t overlay overlay -o "$options" "$merged" 2>/dev/null; then
    # No overlay here (a file system that it cannot stack on): a copy of the root serves the same.
    cp -a --reflink=auto "$lower/." "$merged/"
  fi
  # The root is a mount point of its own, as / is on a real system: mount(MS_PRIVATE) on / in the root,
  # which the tests' mount helper does, fails with EINVAL otherwise.
  mount --bind "$merged" "$merged"
  mount -t proc proc "$merged/proc"
  mount -t sysfs -o ro sysfs "$merged/sys"
  mount -t tmpfs -o mode=0755,nosuid tmpfs "$merged/dev"
  local node
  for node in null zero full random urandom tty fuse; do
    [[ -e /dev/$node ]] || continue
    : >"$merged/dev/$node"
    mount --bind "/dev/$node" "$merged/dev/$node"
  done
  mkdir "$merged/dev/pts" "$merged/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$merged/dev/pts"
  ln -s pts/ptmx "$merged/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$merged/dev/shm"
  ln -s /proc/self/fd "$merged/dev/fd"
  ln -s /proc/self/fd/0 "$merged/dev/stdin"
  ln -s /proc/self/fd/1 "$merged/dev/stdout"
  ln -s /proc/self/fd/2 "$merged/dev/stderr"
  mkdir -p "$merged$checkout"
  mount --bind "$checkout" "$merged$checkout"
  if [[ $network == host ]]; then
    cp -L /etc/resolv.conf "$merged/etc/resolv.conf"
  else
    ip link set lo up
  fi
  local environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
  local name
  for name in CI TERM ${!TAVRELLE_*}; do
    [[ -z ${!name+set} ]] || environment+=("$name=${!name}")
  done
  # Not exec'd: this shell is the first process of the run's process namespace, and reaps what the
  # command leaves; when it ends, the kernel ends every process that is left.
  local status=0
  chroot "$merged" /usr/bin/env -i "${environment[@]}" sh -c 'cd "$1" && shift && exec "$@"' - "$start" "$@" ||
    status=$?
  return "$status"
}

if [[ ${1:-} == enter ]]; then
  shift
  enter "$@"
  exit
fi

arguments=("$@")
usage="usage: debian-root.sh run|make SUITE ARCH [--lists FILE...] [--add-arch ARCH] [--host-network] [-- COMMAND...]"
(($# >= 3)) || die "$usage"
action=$1 suite=$2 arch=$3
shift 3
[[ $action == run || $action == make ]] || die "$usage"
lists=()
add_archs=()
network=private
command=()
while (($#)); do
  case $1 in
  --lists)
    shift
    while (($#)) && [[ $1 != --* ]]; do
      [[ -f $1 ]] || die "no package list $1"
      lists+=("$(realpath "$1")")
      shift
    done
    ;;
  --add-arch)
    (($# >= 2)) || die "$usage"
    add_archs+=("$2")
    shift 2
    ;;
  --host-network)
    network=host
    shift
    ;;
  --)
    shift
    command=("$@")
    break
    ;;
  *) die "$usage" ;;
  esac
done
[[ $action == make || ${#command[@]} -gt 0 ]] || die "run needs a command after --"

if ((EUID != 0)); then
  exec sudo --preserve-env=XDG_CACHE_HOME,CI,TERM "$script" "${arguments[@]}"
fi

"$root/scripts/install-packages.sh" "$root/scripts/debian-packages-root.txt" >&2

# The packages of the lists, one a line, sorted, without comments.
packages=$(for list in ${lists[@]+"${lists[@]}"}; do
  sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$list"
done | sort -u)

# Running the root's programs: the machine's own architecture runs them as they are; arm64 and armhf
# (the root's, or one added to it) run under qemu-user, through scripts/foreign-arch.sh, which makes
# and enters the root in a user namespace with a binfmt_misc of its own. mmdebstrap's own check for
# emulation looks at the machine's binfmt_misc, which that leaves alone, so it is skipped.
host_arch=$(dpkg --print-architecture)
emulator=()
emulated_make=()
emulation_setup() {
  local foreign=() other
  for other in "$arch" ${add_archs[@]+"${add_archs[@]}"}; do
    case $other in
    "$host_arch") ;;
    arm64 | armhf) foreign+=("$other") ;;
    *) die "no way yet to run $other programs on $host_arch" ;;
    esac
  done
  if ((${#foreign[@]})); then
    # The run's /sys belongs to its network namespace, which the user namespace must own.
    [[ $network != host ]] || die "--host-network: a run that emulates $(IFS=' '; echo "${foreign[*]}") has a network of its own"
    emulator=("$root/scripts/foreign-arch.sh" "${foreign[@]}" --)
    emulated_make=(--skip=check/qemu)
  fi
}
emulation_setup

cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrelle-roots
key=$({
  printf '%s\n' "$suite" "$arch" "${add_archs[@]}" "$packages" "$(mmdebstrap --version)"
  cat "$script"
} | sha256sum | cut -c1-16)
entry=$cache/$suite-$arch-$key
mkdir -p "$cache/runs"

# An entry is made in a scratch folder beside it (entry.partial-XXXXXXXX), which its maker holds a lock
# on, and renamed into place once its COMPLETE file is written: so a run never sees half a root, and two
# makers at once never share a scratch. A scratch whose lock is free was left by a maker that died, and
# goes; the cache's own lock keeps that sweep, the making of a scratch and its renaming apart. A run holds a shared
# lock on its entry's COMPLETE file while it lasts, and an entry unused for 30 days is removed under an
# exclusive one, so no entry goes while a run uses it.
exec {cache_lock}>"$cache/.lock"
flock "$cache_lock"
for other in "$cache"/*.partial-* "$cache"/runs/*; do
  [[ -d $other ]] || continue
  if flock -n "$other/.lock" true 2>/dev/null; then
    echo "Removing $other, left by a run that died" >&2
    rm -rf "$other"
  fi
done
while IFS= read -r -d '' old; do
  [[ $old == "$entry" ]] && continue
  exec {old_lock}<"$old/COMPLETE" || continue
  if flock -n -x "$old_lock" && [[ -f $old/COMPLETE ]]; then
    echo "Removing $old, unused for more than 30 days" >&2
    rm -f "$old/COMPLETE"
    rm -rf "$old"
  fi
  exec {old_lock}<&-
done < <(find "$cache" -mindepth 2 -maxdepth 2 -name COMPLETE -mtime +30 -printf '%h\0')
# Makes a folder of the cache from the template $2, locked by this run for as long as it lives, and
# names it in the variable $1.
locked_folder() {
  local -n folder=$1
  local held
  folder=$(mktemp -d "$2")
  : >"$folder/.lock"
  exec {held}<"$folder/.lock"
  flock "$held"
}
scratch= run=
trap 'rm -rf ${scratch:+"$scratch"} ${run:+"$run"}' EXIT
if [[ ! -f $entry/COMPLETE ]]; then
  rm -rf "$entry"
  locked_folder scratch "$entry.partial-XXXXXXXX"
fi
[[ $action == make ]] || locked_folder run "$cache/runs/run-XXXXXXXX"
exec {cache_lock}>&-

if [[ -n $scratch ]]; then
  echo "Making a Debian $suite $arch root in $entry" >&2
  archs=$(IFS=,; echo "$arch${add_archs[*]+,${add_archs[*]}}")
  # mmdebstrap mounts /proc and /dev into the root as it installs: in a mount namespace of its own.
  include=()
  [[ -z $packages ]] || include=(--include="$(paste -sd, <<<"$packages")")
  ${emulator[@]+"${emulator[@]}"} unshare --mount --propagation private -- mmdebstrap --variant=important \
    --architectures="$archs" ${emulated_make[@]+"${emulated_make[@]}"} \
    ${include[@]+"${include[@]}"} --aptopt='APT::Install-Recommends "false"' "$suite" "$scratch/root"
  date -u +%FT%TZ >"$scratch/COMPLETE"
  exec {cache_lock}>"$cache/.lock"
  flock "$cache_lock"
  if mv --no-target-directory "$scratch" "$entry" 2>/dev/null; then
    scratch=
  else
    [[ -f $entry/COMPLETE ]] || die "could not rename $scratch to $entry"
    echo "Another run made $entry first; using it" >&2
  fi
  exec {cache_lock}>&-
fi
exec {entry_lock}<"$entry/COMPLETE"
flock -s "$entry_lock"
[[ -f $entry/COMPLETE ]] || die "$entry was removed"
touch "$entry/COMPLETE"

if [[ $action == make ]]; then
  echo "$entry/root"
  exit 0
fi

start=/
case $PWD/ in "$root"/*) start=$PWD ;; esac
namespaces=(--mount --pid --fork --ipc --uts)
[[ $network == host ]] || namespaces+=(--net)
status=0
# The run knows that it is one, and of which root: a test that takes what the machine built into
# another root has nothing to take there.
export TAVRELLE_DEBIAN_ROOT=$suite-$arch
${emulator[@]+"${emulator[@]}"} unshare "${namespaces[@]}" --propagation private -- \
  "$script" enter "$entry/root" "$run" "$root" "$start" "$network" "${command[@]}" || status=$?
exit "$status"
