#!/bin/sh
# Rebuilds the product's pictures into the source tree:
#   installer/payload/NoltCS-avatar.png, NoltCS-N-bg.png, NoltCS.ico
#   launcher/ui/BackgroundLayout.txt, nolt6_00.tga .. nolt6_11.tga
# Builds tools/artwork in the host build first. Needs fonts-dejavu-core.
# Usage: tools/artwork/make-artwork.sh [--preview <folder>]
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
[ -f build/host/build.ninja ] || cmake --preset host
cmake --build --preset host --target nolt_artwork
exec build/host/bin/nolt_artwork "$src" "$@"
