#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Signs one Windows program of the release in place (Authenticode, SHA-256, with an RFC 3161 time stamp),
# or attaches the detached signature published for it. scripts/build-windows.sh runs it on the staged
# programs, on the installer, and through makensis on the uninstaller before it is packed.
# Usage: sign-windows.sh FILE NAME HOMEPAGE
# NAME is the program's file name in the release; its detached signature is $TAVRELLE_SIGNATURES/NAME.sig.
# HOMEPAGE is the project's address, which the signature names as the program's.
# - TAVRELLE_SIGNATURES unset: the release is not signed, and nothing is done.
# - NAME.sig there: it is attached (a rebuild of a signed release, and each later staging of one build, so
#   that the ZIP and the installer carry the same bytes). A signature made for other bytes is refused; with
#   TAVRELLE_SIGN_CAFILE (trusted roots, PEM) so is one whose certificate or time stamp those roots do not
#   vouch for.
# - Otherwise the file is signed with the key and certificates of the PKCS#12 file TAVRELLE_SIGN_PKCS12
#   (its password in TAVRELLE_SIGN_PASSWORD, which may be empty), time-stamped by TAVRELLE_SIGN_TIMESTAMP,
#   and its signature is written to NAME.sig.
set -euo pipefail

die() {
  echo "sign-windows.sh: $*" >&2
  exit 1
}
(($# == 3)) || die "usage: sign-windows.sh FILE NAME HOMEPAGE"
file=$1
name=$2
homepage=$3
[[ -n ${TAVRELLE_SIGNATURES:-} ]] || exit 0
[[ -f $file ]] || die "no file $file"
signature=$TAVRELLE_SIGNATURES/$name.sig
signed=$(mktemp "$file.signed-XXXXXXXX")
trap 'rm -f "$signed"' EXIT

if [[ -f $signature ]]; then
  # attach-signature verifies what it made, the certificate chain too (against the system's roots when it
  # is given none), and fails on either; the digests it prints tell whether the signature fits the bytes.
  trust=()
  [[ -n ${TAVRELLE_SIGN_CAFILE:-} ]] && trust=(-CAfile "$TAVRELLE_SIGN_CAFILE" -TSA-CAfile "$TAVRELLE_SIGN_CAFILE")
  rm -f "$signed"
  status=0
  log=$(osslsigncode attach-signature "${trust[@]}" -sigin "$signature" -in "$file" -out "$signed" 2>&1) || status=$?
  signed_digest=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$log")
  actual_digest=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$log")
  [[ -f $signed && -n $signed_digest && $signed_digest == "$actual_digest" ]] ||
    die "the signature $signature was made for other bytes than $file's"
  ((status == 0 || ${#trust[@]} == 0)) ||
    die "the signature $signature on $name is not trusted by $TAVRELLE_SIGN_CAFILE: $(grep -iE 'error|fail' <<<"$log" | head -n 3)"
  echo "Attached $signature to $name"
else
  [[ -n ${TAVRELLE_SIGN_PKCS12:-} && -n ${TAVRELLE_SIGN_TIMESTAMP:-} ]] ||
    die "no signature $signature to attach and no key to sign $name with"
  # The password goes through a pipe, not the command line, which other users can read.
  password=()
  [[ -n ${TAVRELLE_SIGN_PASSWORD:-} ]] && password=(-readpass /dev/stdin)
  rm -f "$signed"
  log=$(printf '%s' "${TAVRELLE_SIGN_PASSWORD:-}" |
    osslsigncode sign -pkcs12 "$TAVRELLE_SIGN_PKCS12" "${password[@]}" -h sha256 -n Tavrelle -i "$homepage" \
      -ts "$TAVRELLE_SIGN_TIMESTAMP" -in "$file" -out "$signed" 2>&1) ||
    die "signing $name failed: $log"
  mkdir -p "$TAVRELLE_SIGNATURES"
  osslsigncode extract-signature -in "$signed" -out "$signature" >/dev/null ||
    die "could not extract the signature of $name"
  echo "Signed $name"
fi
chmod --reference="$file" "$signed"
touch -r "$file" "$signed"
mv -f "$signed" "$file"
