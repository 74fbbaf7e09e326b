#!/bin/sh
# authenticode-sign.sh <osslsigncode> <openssl> <pfx> <exe> [timestamp=<url>] [cafile=<pem>]
#
# Signs <exe> in place with the certificate and key of <pfx> (Authenticode,
# SHA-256), with an RFC 3161 time stamp when a URL is given, then verifies the
# signature. Run by the build (cmake/NoltAuthenticode.cmake) right after the
# program was stripped.
#
# The PFX password comes from the environment variable
# NOLTCS_AUTHENTICODE_PASSWORD (set, possibly empty). It reaches osslsigncode
# and openssl as a file in a folder only this user can enter, removed on every
# way out: never as an argument, which every user of the machine can read.
#
# The signing time is SOURCE_DATE_EPOCH when that is set, else now. Without a
# time stamp the signature is then the same on every build of the same bytes.
#
# The check trusts the certificates in the PFX, the system's list and the
# optional cafile: it proves that the signature is whole and made with this
# key, not that Windows trusts the certificate.
#
# On any failure the program is removed, so that no unsigned build of a
# signing configuration lies in the bin folder, and the status is not 0.
set -eu

if [ $# -lt 4 ]; then
  echo "usage: authenticode-sign.sh <osslsigncode> <openssl> <pfx> <exe> [timestamp=<url>] [cafile=<pem>]" >&2
  exit 2
fi
tool=$1 openssl=$2 pfx=$3 exe=$4
shift 4
timestamp="" cafile=""
for option in "$@"; do
  case $option in
    timestamp=*) timestamp=${option#timestamp=} ;;
    cafile=*) cafile=${option#cafile=} ;;
    *) echo "authenticode-sign.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
name=$(basename "$exe")

work=""
finish() {
  status=$?
  if [ -n "$work" ]; then rm -rf "$work"; fi
  if [ "$status" -ne 0 ]; then rm -f "$exe"; fi
  exit "$status"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "Authenticode signing of $name failed: $*" >&2
  if [ -n "$work" ] && [ -s "$work/log" ]; then sed 's/^/  /' "$work/log" >&2; fi
  exit 1
}

if [ -z "${NOLTCS_AUTHENTICODE_PASSWORD+set}" ]; then
  fail "set NOLTCS_AUTHENTICODE_PASSWORD in the environment of the build to the password of $pfx (empty for none)"
fi

umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/nolt-authenticode.XXXXXX")
# An empty password (a PFX without one) is given as such: both tools refuse
# to read an empty password file.
if [ -n "$NOLTCS_AUTHENTICODE_PASSWORD" ]; then
  printf '%s\n' "$NOLTCS_AUTHENTICODE_PASSWORD" >"$work/password"
  passin="file:$work/password"
  set -- -readpass "$work/password"
else
  passin="pass:"
  set -- -pass ""
fi

# The certificates the check trusts: those in the PFX (a self-signed one, or
# the chain a CA handed out with it), the system's list and the extra file.
if ! "$openssl" pkcs12 -in "$pfx" -nokeys -passin "$passin" -out "$work/trusted.pem" >"$work/log" 2>&1 &&
   ! "$openssl" pkcs12 -legacy -in "$pfx" -nokeys -passin "$passin" -out "$work/trusted.pem" >>"$work/log" 2>&1; then
  fail "cannot read the certificates of $pfx (wrong password?)"
fi
if [ -f /etc/ssl/certs/ca-certificates.crt ]; then cat /etc/ssl/certs/ca-certificates.crt >>"$work/trusted.pem"; fi
if [ -n "$cafile" ]; then cat "$cafile" >>"$work/trusted.pem"; fi

set -- sign -pkcs12 "$pfx" "$@" -h sha256
if [ -n "$timestamp" ]; then set -- "$@" -ts "$timestamp"; fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then set -- "$@" -time "$SOURCE_DATE_EPOCH"; fi
if ! "$tool" "$@" -in "$exe" -out "$work/signed.exe" >"$work/log" 2>&1; then
  fail "osslsigncode sign"
fi

# Revocation lists are not fetched: the build may have no network, and a
# release certificate's state is Windows's question on the player's PC.
set -- verify -CAfile "$work/trusted.pem" -TSA-CAfile "$work/trusted.pem"
if "$tool" verify --help 2>&1 | grep -q -- '-ignore-cdp'; then set -- "$@" -ignore-cdp; fi
if ! "$tool" "$@" -in "$work/signed.exe" >"$work/log" 2>&1; then
  fail "osslsigncode verify"
fi
grep -q '^Signature verification: ok' "$work/log" || fail "osslsigncode verify did not report a valid signature"
# verify reports success for a signature whose time stamp it cannot check.
if [ -n "$timestamp" ] && ! grep -q '^Timestamp Server Signature verification: ok' "$work/log"; then
  fail "the time stamp from $timestamp does not verify (its root certificate may be missing: NOLTCS_AUTHENTICODE_CAFILE)"
fi

# cp keeps the program's own file mode (osslsigncode writes its output 0600).
cp "$work/signed.exe" "$exe"
signer=$(sed -n 's/^[[:space:]]*Subject: *//p' "$work/log" | head -n 1)
echo "Authenticode: $name signed (SHA-256${timestamp:+, time stamp from $timestamp}) and verified, signer $signer"
