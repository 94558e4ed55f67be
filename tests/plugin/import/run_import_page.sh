#!/usr/bin/env bash
# Runs an import or source-query page script in the page host against the
# virtual scanner, with the files to import made by ImageMagick and libtiff's
# tools.
#
#   run_import_page.sh <build folder> <page host> <module> <script>
#
# The page gets a global `files` with the full paths of: pdf (one page, made
# by tiff2pdf), tiff (two pages of 120 x 90 and 60 x 40), jpeg (50 x 30), doc
# (a text file), corrupt (a .tif whose header is TIFF's and the rest
# garbage), empty (an empty .tif), and `folder`, the folder that holds
# them. Scanners: "Values Scanner" (brightness 0..255 step 1, contrast one
# value, resolutions an enumeration, no orientation, settings dialog answered
# OK), "Range Scanner" (a feeder with duplex, resolutions a range, settings
# dialog cancelled), both posting their events as window messages; "Caller
# Scanner" (events only through the TWAIN 2 callback, settings dialog
# answered OK, no brightness, contrast, resolutions, threshold, pixel types or
# paper sizes to read, landscape only); "Dialogless Scanner" (its settings
# dialog cannot be shown).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) host=$2 module=$(realpath "$3") script=$4
work=$(mktemp -d /tmp/import-page-XXXXXX)
trap 'rm -rf "$work"' EXIT
files=$work/My\ Documents
mkdir -p "$files" "$work/scanner" "$work/sources" "$work/log"

/usr/bin/convert -size 120x90 xc:red -size 60x40 xc:blue -depth 8 "$files/two pages.tif"
[ "$(tiffinfo "$files/two pages.tif" 2>/dev/null | grep -c 'TIFF Directory')" = 2 ] || { echo "no 2-page TIFF" >&2; exit 1; }
/usr/bin/convert -size 80x60 xc:white -depth 8 -type TrueColor -compress none "$work/one.tif"
tiff2pdf -o "$files/letter.pdf" "$work/one.tif"
qpdf --check "$files/letter.pdf" > /dev/null
/usr/bin/convert -size 50x30 xc:green "$files/photo.jpg"
printf 'Minutes of the meeting\n' > "$files/notes.doc"
{ printf 'II*\0\x08\0\0\0'; head -c 200 /dev/zero | tr '\0' '\377'; } > "$files/broken.tif"
: > "$files/empty.tif"

cat > "$work/scanner/values.profile" <<'PROFILE'
[identity]
ProductName = Values Scanner
[events]
Delivery = message
SettingsDialog = ok
[capability ICAP_BRIGHTNESS]
Type = TWTY_FIX32
Container = TWON_RANGE
Min = 0
Max = 255
Step = 1
Current = 128
Default = 128
[capability ICAP_CONTRAST]
Type = TWTY_FIX32
Container = TWON_ONEVALUE
Values = 0
Current = 0
[capability ICAP_XRESOLUTION]
Type = TWTY_FIX32
Container = TWON_ENUMERATION
Values = 100, 200, 300
Current = 200
Default = 200
[capability ICAP_ORIENTATION]
Unsupported = 1
[capability ICAP_SUPPORTEDSIZES]
Type = TWTY_UINT16
Container = TWON_ENUMERATION
Values = 0, 1, 3
Current = 1
PROFILE
cat > "$work/scanner/range.profile" <<'PROFILE'
[identity]
ProductName = Range Scanner
[device]
Feeder = 1
Duplex = 1
[events]
Delivery = message
SettingsDialog = cancel
[capability ICAP_XRESOLUTION]
Type = TWTY_FIX32
Container = TWON_RANGE
Min = 50
Max = 600
Step = 50
Current = 300
Default = 300
PROFILE

cat > "$work/scanner/caller.profile" <<'PROFILE'
[identity]
ProductName = Caller Scanner
[events]
Delivery = callbackonly
DelayMs = 30
SettingsDialog = ok
[capability ICAP_BRIGHTNESS]
Unsupported = 1
[capability ICAP_CONTRAST]
Unsupported = 1
[capability ICAP_XRESOLUTION]
Unsupported = 1
[capability ICAP_THRESHOLD]
Unsupported = 1
[capability ICAP_PIXELTYPE]
Unsupported = 1
[capability ICAP_SUPPORTEDSIZES]
Unsupported = 1
[capability ICAP_ORIENTATION]
Type = TWTY_UINT16
Container = TWON_ENUMERATION
Values = 3
Current = 3
Default = 3
PROFILE
cat > "$work/scanner/dialogless.profile" <<'PROFILE'
[identity]
ProductName = Dialogless Scanner
[fault]
Triplet = DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDSUIONLY
Call = 0
PROFILE

# A copy, not a link: a standard source manager skips links.
cp "$build/lib/vscan.ds" "$work/sources/vscan.ds"
printf 'scan.example.com\n' > "$work/allowed-domains.txt"
export TESSIVANE_WINDOWS_DIR=$build/lib
export TESSIVANE_TWAIN_SOURCES=$work/sources
export TESSIVANE_VSCAN_PROFILES=$work/scanner
export TESSIVANE_ALLOWED_DOMAINS=$work/allowed-domains.txt
export TESSIVANE_LOG_DIR=$work/log
export XDG_DATA_HOME=$work/data

# The page's globals: JSON strings of the paths.
quote() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}
page=$work/$(basename "$script")
{
  printf 'var folder = %s;\n' "$(quote "$files")"
  printf 'var files = {pdf: %s, tiff: %s, jpeg: %s, doc: %s, corrupt: %s, empty: %s};\n' \
    "$(quote "$files/letter.pdf")" "$(quote "$files/two pages.tif")" "$(quote "$files/photo.jpg")" \
    "$(quote "$files/notes.doc")" "$(quote "$files/broken.tif")" "$(quote "$files/empty.tif")"
  cat "$here/../pages/common.js" "$script"
} > "$page"
# KEEP_IMPORT_PAGE keeps the folder of a failed run, with the library's log.
if [ -n "${KEEP_IMPORT_PAGE:-}" ]; then
  mkdir -p "$work/module"
  ln -s "$build"/lib/*.so "$work/module/"
  ln -sf "$module" "$work/module/$(basename "$module")"
  printf 'LogFile=2\n' > "$work/module/$(basename "$module" .so).ini"
  module=$work/module/$(basename "$module")
fi
set +e
"$host" --module "$module" --url https://scan.example.com/scan.html --timeout "${IMPORT_PAGE_TIMEOUT:-60}" "$page"
status=$?
if [ "$status" != 0 ] && [ -n "${KEEP_IMPORT_PAGE:-}" ]; then
  trap - EXIT
  echo "kept $work" >&2
fi
exit "$status"
