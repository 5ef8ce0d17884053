#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The release signed as a maintainer signs it, with a throw-away certificate authority, a code-signing
# certificate that it issues (in a PKCS#12 file with a password) and a time-stamp server on 127.0.0.1
# (timestamp_server.py): osslsigncode accepts every program of ours in the ZIP and the installer
# against that authority, each with SHA-256 and its time stamp, and refuses each once a byte of it is
# flipped; the manifests carry the signed files' sums; the installer, under Wine, installs the signed
# programs and a signed uninstaller, and they flash the simulated board (windows_signed_install_test).
# Then, with the key and the server gone, a rebuild of the same tree in another folder given the
# published detached signatures gives the same release, byte for byte.
# Usage: signing_test.sh ROOT SIGNED_INSTALL_TEST SCHEMAS VERSION
#        (run in a scratch folder on an X server; exits 77 where no release was built)
set -euo pipefail
root=$1
installed_test=$2
schemas=${TAVRELLE_MANIFEST_SCHEMAS:-$3}
version=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

archives=("$root"/build-windows/*-source.tar.xz)
if [[ ! -f ${archives[0]} || ! -f $root/build-windows-work/CMakeCache.txt ]]; then
  echo "No release in $root/build-windows: run scripts/build-windows.sh first." >&2
  exit 77
fi
name=tavrelle-$version-win64
# Only what each build below is given.
unset TAVRELLE_SIGN_PKCS12 TAVRELLE_SIGN_PASSWORD TAVRELLE_SIGN_TIMESTAMP TAVRELLE_SIGN_CAFILE \
  TAVRELLE_ATTACH_SIGNATURES TAVRELLE_RELEASE_URL
work=$PWD/signing
rm -rf "$work"
mkdir -p "$work"
# The tarballs, from the release's own source archive.
tar -xJf "${archives[0]}" -C "$work" --wildcards '*/third-party/*'
sources=$(echo "$work"/*/third-party)

# The certificate authority, the signer's certificate (code signing) and the time-stamp authority's
# (time stamping, as RFC 3161 asks, critical), valid for a day.
pki=$work/pki
mkdir "$pki"
(
  cd "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 1 -subj "/CN=Tavrelle test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  issue() {
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -extfile "$1.ext" \
      -out "$1.crt" 2>/dev/null
  }
  issue signer "Tavrelle test signer" codeSigning
  issue tsa "Tavrelle test time stamps" critical,timeStamping
  openssl pkcs12 -export -inkey signer.key -in signer.crt -certfile ca.crt -passout pass:not-a-secret -out signer.p12
  echo 01 >tsaserial
  cat >ts.cnf <<'CONFIG'
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = ./tsaserial
crypto_device = builtin
signer_cert = ./tsa.crt
certs = ./ca.crt
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONFIG
)

# The server ends with this script (its standard input closes) or after the test's time.
coproc server { exec /usr/bin/python3 "$here/timestamp_server.py" "$pki/ts.cnf" 1200 2>"$work/timestamp-server.log"; }
server_pid=$server_PID
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
read -r -t 30 port <&"${server[0]}" || fail "the time-stamp server did not start: $(cat "$work/timestamp-server.log")"

# Clones: the files of the checkout as git sees them, with its commit's time.
SOURCE_DATE_EPOCH=$("$root/scripts/tree.sh" epoch "$root")
export SOURCE_DATE_EPOCH
clone() { "$root/scripts/tree.sh" copy "$root" "$1"; }

build() {
  local tree=$1 log=$2
  shift 2
  if ! (cd "$tree" && env "$@" TAVRELLE_RELEASE_URL=https://releases.invalid/test scripts/build-windows.sh "$sources") \
    >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "scripts/build-windows.sh failed in $tree"
  fi
}

signed=$work/signed
clone "$signed"
# A key without a time-stamp server, or a server without a key, stops the build before it builds, rather
# than leaving a release unsigned or signed without a time stamp.
for half in "TAVRELLE_SIGN_PKCS12=$pki/signer.p12" "TAVRELLE_SIGN_TIMESTAMP=http://127.0.0.1:$port/"; do
  if (cd "$signed" && env "$half" scripts/build-windows.sh "$sources") >"$work/half.log" 2>&1; then
    fail "the build went on with only $half"
  fi
  grep -qE 'names no (time-stamp server|PKCS#12 file)' "$work/half.log" || fail "with only $half: $(tail -n 3 "$work/half.log")"
  [[ ! -e $signed/build-windows ]] || fail "with only $half the build left a release"
done
build "$signed" "$work/signed.log" TAVRELLE_SIGN_PKCS12="$pki/signer.p12" TAVRELLE_SIGN_PASSWORD=not-a-secret \
  TAVRELLE_SIGN_TIMESTAMP="http://127.0.0.1:$port/" TAVRELLE_SIGN_CAFILE="$pki/ca.crt"
grep -q '^Signing with ' "$work/signed.log" || fail "the build did not say that it signs"
release=$signed/build-windows

verify() {
  osslsigncode verify -CAfile "$pki/ca.crt" -TSA-CAfile "$pki/ca.crt" -in "$1" 2>&1
}
unzip -q "$release/$name.zip" -d "$work/zip"
programs=("$work/zip/$name/tavrelle.exe" "$work/zip/$name/tavrelle-console.exe" "$work/zip/$name/avrdude/avrdude.exe"
  "$release/$name-setup.exe")
for program in "${programs[@]}"; do
  label=${program#"$work/"}
  log=$(verify "$program") || fail "osslsigncode refuses $label: $log"
  for line in "Message digest algorithm  : SHA256" "Timestamp Server Signature verification: ok" \
    "Signature verification: ok"; do
    grep -qF "$line" <<<"$log" || fail "$label: no '$line' in: $log"
  done
  # One byte flipped in the middle of the file.
  flipped=$work/flipped.exe
  cp "$program" "$flipped"
  /usr/bin/python3 -c 'import sys; p = sys.argv[1]; b = bytearray(open(p, "rb").read()); b[len(b) // 2] ^= 0x01; open(p, "wb").write(b)' "$flipped"
  if log=$(verify "$flipped"); then
    fail "osslsigncode accepts $label with a byte flipped: $log"
  fi
  grep -qF "MISMATCH" <<<"$log" || fail "$label with a byte flipped is refused, but not for its digest: $log"
  echo "signed and time-stamped, refused once changed: $label"
done

# Beside the release, the detached signature of each.
published=$(cd "$release/signatures" && LC_ALL=C ls | tr '\n' ' ')
expected=$(printf '%s.sig\n' tavrelle.exe tavrelle-console.exe avrdude.exe Uninstall.exe "$name-setup.exe" | LC_ALL=C sort | tr '\n' ' ')
[[ $published == "$expected" ]] || fail "the published signatures are $published, not $expected"

# The manifests name the signed files.
/usr/bin/python3 "$here/manifests_test.py" "$release" "$schemas" "$version" || fail "the signed release's manifests"

"$installed_test" "$release" "$pki/ca.crt" || fail "the signed installer under Wine"

# The key and the time-stamp server are gone; the published signatures alone sign the rebuild.
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
rebuilt=$work/"a rebuild, elsewhere ü"/tavrelle
clone "$rebuilt"
build "$rebuilt" "$work/rebuilt.log" TAVRELLE_ATTACH_SIGNATURES="$release/signatures" TAVRELLE_SIGN_CAFILE="$pki/ca.crt"
diff -r "$release" "$rebuilt/build-windows" || fail "the rebuild with the published signatures differs from the signed release"
echo "A rebuild with the published signatures gives the signed release, byte for byte"
rm -rf "$work"
