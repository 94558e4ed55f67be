#!/usr/bin/env bash
# Runs the example page at 75 dpi and checks what it printed and saved: five
# pages (the blank back dropped), the barcodes of the fronts (the rendered
# symbols read by zbarimg too), and every saved page a PDF that poppler reads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=$1 out=$2
rm -rf "$out"
"$top/examples/run-example.sh" "$build" "$out" 75 pdf | tee "$out.txt"
fail() { echo "check_example: $*" >&2; exit 1; }
[ "$(grep -c '^page [0-9]*:' "$out.txt")" = 5 ] || fail "five page lines expected"
grep -q '^done: 5 pages$' "$out.txt" || fail "no end line"
for sheet in 1 2 3; do
  code=TSV-100$sheet
  [ "$(zbarimg -q --raw "$out/scanner/sheet$sheet-front.bmp" 2>/dev/null)" = "$code" ] || fail "sheet $sheet carries no $code"
  grep -q "\"$code\"" "$out.txt" || fail "barcode $code missing"
done
for n in 1 2 3 4 5; do
  pdfinfo "$out/page-$n.pdf" > /dev/null || fail "page-$n.pdf is not a PDF"
done
