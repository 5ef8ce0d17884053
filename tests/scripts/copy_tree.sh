# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the tests that run the README's commands in a copy of the tree, so that the checkout's
# own build folders are left alone.

# Makes COPY the tree in SOURCE as it is now, over the build folder KEPT of an earlier copy: with their
# time stamps kept, only the files that changed are built again.
# Usage: copy_tree SOURCE COPY KEPT
copy_tree() {
  mkdir -p "$2"
  find "$2" -mindepth 1 -maxdepth 1 ! -name "$3" -exec rm -rf {} +
  tar -C "$1" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$2" -xpf -
}
