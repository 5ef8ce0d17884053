#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs COMMAND where the programs of the given Debian architectures (arm64, armhf) run under qemu-user,
# without changing the machine: in a user namespace of its own, which maps user and group ids 0 to
# 65535 onto themselves (so files keep their owners, and the command is root as its caller was), with
# its own binfmt_misc, on which qemu-user's interpreters are registered. The machine's binfmt_misc never
# sees them; they go when the namespace's last process ends. The interpreters are opened when
# registered (flag F), so a chroot inside needs no qemu of its own.
# qemu-user comes from the backports of the machine's Debian release, since Debian 12's own (7.2) fails
# every fork of an emulated program: its package is fetched once, with apt's own lists and cache kept
# apart from the machine's, and the interpreters unpacked into
# ${XDG_CACHE_HOME:-$HOME/.cache}/tavrelle-qemu-user/RELEASE-backports/.
# Needs root, and a kernel whose user namespaces mount binfmt_misc (Linux 6.7 or later).
# Usage: foreign-arch.sh ARCH... -- COMMAND [ARGUMENTS...]
set -euo pipefail

die() {
  echo "foreign-arch.sh: $*" >&2
  exit 1
}

# The name of qemu-user's interpreter for a Debian architecture, and the bytes of the ELF header that
# tell that architecture's programs: the class (32 or 64 bits) and the machine, as qemu's binfmt files give them.
interpreter_for() {
  case $1 in
  arm64) name=aarch64 class=02 machine=b7 ;;
  armhf) name=arm class=01 machine=28 ;;
  *) die "no emulation known for $1" ;;
  esac
}

# Inside the namespace: the registrations, then the command.
if [[ ${1:-} == inside ]]; then
  shift
  qemu_dir=$1
  shift
  binfmt=/proc/sys/fs/binfmt_misc
  mount -t binfmt_misc binfmt_misc "$binfmt" ||
    die "this kernel's user namespaces have no binfmt_misc of their own (Linux 6.7 or later has them)"
  while [[ $1 != -- ]]; do
    interpreter_for "$1"
    interpreter=$qemu_dir/usr/libexec/qemu-binfmt/$name-binfmt-P
    # P: the program's own argv[0] reaches it, which qemu's -binfmt-P entry expects.
    printf ':qemu-%s:M::\\x7fELF\\x%s\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x%s\\x00:%s:%s:OPF' \
      "$name" "$class" "$machine" \
      '\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' "$interpreter" \
      >"$binfmt/register"
    shift
  done
  shift
  exec "$@"
fi

usage="usage: foreign-arch.sh ARCH... -- COMMAND [ARGUMENTS...]"
[[ " $* " == *" -- "* ]] || die "$usage"
[[ ${1:-} != -- ]] || die "$usage"
for arg in "$@"; do
  [[ $arg == -- ]] && break
  interpreter_for "$arg"
done
script=$(realpath "$0")

release=$(. /etc/os-release && echo "$VERSION_CODENAME")
suite=$release-backports
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrelle-qemu-user
qemu_dir=$cache/$suite
mkdir -p "$cache"
exec {cache_lock}>"$cache/.lock"
flock "$cache_lock"
if [[ ! -f $qemu_dir/COMPLETE ]]; then
  echo "Fetching qemu-user from $suite into $qemu_dir"
  rm -rf "$qemu_dir" "$qemu_dir.partial"
  apt_dir=$qemu_dir.partial/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  # The machine's own mirror of its release, for the backports beside it.
  mirror=$(apt-get indextargets --format '$(REPO_URI)' "Release: $release" 'Created-By: Packages' | head -n 1)
  [[ -n $mirror ]] || die "the machine's package sources hold no $release to take $suite from"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "deb [signed-by=$keyring] $mirror $suite main" >"$apt_dir/sources.list"
  apt_options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "Dir::Cache::Archives=$apt_dir/archives"
    -o Dir::State::status=/dev/null -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update >/dev/null
  (cd "$apt_dir" && apt-get "${apt_options[@]}" download qemu-user >/dev/null)
  deb=$(echo "$apt_dir"/qemu-user_*.deb)
  members=(./usr/share/doc/qemu-user/copyright)
  for name in aarch64 arm; do
    members+=("./usr/bin/qemu-$name" "./usr/libexec/qemu-binfmt/$name-binfmt-P")
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$qemu_dir.partial" "${members[@]}"
  dpkg-deb --field "$deb" Version >"$qemu_dir.partial/VERSION"
  rm -rf "$apt_dir"
  mv "$qemu_dir.partial" "$qemu_dir"
  : >"$qemu_dir/COMPLETE"
fi
exec {cache_lock}>&-

# unshare makes the namespace in its own process and waits on the pipe until this shell, in the
# machine's namespace, has written the maps, which only a process outside may write.
sync=$(mktemp -d)
trap 'rm -rf "$sync"' EXIT
mkfifo "$sync/mapped"
unshare --user --mount --propagation private -- \
  sh -c 'read -r _ <"$0" && exec "$@"' "$sync/mapped" "$script" inside "$qemu_dir" "$@" &
namespace_pid=$!
own=$(readlink /proc/self/ns/user)
while [[ $(readlink "/proc/$namespace_pid/ns/user" 2>/dev/null || echo gone) == "$own" ]]; do
  sleep 0.01
done
kill -0 "$namespace_pid" 2>/dev/null || die "unshare --user failed"
echo '0 0 65536' >"/proc/$namespace_pid/uid_map"
echo '0 0 65536' >"/proc/$namespace_pid/gid_map"
echo mapped >"$sync/mapped"
status=0
wait "$namespace_pid" || status=$?
exit "$status"
