# Bringing a Wine prefix up and down for the scripts that run Windows programs
# (./dev, tools/demo/demo.sh, cmake/wine-run.sh). Sourced; POSIX sh.
#
# Why: the first Wine process of a fresh wineserver boots the prefix, and the
# services it starts (services.exe, winedevice.exe, plugplay.exe, ...) inherit
# that process's standard streams. Started by a test, they keep the test's
# output pipe open, and ctest waits for it; when the server ends before them,
# nothing ends them at all. So the prefix gets one persistent wineserver and is
# booted with its streams on /dev/null before any program runs, and the server
# is stopped, and waited for, on the way out. (The desktop, explorer.exe, is
# started by the first program that needs it and stays while any program uses
# it: cmake/wine-run.sh keeps it away from ctest's output.)
#
#   nolt_wine_env          the environment every Wine run here uses
#   nolt_wine_boot [secs]  for $WINEPREFIX: a persistent wineserver, wineboot,
#                          and a wait until the services are up;
#                          notes the server in $WINEPREFIX/.nolt-server. With
#                          secs, the server is stopped once no program but the
#                          prefix's own has run for that long (see
#                          nolt_wine_idle_stop); else it runs until stopped
#   nolt_wine_booted       true when $WINEPREFIX's noted server still runs
#   nolt_wine_wait_programs [secs]
#                          waits (default at most 60 s) until no program of
#                          $WINEPREFIX runs but the prefix's own services; the
#                          persistent server stays, so wineserver -w would not
#                          return
#   nolt_wine_stop_server  ends $WINEPREFIX's programs and server, waits for it
#   nolt_wine_start        a throwaway prefix (exported as WINEPREFIX and as
#                          NOLT_WINE_PREFIX, by which cmake/wine-run.sh knows
#                          not to boot it again), booted
#   nolt_wine_finish       stops and removes the prefix of nolt_wine_start;
#                          safe to call twice (call it from the EXIT trap)
# (local is not POSIX, but dash and bash have it.)

nolt_wine_env() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# The process IDs of the Wine processes of $WINEPREFIX, the server included:
# Wine programs with the variable in their environment (so are the scripts
# and ctest that start them, hence the look at the program itself).
nolt_wine_pids() {
  local file pid
  for file in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
      */wine|*/wine64|*/wine-preloader|*/wine64-preloader|*/wineserver|*/wineserver64) echo "$pid" ;;
    esac
  done
}

nolt_wine_server_pid() {
  local pid
  for pid in $(nolt_wine_pids); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      wineserver*) echo "$pid"; return 0 ;;
    esac
  done
  return 1
}

nolt_wine_booted() {
  local pid
  pid=$(cat "$WINEPREFIX/.nolt-server" 2>/dev/null) || return 1
  case "$pid" in ''|*[!0-9]*) return 1 ;; esac
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in wineserver*) ;; *) return 1 ;; esac
  grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null
}

nolt_wine_boot() {
  local last now same tries server
  nolt_wine_env
  mkdir -p "$WINEPREFIX"
  rm -f "$WINEPREFIX/.nolt-server"
  # -p: the server stays when the last program ends, so no later program
  # meets a fresh server (which would boot the prefix again, with that
  # program's streams). It detaches; its own streams are /dev/null.
  wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
  # Creates or updates the prefix and starts its services; returns once
  # services.exe runs.
  if ! wineboot -i </dev/null >/dev/null 2>&1 9>&-; then
    echo "wine: wineboot failed for $WINEPREFIX" >&2
    return 1
  fi
  # What boot started in the background (device drivers, plug and play)
  # comes and goes for a moment: wait until the prefix's processes stay the
  # same for a second with services.exe among them (at most a minute).
  last="" same=0 tries=0
  while [ $tries -lt 240 ]; do
    now=$(nolt_wine_pids | tr '\n' ' ')
    if [ "$now" = "$last" ] && nolt_wine_running services.exe $now; then
      same=$((same + 1))
      [ $same -ge 4 ] && break
    else
      same=0
    fi
    last=$now
    tries=$((tries + 1))
    sleep 0.25
  done
  server=$(nolt_wine_server_pid) || { echo "wine: no wineserver runs for $WINEPREFIX after wineboot" >&2; return 1; }
  echo "$server" >"$WINEPREFIX/.nolt-server"
  if [ -n "${1:-}" ]; then
    # In a subshell of its own: the shell would keep copies of the streams
    # it redirects for a function, and the caller's pipe with them.
    (nolt_wine_idle_stop "$1") </dev/null >/dev/null 2>&1 9>&- &
  fi
}

