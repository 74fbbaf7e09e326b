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
mkdir -p "$WINEPREFIX"
# Held shared while the program runs (the descriptor goes with it into
# Wine), so the server is not stopped for being idle meanwhile; the boot
# takes it exclusively, so that tests started together boot the prefix once.
exec 9>>"$WINEPREFIX/.nolt-boot.lock"
flock -s 9
if ! nolt_wine_booted; then
  flock -x 9
  if ! nolt_wine_booted; then
    nolt_wine_boot 600 || exit 1
  fi
  flock -s 9
fi

# Output into a pipe (ctest's, a caller's) goes through files: a Wine process
# the program starts in passing inherits its output, and the desktop
# (explorer.exe) stays up while any program uses it, which would keep the
# pipe open long after the program. The relays (tail) end with this script.
if [ ! -p /dev/stdout ] && [ ! -p /dev/stderr ]; then
  exec wine "$@"
fi
relay=$(mktemp -d "${TMPDIR:-/tmp}/nolt-wine-run.XXXXXX") || exit 1
: >"$relay/out"
: >"$relay/err"
one_pipe=""
[ "$(readlink /proc/$$/fd/1)" = "$(readlink /proc/$$/fd/2)" ] && one_pipe=1
exec 3<&0
if [ -n "$one_pipe" ]; then
  wine "$@" <&3 >"$relay/out" 2>&1 3<&- 9>&- &
else
  wine "$@" <&3 >"$relay/out" 2>"$relay/err" 3<&- 9>&- &
fi
program=$!
exec 3<&-
trap 'kill $program 2>/dev/null' INT TERM HUP
tail -q -n +1 -s 0.1 --pid=$$ -f "$relay/out" 9>&- &
relays=$!
if [ -z "$one_pipe" ]; then
  tail -q -n +1 -s 0.1 --pid=$$ -f "$relay/err" >&2 9>&- &
  relays="$relays $!"
fi
status=0
wait $program || status=$?
# The relays print the rest once this script has ended; the files go with
# the script's last step (their contents are read through the open files).
rm -rf "$relay"
exit $status
