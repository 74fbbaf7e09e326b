#!/usr/bin/env bash
# The whole NoltCS flow on one Linux machine, under Wine, against local
# stand-ins for the base client host, the monitoring service and the update
# service (tools/demo/standins.py). Called by `./dev demo`.
#
#   1. makes a throwaway update signing key and builds the Windows programs
#      with it and with build-time settings that point at the stand-ins
#      (build/demo); the programs are Authenticode-signed with a throwaway
#      self-signed certificate, and the installer is pinned to the SHA-256 of
#      the demo's base client archive;
#   2. runs NoltCS-Setup.exe and answers its prompts;
#   3. starts the release history with the installed tree and makes update
#      0.7.1 with the release tool from it plus a change, signed with the
#      throwaway key;
#   4. publishes it with one byte of the manifest changed and starts NoltCS.exe
#      as the desktop shortcut does: the updater refuses the manifest, the
#      installed version starts the game;
#   5. publishes the signed manifest as made and starts NoltCS.exe again:
#      launcher -> updater (checks the signature, installs 0.7.1) -> launcher
#      -> the game (a stand-in that records its command line);
#   6. prints a summary;
#   7. makes releases 0.7.2 and 0.7.3 from the release history, each verified
#      with the built NoltUpdater.exe against every older version and a tree
#      the history does not know; the player takes 0.7.2, then 0.7.3 through
#      the small patch made from 0.7.2, and a copy of the installation whose
#      version the history does not know takes the cumulative patch. Release
#      0.7.2 carries a new NoltUpdater.exe (the same sources built with another
#      kUpdaterVersion), shipped staged; the launcher's next start swaps it in.
# The installed folder stays in build/demo-run for a look; everything else it
# started (servers, wineserver, Wine prefix, the key) goes on exit.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TOOLS="$ROOT/tools/demo"
BUILD="$ROOT/build/demo"
RUN="$ROOT/build/demo-run"
INSTALL="$RUN/NoltCS 1.6"
BASE_PORT=18741
MONITORING_PORT=18742
UPDATE_PORT=18743
NEW_VERSION=0.7.1
HISTORY="$RUN/history"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
die() { printf '\ndemo FAILED: %s\n' "$*" >&2; exit 1; }

# The throwaway Wine prefix (cmake/wine-prefix.sh): booted before the first
# program, its server stopped and waited for on the way out.
. "$ROOT/cmake/wine-prefix.sh"

