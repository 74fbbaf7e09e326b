#!/bin/sh
# Runs a Windows program under Wine for ctest. ./dev test makes a throwaway
# prefix, boots it and stops its wineserver afterwards. Run by hand, the prefix
# under the build folder is used, booted here first when its server is not up
# (cmake/wine-prefix.sh: a test must never be the first program of a server,
# or the prefix's services would keep its output open); that server stops
# once no test has run for ten minutes (or: WINEPREFIX=... wineserver -k).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-prefix.sh"
if [ -z "${WINEPREFIX:-}" ]; then
  mkdir -p "$here/../build/windows/wineprefix"
  WINEPREFIX=$(cd "$here/../build/windows/wineprefix" && pwd)
fi
export WINEPREFIX
nolt_wine_env
# The throwaway prefix of ./dev is booted there, and gone once it has been
# stopped: a test still running then must not bring it up again. (A prefix
# whose server ended on its own still has its note, and is booted again.)
if [ "${NOLT_WINE_PREFIX:-}" = "$WINEPREFIX" ] && [ ! -f "$WINEPREFIX/.nolt-server" ]; then
  echo "wine-run.sh: the Wine prefix $WINEPREFIX is not up (stopped already)" >&2
  exit 1
fi
mkdir -p "$WINEPREFIX"
# Held shared while the program runs (the descriptor goes on into what
# runs it), so the server is not stopped for being idle meanwhile; the boot
# takes it exclusively, so that tests started together boot the prefix once.
exec 9>>"$WINEPREFIX/.nolt-boot.lock"
flock -s 9
if ! nolt_wine_booted; then
  flock -x 9
  if ! nolt_wine_booted; then
    if [ -f "$WINEPREFIX/.nolt-server" ]; then
      echo "wine-run.sh: the wineserver of $WINEPREFIX ($(cat "$WINEPREFIX/.nolt-server")) has ended; booting the prefix again" >&2
    fi
    if [ "${NOLT_WINE_PREFIX:-}" = "$WINEPREFIX" ]; then
      nolt_wine_boot || exit 1  # ./dev stops it
    else
      nolt_wine_boot 600 || exit 1
    fi
  fi
  flock -s 9
fi

# Output into a pipe (ctest's, a caller's) goes through files
# (cmake/wine-relay.py): a Wine process that the program starts in passing
# inherits its output, and the desktop (explorer.exe) stays up while any
# program uses it, which would keep the pipe open long after the program.
if [ -p /dev/stdout ] || [ -p /dev/stderr ]; then
  exec python3 "$here/wine-relay.py" wine "$@"
fi
exec wine "$@"
