#!/bin/sh
# Runs a Windows program under Wine for ctest. ./dev test creates the throwaway
# prefix and stops its wineserver afterwards; run by hand, a prefix under the
# build folder is used.
: "${WINEPREFIX:=$(dirname "$0")/../build/windows/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
