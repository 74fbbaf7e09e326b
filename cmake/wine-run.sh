#!/bin/sh
# Runs a Windows program under Wine for ctest. ./dev test makes a throwaway
# prefix, boots it and stops its wineserver afterwards; run by hand, the prefix
# under the build folder is used, booted here first when its server is not up
# (cmake/wine-prefix.sh: a test must never be the first program of a server,
# or the prefix's services would keep its output open). That server stays ten
# minutes after its last program.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-prefix.sh"
if [ -z "${WINEPREFIX:-}" ]; then
  mkdir -p "$here/../build/windows/wineprefix"
  WINEPREFIX=$(cd "$here/../build/windows/wineprefix" && pwd)
fi
export WINEPREFIX
nolt_wine_env
if ! nolt_wine_booted; then
  mkdir -p "$WINEPREFIX"
  # Tests started at the same time boot the prefix once.
  (
    flock 9
    nolt_wine_booted || nolt_wine_boot 600
  ) 9>"$WINEPREFIX/.nolt-boot.lock" || exit 1
fi
exec wine "$@"