# nolt_wine_running <comm> <pids...>: one of the processes has that name.
nolt_wine_running() {
  local name pid
  name=$1
  shift
  for pid in "$@"; do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] && return 0
  done
  return 1
}

# True while a program of $WINEPREFIX runs that is not one of the prefix's own
# (the services, the desktop, the server).
nolt_wine_busy() {
  local pid
  for pid in $(nolt_wine_pids); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      wineserver*|services.exe|winedevice.exe|plugplay.exe|svchost.exe|explorer.exe|rpcss.exe|"") ;;
      *) return 0 ;;
    esac
  done
  return 1
}

# nolt_wine_idle_stop <secs>: stops $WINEPREFIX's server once no program of
# its own has run for secs seconds, and ends when the server is gone. A run of
# cmake/wine-run.sh holds $WINEPREFIX/.nolt-boot.lock shared while its program
# runs: the server is stopped only under that lock held exclusively, so never
# between a run's check that the server is up and its program's start.
nolt_wine_idle_stop() {
  local idle
  idle=0
  while sleep 5; do
    nolt_wine_booted || return 0
    if nolt_wine_busy; then idle=0; continue; fi
    idle=$((idle + 5))
    [ $idle -ge "$1" ] || continue
    (
      flock -n -x 9 || exit 1
      nolt_wine_busy && exit 1
      nolt_wine_stop_server
    ) 9>>"$WINEPREFIX/.nolt-boot.lock" && return 0
    idle=0
  done
}

nolt_wine_wait_programs() {
  local tries
  tries=0
  while nolt_wine_busy; do
    tries=$((tries + 1))
    [ $tries -le $((${1:-60} * 4)) ] || return 1
    sleep 0.25
  done
}

nolt_wine_stop_server() {
  local tries left
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  rm -f "$WINEPREFIX/.nolt-server"
  # -k ends every program of the prefix (SIGKILL) and the server; -w returns
  # when the server is gone. Then nothing of the prefix may be left.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
  tries=0
  while [ $tries -lt 120 ]; do
    left=$(nolt_wine_pids)
    [ -z "$left" ] && return 0
    if [ $tries -eq 40 ]; then
      # shellcheck disable=SC2086
      kill -KILL $left 2>/dev/null || true
    fi
    tries=$((tries + 1))
    sleep 0.25
  done
  echo "wine: processes of $WINEPREFIX are still running: $(nolt_wine_pids | tr '\n' ' ')" >&2
  return 1
}

# The prefix nolt_wine_start made, which nolt_wine_finish removes (the
# exported NOLT_WINE_PREFIX may come from a caller).
nolt_wine_own=""
nolt_wine_start() {
  nolt_wine_own=$(mktemp -d "${TMPDIR:-/tmp}/noltcs-wine.XXXXXX")
  export NOLT_WINE_PREFIX="$nolt_wine_own" WINEPREFIX="$nolt_wine_own"
  nolt_wine_boot
}

nolt_wine_finish() {
  [ -n "$nolt_wine_own" ] || return 0
  export WINEPREFIX="$nolt_wine_own"
  nolt_wine_stop_server || true
  rm -rf "$nolt_wine_own"
  nolt_wine_own=""
}
