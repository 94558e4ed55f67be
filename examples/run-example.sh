#!/usr/bin/env bash
# Runs the example page against the virtual scanner: renders the example
# batch and its profile (unless the scanner folder already has them), points
# the TWAIN source manager at the virtual scanner, runs examples/scan.js in
# the page host and writes the pages it saves into the output folder.
#
#   examples/run-example.sh <build folder> <output folder> [dpi] [format]
#
# EXAMPLE_SCANNER names the scanner folder (profile and page images); by
# default it is "scanner" in the output folder.
#
# The page's "@save <name> <base64>" lines become files; every other line is
# printed as it comes. The exit status is the page's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
dpi=${3:-150}
format=${4:-pdf}
mkdir -p "$out"
out=$(cd "$out" && pwd)
pages=${EXAMPLE_SCANNER:-$out/scanner}
if [ ! -f "$pages/example.profile" ]; then
  "$top/examples/render-pages.sh" "$pages" "$dpi"
fi
sources=$out/sources
mkdir -p "$sources"
ln -sf "$build/lib/vscan.ds" "$sources/vscan.ds"
printf 'localhost\n' > "$out/allowed-domains.txt"
printf 'var exampleFormat = %s;\n' "'$format'" > "$out/scan.js"
cat "$top/examples/scan.js" >> "$out/scan.js"
export TESSIVANE_WINDOWS_DIR=$build/lib
export TESSIVANE_TWAIN_SOURCES=$sources
export TESSIVANE_VSCAN_PROFILES=$pages
export TESSIVANE_ALLOWED_DOMAINS=$out/allowed-domains.txt
export TESSIVANE_LOG_DIR=${TESSIVANE_LOG_DIR:-$out/log}
set +e
"$build/bin/page-host" --module "$build/lib/libtessivane.so" --url http://localhost/scan.html \
  --timeout 120 "$out/scan.js" |
  awk -v out="$out" '
    $1 == "@save" { cmd = "base64 -d > \"" out "/" $2 "\""; print $3 | cmd; close(cmd); next }
    { print; fflush() }'
status=${PIPESTATUS[0]}
exit "$status"
