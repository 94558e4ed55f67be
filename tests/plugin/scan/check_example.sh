#!/usr/bin/env bash
# Runs the example page at 75 dpi and checks what it printed and saved: five
# pages, each with its side, sheet, new-sheet mark and barcode (the blank back
# of the third sheet dropped), the rendered symbols read by zbarimg too, and
# every saved page a PDF that poppler reads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=$1 out=$2
rm -rf "$out"
"$top/examples/run-example.sh" "$build" "$out" 75 pdf | tee "$out.txt"
fail() { echo "check_example: $*" >&2; exit 1; }
[ "$(grep -c '^page [0-9]*:' "$out.txt")" = 5 ] || fail "five page lines expected"
# Each page's side, sheet, new-sheet mark and barcode, in order: the blank
# back of the third sheet is the page dropped.
expected='page 1: front of sheet 1 (new sheet) | Code 39 "TSV-1001"
page 2: back of sheet 1 | no barcode
page 3: front of sheet 2 (new sheet) | Code 39 "TSV-1002"
page 4: back of sheet 2 | no barcode
page 5: front of sheet 3 (new sheet) | Code 39 "TSV-1003"'
got=$(sed -n 's/^\(page [0-9]*: [a-z]* of sheet [0-9]*\( (new sheet)\)\{0,1\}\), [0-9]* x [0-9]* px at [0-9]* dpi, \(no barcode\|Code 39 "[^"]*"\).*/\1 | \3/p' "$out.txt")
[ "$got" = "$expected" ] || fail "page lines differ: $got"
! grep -q 'back of sheet 3' "$out.txt" || fail "the blank back of sheet 3 was not dropped"
[ ! -e "$out/page-6.pdf" ] || fail "a sixth page was saved"
grep -q '^done: 5 pages$' "$out.txt" || fail "no end line"
# The data source is copied into the sources folder: a standard manager skips links.
[ -f "$out/sources/vscan.ds" ] && [ ! -L "$out/sources/vscan.ds" ] || fail "the sources folder holds no copy of vscan.ds"
for sheet in 1 2 3; do
  code=TSV-100$sheet
  [ "$(zbarimg -q --raw "$out/scanner/sheet$sheet-front.bmp" 2>/dev/null)" = "$code" ] || fail "sheet $sheet carries no $code"
  grep -q "\"$code\"" "$out.txt" || fail "barcode $code missing"
done
for n in 1 2 3 4 5; do
  pdfinfo "$out/page-$n.pdf" > /dev/null || fail "page-$n.pdf is not a PDF"
done