STANDINS_PID=""
KEY_DIR=""
cleanup() {
  local status=$?
  if [ -n "$KEY_DIR" ]; then rm -rf "$KEY_DIR"; fi
  if [ -n "$STANDINS_PID" ]; then
    kill "$STANDINS_PID" 2>/dev/null || true
    wait "$STANDINS_PID" 2>/dev/null || true
  fi
  nolt_wine_finish
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for tool in cmake ninja python3 wine wineserver wineboot x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || die "$tool is not installed (./dev demo installs what it needs)"
done

python3 "$TOOLS/standins.py" check-ports $BASE_PORT $MONITORING_PORT $UPDATE_PORT ||
  die "the demo's fixed ports $BASE_PORT-$UPDATE_PORT must be free on 127.0.0.1"

step "Making a throwaway update signing key"
KEY_DIR=$(mktemp -d /tmp/noltcs-demo-key.XXXXXX)
KEYGEN_OUT=$(python3 "$ROOT/tools/release/noltcs-release.py" keygen --out "$KEY_DIR") || die "keygen failed"
echo "$KEYGEN_OUT"
SIGNING_KEY=$(printf '%s\n' "$KEYGEN_OUT" | sed -n 's/^public key: *//p')
[ -n "$SIGNING_KEY" ] || die "keygen printed no public key"

# Authenticode: a throwaway self-signed code signing certificate in a PFX with
# a random password. The password reaches the build through the environment
# only (unset again after the build).
CODESIGN_PFX=""
CODESIGN_CERT=""
make_code_signing_certificate() {
  step "Making a throwaway code signing certificate (Authenticode, self-signed)"
  command -v osslsigncode >/dev/null || die "osslsigncode is not installed (./dev demo installs it)"
  CODESIGN_CERT="$KEY_DIR/codesign-cert.pem"
  CODESIGN_PFX="$KEY_DIR/codesign.pfx"
  NOLTCS_AUTHENTICODE_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  export NOLTCS_AUTHENTICODE_PASSWORD
  openssl req -x509 -newkey rsa:3072 -nodes -days 7 -subj "/CN=NoltCS demo publisher" \
    -addext extendedKeyUsage=codeSigning -keyout "$KEY_DIR/codesign-key.pem" -out "$CODESIGN_CERT" 2>/dev/null ||
    die "openssl could not make the certificate"
  openssl pkcs12 -export -inkey "$KEY_DIR/codesign-key.pem" -in "$CODESIGN_CERT" -out "$CODESIGN_PFX" \
    -passout env:NOLTCS_AUTHENTICODE_PASSWORD || die "openssl could not make the PFX"
  rm -f "$KEY_DIR/codesign-key.pem"
  echo "certificate: $(openssl x509 -in "$CODESIGN_CERT" -noout -subject)"
  echo "PFX:         $CODESIGN_PFX (password in NOLTCS_AUTHENTICODE_PASSWORD for the build only)"
}

# The base client archive is made before the build (it holds the stand-in
# game, so nolt_argdump is built first) and the installer is built with its
# SHA-256: it installs this archive and no other.
BASE_ZIP="$ROOT/build/demo-base/CS_Tessel.zip"
BASE_SHA256=""
pin_base_client() {
  step "Making the base client archive and pinning its SHA-256"
  mkdir -p "$ROOT/build/demo-base"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja --toolchain "$ROOT/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNOLTCS_AUTHENTICODE_PFX="$CODESIGN_PFX" \
    >"$ROOT/build/demo-configure.log" 2>&1 || { tail -n 30 "$ROOT/build/demo-configure.log"; die "configure failed (build/demo-configure.log)"; }
  cmake --build "$BUILD" --target nolt_argdump >"$ROOT/build/demo-build.log" 2>&1 ||
    { tail -n 40 "$ROOT/build/demo-build.log"; die "build failed (build/demo-build.log)"; }
  python3 "$TOOLS/standins.py" make-base "$BASE_ZIP" "$BUILD/bin/nolt_argdump.exe" || die "cannot make the base client archive"
  BASE_SHA256=$(sha256sum "$BASE_ZIP" | cut -d' ' -f1)
  echo "$BASE_ZIP: $(stat -c %s "$BASE_ZIP") bytes, SHA-256 $BASE_SHA256"
  echo "the installer is built with -DNOLTCS_BASE_CLIENT_SHA256=$BASE_SHA256"
}

# osslsigncode's own check of each program's signature, trusting the demo's
# certificate.
show_signatures() {
  local folder=$1 exe out
  for exe in "${@:2}"; do
    out=$(osslsigncode verify -CAfile "$CODESIGN_CERT" -in "$folder/$exe" 2>&1) ||
      { printf '%s\n' "$out" | tail -n 20; die "$folder/$exe: the Authenticode signature does not verify"; }
    printf '%-17s %s; %s, signed by %s\n' "$exe" \
      "$(printf '%s\n' "$out" | grep -m1 '^Signature verification:')" \
      "$(printf '%s\n' "$out" | grep -m1 '^Message digest algorithm *:' | sed 's/ *: */ /')" \
      "$(printf '%s\n' "$out" | sed -n 's/^[[:space:]]*Subject: *//p' | head -n 1)"
  done
}

make_code_signing_certificate
pin_base_client

step "Building the Windows programs for the local stand-ins and the key (build/demo)"
mkdir -p "$ROOT/build"
# The demo's settings: its local stand-ins, its key, its pinned base client.
# The second updater of release 0.7.2 is built with the same ones.
DEMO_SETTINGS=(
  -DCMAKE_BUILD_TYPE=Release
  -DNOLTCS_MONITORING_API_URL="http://127.0.0.1:$MONITORING_PORT/api/v1"
  -DNOLTCS_UPDATE_MANIFEST_URL="http://127.0.0.1:$UPDATE_PORT/noltcs/manifest.json"
  -DNOLTCS_BASE_CLIENT_URL="http://127.0.0.1:$BASE_PORT/tessel/2.5.7.0/CS_Tessel.zip"
  -DNOLTCS_CSDM_ADDRESS=127.0.0.1 -DNOLTCS_JAIL_ADDRESS=127.0.0.2
  -DNOLTCS_UPDATE_SIGNING_KEY="$SIGNING_KEY"
  -DNOLTCS_BASE_CLIENT_SHA256="$BASE_SHA256" -DNOLTCS_AUTHENTICODE_PFX="$CODESIGN_PFX"
)
cmake -S "$ROOT" -B "$BUILD" -G Ninja --toolchain "$ROOT/cmake/toolchain-mingw64.cmake" "${DEMO_SETTINGS[@]}" \
  >"$ROOT/build/demo-configure.log" 2>&1 || { tail -n 30 "$ROOT/build/demo-configure.log"; die "configure failed (build/demo-configure.log)"; }
# nolt_argdump (from the test helpers) plays the game.
echo "building NoltCS-Setup, NoltCS, NoltUpdater and the stand-in game (log: build/demo-build.log)"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --build "$BUILD" --target NoltCS-Setup NoltCS NoltUpdater nolt_argdump -j "$JOBS" \
  >"$ROOT/build/demo-build.log" 2>&1 || { tail -n 40 "$ROOT/build/demo-build.log"; die "build failed (build/demo-build.log)"; }
BIN="$BUILD/bin"
for exe in NoltCS-Setup.exe NoltCS.exe NoltUpdater.exe nolt_argdump.exe; do
  [ -f "$BIN/$exe" ] || die "$BIN/$exe was not built"
done

# The next updater, shipped with release 0.7.2: the same sources with
# kUpdaterVersion moved on, built with the same settings and key into its own
# folder (build/demo-next-updater) from a copy of the tracked sources.
NEXT_UPDATER_VERSION=""
NEXT_UPDATER=""
build_next_updater() {
  local src="$ROOT/build/demo-next-updater-src" out="$ROOT/build/demo-next-updater" current
  current=$(sed -n 's/^inline constexpr std::string_view kUpdaterVersion = "\([^"]*\)";/\1/p' \
    "$ROOT/core/settings/build_settings.h")
  [ -n "$current" ] || die "kUpdaterVersion not found in core/settings/build_settings.h"
  NEXT_UPDATER_VERSION="${current%.*}.$((${current##*.} + 1))"
  echo "building NoltUpdater $NEXT_UPDATER_VERSION (this build's is $current; log: build/demo-next-updater.log)"
  rm -rf "$src"
  mkdir -p "$src"
  (cd "$ROOT" && git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$src") ||
    die "cannot copy the sources for the next updater"
  sed -i "s/^inline constexpr std::string_view kUpdaterVersion = \"$current\";/inline constexpr std::string_view kUpdaterVersion = \"$NEXT_UPDATER_VERSION\";/" \
    "$src/core/settings/build_settings.h"
  grep -q "kUpdaterVersion = \"$NEXT_UPDATER_VERSION\"" "$src/core/settings/build_settings.h" ||
    die "cannot set the next updater's version"
  cmake -S "$src" -B "$out" -G Ninja --toolchain "$src/cmake/toolchain-mingw64.cmake" "${DEMO_SETTINGS[@]}" \
    >"$ROOT/build/demo-next-updater.log" 2>&1 &&
  cmake --build "$out" --target NoltUpdater -j "$JOBS" >>"$ROOT/build/demo-next-updater.log" 2>&1 ||
    { tail -n 40 "$ROOT/build/demo-next-updater.log"; die "the next updater did not build (build/demo-next-updater.log)"; }
  NEXT_UPDATER="$out/bin/NoltUpdater.exe"
  [ -f "$NEXT_UPDATER" ] || die "$NEXT_UPDATER was not built"
  cmp -s "$NEXT_UPDATER" "$BIN/NoltUpdater.exe" && die "the next updater is the same file as this build's"
  rm -rf "$src"
}
build_next_updater
unset NOLTCS_AUTHENTICODE_PASSWORD

step "The Authenticode signatures of the built programs (osslsigncode verify)"
show_signatures "$BIN" NoltCS.exe NoltUpdater.exe NoltCS-Setup.exe
show_signatures "$(dirname "$NEXT_UPDATER")" NoltUpdater.exe

# A fresh run folder every time; the previous installed folder goes with it.
rm -rf "$RUN"
mkdir -p "$RUN/site/noltcs/patches"

step "Starting the stand-ins on 127.0.0.1"
cp "$BASE_ZIP" "$RUN/CS_Tessel.zip"
python3 "$TOOLS/standins.py" serve --base-zip "$RUN/CS_Tessel.zip" --update-site "$RUN/site" \
  --log "$RUN/standins.log" --ready "$RUN/standins.ready" $BASE_PORT $MONITORING_PORT $UPDATE_PORT &
STANDINS_PID=$!
for _ in $(seq 1 100); do
  [ -f "$RUN/standins.ready" ] && break
  kill -0 "$STANDINS_PID" 2>/dev/null || { STANDINS_PID=""; die "the stand-in servers did not start"; }
  sleep 0.1
done
[ -f "$RUN/standins.ready" ] || die "the stand-in servers did not come up"
echo "base client host  http://127.0.0.1:$BASE_PORT/tessel/2.5.7.0/CS_Tessel.zip ($(stat -c %s "$RUN/CS_Tessel.zip") bytes)"
echo "monitoring        http://127.0.0.1:$MONITORING_PORT/api/v1/servers"
echo "update service    http://127.0.0.1:$UPDATE_PORT/noltcs/manifest.json (nothing published yet)"

step "Preparing a throwaway Wine prefix"
nolt_wine_start || die "the Wine prefix could not be booted"
win_path() { winepath -w "$1" 2>/dev/null; }
WIN_INSTALL=$(win_path "$INSTALL")
[ -n "$WIN_INSTALL" ] || die "winepath cannot convert $INSTALL"

step "1. The player runs NoltCS-Setup.exe (answers: the folder, y, n)"
echo
(cd "$RUN" && timeout 900 python3 "$TOOLS/standins.py" answer "$RUN/setup-console.txt" \
  "$BIN/NoltCS-Setup.exe" "$WIN_INSTALL" y n) || die "NoltCS-Setup.exe did not finish"
grep -q "NOLTCS 1.6 v0.7.0 INSTALLED" "$RUN/setup-console.txt" || die "the installation failed (see above)"
nolt_wine_wait_programs 60 || true
[ -f "$INSTALL/noltcs/build.json" ] || die "no noltcs/build.json in the installed folder"
grep -q "^Verified: SHA-256 $BASE_SHA256" "$RUN/setup-console.txt" || die "the installer did not check the pinned SHA-256"
step "The programs the installer wrote carry their signatures"
show_signatures "$INSTALL" NoltCS.exe NoltUpdater.exe
VERSION_BEFORE=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8")).get("nolt_version"))' "$INSTALL/noltcs/build.json")

step "Making update $NEW_VERSION with the release tool, signed with the throwaway key"
# The new version: the installed tree with a changed message of the day, a new
# file and one file dropped.
cp -a "$INSTALL" "$RUN/release-new"
printf 'Welcome to NoltCS %s!\r\nNew this week: the AWP server.\r\n' "$NEW_VERSION" >"$RUN/release-new/cstrike/motd.txt"
printf 'NoltCS %s\r\nServers: see nolt_servers.cfg, type nolt_1 .. nolt_N in the console.\r\n' "$NEW_VERSION" \
  >"$RUN/release-new/cstrike/noltcs_motd.txt"
rm -f "$RUN/release-new/cstrike/readme_tessel.txt"
# The history starts with the tree the installer made.
python3 "$ROOT/tools/release/noltcs-release.py" init --history "$HISTORY" --tree "$INSTALL" \
  --version "$VERSION_BEFORE" || die "the release history could not be started"
python3 "$ROOT/tools/release/noltcs-release.py" --history "$HISTORY" --new "$RUN/release-new" \
  --version "$NEW_VERSION" --base-url "http://127.0.0.1:$UPDATE_PORT/noltcs/patches" \
  --out "$RUN/release-out" --changelog "New message of the day" --changelog "NoltCS news file" \
  --signing-key "$KEY_DIR/noltcs-update-signing.pem" ||
  die "the release tool failed"

GAME_ARGS="$INSTALL/hl.exe.args.json"
# Starts NoltCS.exe as the shortcut does and waits for the game to start.
start_noltcs() {
  rm -f "$GAME_ARGS"
  (cd "$INSTALL" && wine "$INSTALL/NoltCS.exe") || die "NoltCS.exe could not be started"
  echo "launcher started; waiting for launcher -> updater -> launcher -> game"
  for _ in $(seq 1 1200); do
    [ -f "$GAME_ARGS" ] && break
    sleep 0.1
  done
  nolt_wine_wait_programs 60 || true
  [ -f "$GAME_ARGS" ] || {
    cat "$INSTALL/noltcs/client.log" "$INSTALL/noltcs/updates/updater.log" 2>/dev/null || true
    die "the game was not started within 120 s"
  }
}
installed_version() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8")).get("nolt_version"))' "$INSTALL/noltcs/build.json"
}

# Two more releases from the history, each proven against every older version
# (and a tree the history does not know) with the built NoltUpdater.exe before
# it is recorded. The player installed above takes 0.7.2, then 0.7.3 through
# the small patch made from their own version; a second installation whose
# tree the history does not know takes the cumulative patch.
publish_release() {
  cp "$1"/*.zip "$RUN/site/noltcs/patches/"
  cp "$1/manifest.json.sig" "$RUN/site/noltcs/manifest.json.sig"
  cp "$1/manifest.json" "$RUN/site/noltcs/manifest.json"
}
# The patches the update host was asked for since line $1 of the stand-ins' log.
patches_asked() {
  tail -n +"$1" "$RUN/standins.log" | sed -n 's|.*GET /noltcs/patches/\([^ ]*\) -> 200.*|\1|p' | sort -u
}
history_releases() {
  local release="$ROOT/tools/release/noltcs-release.py"
  local t2="$RUN/release-0.7.2" t3="$RUN/release-0.7.3" other="$RUN/NoltCS other player"
  step "5. Releases 0.7.2 and 0.7.3 from the history, proven with the real updater under Wine"
  # 0.7.2: the message of the day again, a docs file, a sound in a new folder.
  cp -a "$RUN/release-new" "$t2"
  printf 'Welcome to NoltCS 0.7.2!\r\n' >"$t2/cstrike/motd.txt"
  printf 'NoltCS docs, one file\r\n' >"$t2/cstrike/nolt_docs"
  mkdir -p "$t2/cstrike/sound/nolt"
  printf 'RIFF-not-really' >"$t2/cstrike/sound/nolt/hit.wav"
  # And the next updater: the release tool ships it staged, not in place.
  cp "$NEXT_UPDATER" "$t2/NoltUpdater.exe"
  python3 "$release" make --history "$HISTORY" --new "$t2" --version 0.7.2 \
    --base-url "http://127.0.0.1:$UPDATE_PORT/noltcs/patches" --out "$RUN/release-out-0.7.2" \
    --changelog "Docs and a new sound" --signing-key "$KEY_DIR/noltcs-update-signing.pem" --expires-days 30 \
    --updater "$BIN/NoltUpdater.exe" --wine "$ROOT/cmake/wine-run.sh" || return 1
  publish_release "$RUN/release-out-0.7.2"
  python3 - "$RUN/release-out-0.7.2" "$NEXT_UPDATER_VERSION" <<'EOF' || return 1
import json, sys, zipfile
out, version = sys.argv[1:]
with open(out + "/manifest.json", encoding="utf-8") as f:
    manifest = json.load(f)
with zipfile.ZipFile(out + "/" + manifest["patch_url"].rsplit("/", 1)[-1]) as z:
    names = z.namelist()
    record = json.loads(z.read("noltcs/next/updater.json")) if "noltcs/next/updater.json" in names else None
staged = "noltcs/next/updater.exe" in names and record is not None
in_place = any(n.lower().rsplit("/", 1)[-1] == "noltupdater.exe" for n in names)
print("the new updater in the 0.7.2 patch: %s, record %s" % (
    "staged as noltcs/next/updater.exe" if staged else "NOT STAGED", json.dumps(record)))
sys.exit(0 if staged and not in_place and record.get("version") == version else 1)
EOF
  step "6. The player at $(installed_version) starts NoltCS: 0.7.2"
  start_noltcs
  [ "$(installed_version)" = 0.7.2 ] || return 1
  # The other installation: the 0.7.2 tree with a file gone and build.json
  # lost, so its version (0.0.0) is none the history knows.
  rm -rf "$other"
  cp -a "$INSTALL" "$other"
  rm -f "$other/noltcs/build.json" "$other/cstrike/motd.txt"

  # 0.7.3: the docs file becomes a folder, the sound goes, the MOTD changes again.
  cp -a "$t2" "$t3"
  rm -rf "$t3/cstrike/nolt_docs" "$t3/cstrike/sound/nolt"
  mkdir -p "$t3/cstrike/nolt_docs"
  printf 'NoltCS docs, now a folder\r\n' >"$t3/cstrike/nolt_docs/index.txt"
  printf 'Welcome to NoltCS 0.7.3!\r\n' >"$t3/cstrike/motd.txt"
  python3 "$release" make --history "$HISTORY" --new "$t3" --version 0.7.3 \
    --base-url "http://127.0.0.1:$UPDATE_PORT/noltcs/patches" --out "$RUN/release-out-0.7.3" \
    --changelog "Docs as a folder" --signing-key "$KEY_DIR/noltcs-update-signing.pem" --expires-days 30 \
    --updater "$BIN/NoltUpdater.exe" --wine "$ROOT/cmake/wine-run.sh" || return 1

  step "7. Publishing 0.7.3 (patches, signature, manifest) and checking what players get"
  publish_release "$RUN/release-out-0.7.3"
  python3 "$release" verify-published --manifest-url "http://127.0.0.1:$UPDATE_PORT/noltcs/manifest.json" \
    --public-key "$SIGNING_KEY" --history "$HISTORY" || return 1

  step "8. The player at 0.7.2 starts NoltCS: the patch made from 0.7.2"
  local mark own cumulative
  mark=$(($(wc -l <"$RUN/standins.log") + 1))
  start_noltcs
  own=$(patches_asked "$mark")
  echo "patch fetched: $own"
  grep -a "update available: 0.7.2 -> 0.7.3" "$INSTALL/noltcs/updates/updater.log" || true
  # This was the first start from the desktop since 0.7.2 staged the next
  # updater: the launcher checked it and put it in place before it handed over.
  local have want_sha
  have=$(sha256sum "$INSTALL/NoltUpdater.exe" | cut -d' ' -f1)
  want_sha=$(sha256sum "$t2/NoltUpdater.exe" | cut -d' ' -f1)
  echo "NoltUpdater.exe now:         SHA-256 $have"
  echo "the 0.7.2 tree's updater:    SHA-256 $want_sha (NoltUpdater $NEXT_UPDATER_VERSION)"
  grep -a "updater update " "$INSTALL/noltcs/client.log" || true
  [ "$have" = "$want_sha" ] || { echo "NoltUpdater.exe was not swapped for the new one"; return 1; }
  grep -aq "updater update installed: $NEXT_UPDATER_VERSION" "$INSTALL/noltcs/client.log" ||
    { echo "client.log does not say \"updater update installed: $NEXT_UPDATER_VERSION\""; return 1; }
  [ ! -e "$INSTALL/noltcs/next" ] || { echo "noltcs/next is still there after the swap"; return 1; }

  step "9. The installation the history does not know: the cumulative patch"
  mark=$(($(wc -l <"$RUN/standins.log") + 1))
  (cd "$other" && wine "$other/NoltUpdater.exe" --root "$(winepath -w "$other")") ||
    die "NoltUpdater.exe could not be started"
  nolt_wine_wait_programs 60 || true
  cumulative=$(patches_asked "$mark")
  echo "patch fetched: $cumulative"
  grep -a "update " "$other/noltcs/updates/updater.log" | tail -n 2 || true

  # The launcher's own work on every start (the theme, the server list) is the
  # player's: what the release ships or removes must be as in 0.7.3, through
  # the patch meant for each installation.
  python3 - "$t3" "$RUN/release-out-0.7.3" "$own" "$cumulative" "$INSTALL" "$other" <<'EOF'
import json, os, sys, zipfile
want, out, own, cumulative, player, other = sys.argv[1:]

def read(top, rel):
    path = os.path.join(top, *rel.split("/"))
    if os.path.isdir(path):
        return "<folder>"
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None

with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
    manifest = json.load(f)
ok = True
for root, took, entry in ((player, own, manifest.get("from", {}).get("0.7.2")), (other, cumulative, manifest)):
    if entry is None:
        print("the manifest has no patch made from 0.7.2")
        ok = False
        continue
    name = os.path.basename(entry["patch_url"])
    touched = set(entry["delete"])
    with zipfile.ZipFile(os.path.join(out, name)) as z:
        touched.update(n.rstrip("/") for n in z.namelist())
    with open(os.path.join(root, "noltcs", "build.json"), encoding="utf-8") as f:
        version = json.load(f).get("nolt_version")
    staged = sorted(p for p in touched if p == "noltcs/next" or p.startswith("noltcs/next/"))
    touched.difference_update(staged)
    diff = sorted(p for p in touched if read(root, p) != read(want, p))
    print("%s:" % root)
    print("  installed version %s through %s; the patch meant for it: %s (%d bytes)" % (
        version, took or "no patch", name, entry["size"]))
    print("  paths that patch ships or removes: %d, as in the 0.7.3 tree: %d" % (len(touched), len(touched) - len(diff)))
    if staged:
        print("  staged for the launcher (the next updater): %s" % ", ".join(staged))
    for p in diff:
        print("    DIFFERS %s" % p)
    ok = ok and version == "0.7.3" and not diff and took == name
sys.exit(0 if ok else 1)
EOF
}

step "2. A tampered manifest (one byte changed after signing); the player starts NoltCS"
# Patch first, then the signature, then the manifest: the order a release is
# published in. The manifest on the host has the first digit of its version
# changed, as someone who holds the update host but not the key might do.
cp "$RUN/release-out/"*.zip "$RUN/site/noltcs/patches/"
cp "$RUN/release-out/manifest.json.sig" "$RUN/site/noltcs/manifest.json.sig"
python3 - "$RUN/release-out/manifest.json" "$RUN/site/noltcs/manifest.json" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
at = data.index(b'"version": "') + len(b'"version": "')
tampered = data[:at] + b"9" + data[at + 1:]
open(sys.argv[2], "wb").write(tampered)
print("served manifest.json differs from the signed one at byte %d: %r -> %r" % (
    at, data[at:at + 1].decode(), tampered[at:at + 1].decode()))
EOF
start_noltcs
VERSION_TAMPERED=$(installed_version)
cp "$INSTALL/noltcs/updates/updater.log" "$RUN/updater-after-tampered.log" 2>/dev/null || true
echo "installed version after this start: $VERSION_TAMPERED"

step "3. The signed manifest as made; the player starts NoltCS again"
cp "$RUN/release-out/manifest.json" "$RUN/site/noltcs/manifest.json"
start_noltcs

step "4. Summary"
status=0
python3 - "$INSTALL" "$VERSION_BEFORE" "$NEW_VERSION" "$GAME_ARGS" "$RUN/standins.log" \
  "$VERSION_TAMPERED" "$RUN/updater-after-tampered.log" "$SIGNING_KEY" <<'EOF' || status=1
import json, os, sys
root, before, wanted, args_file, standins_log, after_tampered, tampered_log, key = sys.argv[1:]
ok = True

def read(rel):
    try:
        with open(os.path.join(root, *rel.split("/")), encoding="utf-8", newline="") as f:
            return f.read()
    except OSError:
        return None

def problem(text):
    global ok
    ok = False
    print("  PROBLEM: " + text)

build = json.loads(read("noltcs/build.json") or "{}")
after = build.get("nolt_version")
print("Installed folder:  " + root)
print("Version:           %s before the start, %s after" % (before, after))
if after != wanted:
    problem("build.json should name %s" % wanted)
updlog = read("noltcs/updates/updater.log") or ""
if "update installed: " + wanted not in updlog:
    problem('updater.log does not say "update installed: %s"' % wanted)
try:
    with open(tampered_log, encoding="utf-8") as f:
        first = f.read()
except OSError:
    first = ""
refused = "manifest error: manifest signature invalid" in first
print("Signing key:       %s... (built in; the updater checks manifest.json.sig on every start)" % key[:24])
print("Tampered manifest: %s; the installed %s kept running and started the game" % (
    "refused (manifest signature invalid)" if refused else "NOT REFUSED", after_tampered))
if not refused:
    problem('the updater did not refuse the tampered manifest with "manifest signature invalid"')
if after_tampered != before:
    problem("the tampered manifest changed the installed version to %s" % after_tampered)
with open(standins_log, encoding="utf-8") as f:
    sig_fetches = sum(1 for line in f if "GET /noltcs/manifest.json.sig -> 200" in line)
print("Signed manifest:   signature checked, %s installed (manifest.json.sig fetched on %d starts)" % (
    after if after == wanted else "nothing", sig_fetches))
if sig_fetches != 2:
    problem("the updater should have fetched manifest.json.sig on both starts")
motd = read("cstrike/noltcs_motd.txt")
print("Update contents:   cstrike/noltcs_motd.txt %s, readme_tessel.txt %s" % (
    "installed" if motd else "MISSING",
    "removed" if read("cstrike/readme_tessel.txt") is None else "still there"))

cfg = read("cstrike/nolt_servers.cfg") or ""
entries = [l for l in cfg.split("\r\n") if l.startswith("echo \"[")]
print("Servers in cstrike/nolt_servers.cfg:")
for l in entries:
    print("  " + l[len('echo "'):-1])
if not entries:
    problem("cstrike/nolt_servers.cfg lists no servers")
client = read("noltcs/client.log") or ""
if "API OK: 4 servers" not in client:
    problem('client.log does not say "API OK: 4 servers" (the built-in fallback servers were used)')

with open(args_file, encoding="utf-8") as f:
    game = json.load(f)
print("Game started:      %s %s" % (game["exe"], " ".join(game["args"])))
print("  working folder:  %s" % game["cwd"])
if game["args"][:2] != ["-game", "cstrike"]:
    problem("the game was not started with -game cstrike")

print("Logs:")
for rel in ("noltcs/client.log", "noltcs/updates/updater.log"):
    print("  %s" % os.path.join(root, *rel.split("/")))
    for line in (read(rel) or "").splitlines():
        print("      " + line)
print("  %s (requests the stand-ins answered):" % standins_log)
with open(standins_log, encoding="utf-8") as f:
    for line in f:
        if " GET " in line:
            print("      " + line.rstrip("\n"))
sys.exit(0 if ok else 1)
EOF
# What a new player got: the pinned archive only, and signed programs.
pin_and_signature_summary() {
  echo "Base client:       pinned to SHA-256 $BASE_SHA256; the installer checked it before extracting"
  echo "Signed programs:   NoltCS-Setup.exe, NoltCS.exe, NoltUpdater.exe (Authenticode SHA-256, $(openssl x509 -in "$CODESIGN_CERT" -noout -subject | sed 's/^subject=//'), self-signed for the demo)"
}
pin_and_signature_summary
if [ $status -ne 0 ]; then die "the flow did not end as expected (see PROBLEM lines)"; fi
history_releases || die "the releases 0.7.2 and 0.7.3 did not reach every player through the patch meant for it (see above)"
printf '\ndemo OK. Look around in: %s\n' "$INSTALL"
