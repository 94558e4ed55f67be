#!/usr/bin/env bash
# Runs a scan page script in the page host against the virtual scanner.
#
#   run_scan_page.sh <build folder> <page host> <module> <script> [page host options...]
#
# The scanner folder holds the example batch (rendered at 50 dpi) under three
# profiles: "Example Duplex" (three sheets, one blank back, an imprint on the
# third front), "Long Duplex" (five sheets, no blank page), "Two Sheets"
# (two sheets, no blank page), "Jam Feeder" (a simplex feeder whose second
# page jams), "Slow Strips" (memory transfers in slow strips), and the faulty
# sources "Lost Ready", "Never Finish", "Stuck Source" and "Crash Feeder".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd) host=$2 module=$(realpath "$3") script=$4
shift 4
work=$(mktemp -d /tmp/scan-page-XXXXXX)
trap 'rm -rf "$work"' EXIT
pages=$work/scanner
"$top/examples/render-pages.sh" "$pages" 50 "Example Duplex"
# duplex_profile <name> <sheets>
duplex_profile() {
  printf '[identity]\nProductName = %s\n[device]\nFeeder = 1\nDuplex = 1\n' "$1"
  for n in $(seq 1 $(($2 * 2))); do
    side=front; [ $((n % 2)) = 0 ] && side=back
    printf '[page %d]\nSide = %s\nImage = %s\n' "$n" "$side" "$pages/sheet1-$side.bmp"
  done
}
duplex_profile "Long Duplex" 5 > "$pages/long.profile"
duplex_profile "Two Sheets" 2 > "$pages/two.profile"
{
  printf '[identity]\nProductName = Jam Feeder\n[device]\nFeeder = 1\n'
  printf '[page 1]\nImage = %s\n[page 2]\nImage = %s\nCondition = TWCC_PAPERJAM\n[page 3]\nImage = %s\n' \
    "$pages/sheet1-front.bmp" "$pages/sheet2-front.bmp" "$pages/sheet3-front.bmp"
} > "$pages/jam.profile"
# "Slow Strips": a simplex feeder whose memory transfers come in strips of one
# row, 5 ms each (15 s a page), so a page can abort in mid-transfer.
printf '[identity]\nProductName = Slow Strips\n[device]\nFeeder = 1\n[transfer]\nMechanism = memory\nBuffer = 300\nStripDelayMs = 5\n[page 1]\nWidth = 300\nHeight = 3000\nBits = 8\n[page 2]\nWidth = 300\nHeight = 3000\nBits = 8\n' \
  > "$pages/slow.profile"
# "Lost Ready": a feeder whose transfer-ready event never arrives although the
# source moves to its transfer-ready state; "Never Finish": memory transfers
# whose strips (5 ms each) never carry a row.
printf '[identity]\nProductName = Lost Ready\n[device]\nFeeder = 1\n[events]\nOnEnable = lostready\n[page 1]\nBits = 8\n[page 2]\nBits = 8\n' \
  > "$pages/lostready.profile"
printf '[identity]\nProductName = Never Finish\n[device]\nFeeder = 1\n[transfer]\nMechanism = memory\nNeverFinish = 1\nStripDelayMs = 5\n[page 1]\nBits = 8\n[page 2]\nBits = 8\n' \
  > "$pages/neverfinish.profile"
# "Stuck Source": refuses every MSG_DISABLEDS and never signals a transfer;
# "Crash Feeder": the driver crashes in its first native transfer.
printf '[identity]\nProductName = Stuck Source\n[device]\nFeeder = 1\n[events]\nOnEnable = nothing\n[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS\nCall = 0\n' \
  > "$pages/stuck.profile"
printf '[identity]\nProductName = Crash Feeder\n[device]\nFeeder = 1\n[fault]\nTriplet = DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET\nAction = crash\n[page 1]\nBits = 8\n' \
  > "$pages/crash.profile"
# The faulty batch's simplex feeders of ten small gray pages: "Batch Good",
# "Batch Jam" (a jam at page 6), "Batch Double" (a double feed at page 4)
# and "Batch Crash" (the driver crashes in its third native transfer).
batch_profile() {
  printf '[identity]\nProductName = %s\n[device]\nFeeder = 1\n%b\n' "$1" "$3"
  for n in $(seq 1 10); do
    printf '[page %d]\nWidth = 400\nHeight = 300\nBits = 8\n' "$n"
    if [ "$n" = "$2" ]; then printf 'Condition = %s\n' "$4"; fi
  done
}
batch_profile "Batch Good" 0 "" > "$pages/batch-good.profile"
batch_profile "Batch Jam" 6 "" TWCC_PAPERJAM > "$pages/batch-jam.profile"
batch_profile "Batch Double" 4 "" TWCC_PAPERDOUBLEFEED > "$pages/batch-double.profile"
batch_profile "Batch Crash" 0 '[fault]\nTriplet = DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET\nCall = 3\nAction = crash' \
  > "$pages/batch-crash.profile"
mkdir -p "$work/sources" "$work/log"
# A copy, not a link: a standard source manager skips links.
cp "$build/lib/vscan.ds" "$work/sources/vscan.ds"
# SCAN_PAGE_STANDARD_SOURCE=1 adds the data source written to the standard alone.
if [ -n "${SCAN_PAGE_STANDARD_SOURCE:-}" ]; then
  cp "$build/lib/standard_source/standard.ds" "$work/sources/standard.ds"
fi
printf 'scan.example.com\n' > "$work/allowed-domains.txt"
export TESSIVANE_WINDOWS_DIR=$build/lib
export TESSIVANE_TWAIN_SOURCES=$work/sources
export TESSIVANE_VSCAN_PROFILES=$pages
export TESSIVANE_VSCAN_TRACE=$work/trace.txt
export TESSIVANE_ALLOWED_DOMAINS=$work/allowed-domains.txt
export TESSIVANE_LOG_DIR=$work/log
# KEEP_SCAN_PAGE keeps the folder of a failed run, with the library's log.
if [ -n "${KEEP_SCAN_PAGE:-}" ]; then
  mkdir -p "$work/module"
  ln -s "$build"/lib/*.so "$work/module/"
  ln -sf "$module" "$work/module/$(basename "$module")"
  printf 'LogFile=2\n' > "$work/module/$(basename "$module" .so).ini"
  module=$work/module/$(basename "$module")
fi
cat "$here/../pages/common.js" "$script" > "$work/$(basename "$script")"
set +e
"$host" --module "$module" --url https://scan.example.com/scan.html --timeout ${SCAN_PAGE_TIMEOUT:-60} "$@" "$work/$(basename "$script")"
status=$?
if [ "$status" != 0 ] && [ -n "${KEEP_SCAN_PAGE:-}" ]; then
  trap - EXIT
  echo "kept $work" >&2
fi
exit "$status"
