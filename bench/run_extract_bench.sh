#!/bin/bash
# Extraction benchmark: unzipRaw against `unzip -q` on a generated archive of
# about 150 MB in 3000 entries, then peak memory on one ten times larger.
# Builds nothing: expects a configured and built tree (default build/host;
# NOLT_BENCH_BUILD=<dir> picks another, e.g. a Release build in build/bench,
# since build/host carries ASan, which slows everything down).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${NOLT_BENCH_BUILD:-$here/build/host}
bench=$build/bin/nolt_extract_bench
[ -x "$bench" ] || { echo "missing $bench: build the target nolt_extract_bench first" >&2; exit 1; }
command -v unzip >/dev/null || { echo "unzip is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/nolt-extract-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "build: $build"
# Uncompressed megabytes; the content deflates to about half, so the archives
# come out near 150 MB and 1.5 GB.
for spec in "290 3000 3" "2900 3000 1"; do
  read -r mb entries runs <<<"$spec"
  zip=$work/base-$mb.zip
  echo "generating $mb MiB of content in $entries entries..."
  "$bench" gen "$zip" "$entries" "$mb"
  cat "$zip" >/dev/null   # same warm cache for both tools
  "$bench" compare "$zip" "$work" "$runs"
  rm -f "$zip"
done
