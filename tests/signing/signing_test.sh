#!/bin/sh
# signing_test.sh <source> <work folder> <settings.cmake> <toolchain> <ninja> <unsigned bin folder | none>
#
# Configures and builds NoltCS-Setup in <work folder> with a throwaway
# self-signed PFX (NOLTCS_AUTHENTICODE_PFX, the password in the environment
# only) and checks:
#   - all three programs carry a valid SHA-256 Authenticode signature;
#   - NoltCS-Setup.exe carries the signed NoltCS.exe and NoltUpdater.exe;
#   - the password is in no file of the build folder;
#   - with the signature removed, NoltCS.exe and NoltUpdater.exe are the bytes
#     of the unsigned build; signed again with the same SOURCE_DATE_EPOCH they
#     are the same signed bytes;
#   - a wrong password fails the build and leaves no program behind;
#   - with a time-stamp authority (a local one, timestamp_authority.py), the
#     signature carries a time stamp that verifies; one whose root the build
#     does not trust fails the build;
#   - a password given to CMake stops the configure without entering the cache.
set -eu
src=$1 work=$2 settings=$3 toolchain=$4 ninja=$5 reference=$6
jobs=${JOBS:-4}

status=0
check() {  # check <what> <command...>
  what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; status=1; fi
}

for tool in osslsigncode openssl python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (./dev test installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/cert"
password="test pass $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
export NOLTCS_AUTHENTICODE_PASSWORD="$password"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=NoltCS test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/cert/key.pem" -out "$work/cert/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/cert/key.pem" -in "$work/cert/cert.pem" -out "$work/cert/test.pfx" \
  -passout env:NOLTCS_AUTHENTICODE_PASSWORD
rm -f "$work/cert/key.pem"

build=$work/build
export SOURCE_DATE_EPOCH=1700000000
if ! cmake -S "$src" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" --toolchain "$toolchain" -C "$settings" \
     -DNOLT_BUILD_TESTS=OFF -DNOLTCS_AUTHENTICODE_PFX="$work/cert/test.pfx" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: configure"
  exit 1
fi
if ! cmake --build "$build" -j "$jobs" --target NoltCS-Setup >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "FAIL: the signing build"
  exit 1
fi
grep '^Authenticode: ' "$work/build.log" || true

bin=$build/bin
for exe in NoltCS.exe NoltUpdater.exe NoltCS-Setup.exe; do
  osslsigncode verify -CAfile "$work/cert/cert.pem" -in "$bin/$exe" >"$work/verify-$exe.txt" 2>&1 || true
  check "$exe: signature verified" grep -q '^Signature verification: ok' "$work/verify-$exe.txt"
  check "$exe: SHA-256 digest" grep -q '^Message digest algorithm *: SHA256' "$work/verify-$exe.txt"
  check "$exe: signed by the test certificate" grep -q 'Subject: /CN=NoltCS test signing' "$work/verify-$exe.txt"
done

contains() {  # contains <file> <part>: the bytes of <part> occur in <file>
  python3 -c 'import sys; sys.exit(0 if open(sys.argv[2], "rb").read() in open(sys.argv[1], "rb").read() else 1)' "$1" "$2"
}
for exe in NoltCS.exe NoltUpdater.exe; do
  check "NoltCS-Setup.exe carries the signed $exe" contains "$bin/NoltCS-Setup.exe" "$bin/$exe"
done

check "the password is in no build file" sh -c '! grep -rqF -- "$1" "$2"' - "$password" "$build"

if [ "$reference" != none ]; then
  mkdir -p "$work/removed"
  for exe in NoltCS.exe NoltUpdater.exe; do
    osslsigncode remove-signature -in "$bin/$exe" -out "$work/removed/$exe" >/dev/null
    check "$exe without its signature is the unsigned build's" cmp -s "$work/removed/$exe" "$reference/$exe"
    cp "$reference/$exe" "$work/removed/again-$exe"
    sh "$src/cmake/authenticode-sign.sh" "$(command -v osslsigncode)" "$(command -v openssl)" "$work/cert/test.pfx" \
      "$work/removed/again-$exe" >/dev/null
    check "$exe signed again with the same SOURCE_DATE_EPOCH is the same" cmp -s "$work/removed/again-$exe" "$bin/$exe"
  done
fi

rm -f "$bin/NoltCS.exe"
if NOLTCS_AUTHENTICODE_PASSWORD="not $password" cmake --build "$build" --target NoltCS >"$work/wrong.log" 2>&1; then
  echo "FAIL: a wrong password did not fail the build"
  status=1
else
  check "a wrong password fails the build, naming the program" grep -q 'Authenticode signing of NoltCS.exe failed' "$work/wrong.log"
  check "a failed signing leaves no NoltCS.exe" test ! -e "$bin/NoltCS.exe"
fi

# The time stamp: a local authority whose self-signed root the build learns
# only from NOLTCS_AUTHENTICODE_CAFILE.
mkdir -p "$work/tsa"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=NoltCS test time stamps" \
  -addext "extendedKeyUsage=critical,timeStamping" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$work/tsa/tsa.key" -out "$work/tsa/tsa.pem" 2>/dev/null
python3 "$(dirname "$0")/timestamp_authority.py" "$work/tsa" "$work/tsa/port" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -f "$work/tsa/port" ] && break
  kill -0 "$tsa_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$work/tsa/port" ]; then
  echo "FAIL: the time-stamp authority did not start"
  status=1
else
  url="http://127.0.0.1:$(cat "$work/tsa/port")/"
  stamped() {  # stamped <cafile or ""> <log>: configures and builds NoltCS with the time stamp
    cmake -S "$src" -B "$build" -DNOLTCS_AUTHENTICODE_TIMESTAMP_URL="$url" -DNOLTCS_AUTHENTICODE_CAFILE="$1" \
      >"$2" 2>&1 && cmake --build "$build" --target NoltCS >>"$2" 2>&1
  }
  if stamped "" "$work/stamp-untrusted.log"; then
    echo "FAIL: a time stamp from an untrusted authority did not fail the build"
    status=1
  else
    check "a time stamp that does not verify fails the build" grep -q 'the time stamp from .* does not verify' "$work/stamp-untrusted.log"
  fi
  if stamped "$work/tsa/tsa.pem" "$work/stamp.log"; then
    osslsigncode verify -CAfile "$work/cert/cert.pem" -TSA-CAfile "$work/tsa/tsa.pem" -in "$bin/NoltCS.exe" \
      >"$work/verify-stamped.txt" 2>&1 || true
    check "NoltCS.exe: signature with a time stamp verified" grep -q '^Signature verification: ok' "$work/verify-stamped.txt"
    check "NoltCS.exe: the time stamp verified" grep -q '^Timestamp Server Signature verification: ok' "$work/verify-stamped.txt"
  else
    tail -n 20 "$work/stamp.log"
    echo "FAIL: the build with a time stamp"
    status=1
  fi
fi

if cmake -S "$src" -B "$build" -DNOLTCS_AUTHENTICODE_PASSWORD="leak $password" >"$work/leak.log" 2>&1; then
  echo "FAIL: a password given to CMake was accepted"
  status=1
else
  check "a password given to CMake stops the configure" grep -q 'read from the environment at build time' "$work/leak.log"
  check "a password given to CMake stays out of the cache" sh -c '! grep -qF -- "$1" "$2"' - "leak $password" "$build/CMakeCache.txt"
fi

if [ $status -eq 0 ]; then
  rm -rf "$work"
  echo "signing: all checks passed"
fi
exit $status
