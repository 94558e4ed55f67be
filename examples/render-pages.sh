#!/usr/bin/env bash
# Renders the example batch and the virtual scanner profile that feeds it:
# three A4 sheets scanned on both sides, in colour, on a dark scanner
# background. Fronts carry text and a Code 39 barcode (zint); the first back
# is skewed by 2.5 degrees; the third front carries an endorser's imprint and
# the third back is blank paper.
#
#   examples/render-pages.sh <folder> [dpi] [product name]
#
# Writes <folder>/sheet<N>-<front|back>.bmp and <folder>/example.profile.
set -euo pipefail
out=$1
dpi=${2:-150}
product=${3:-Tessivane Example Scanner}
mkdir -p "$out"
magick=/usr/bin/convert
w=$((dpi * 827 / 100))
h=$((dpi * 1169 / 100))
border=$((dpi / 5))
point=$((dpi / 6))     # 12-point text
margin=$((dpi * 3 / 4))
module=$(((dpi + 50) / 100))
[ "$module" -lt 2 ] && module=2

# page <file> <heading> <barcode data or -> <rotation degrees> [blank]
page() {
  local file=$1 heading=$2 code=$3 angle=$4 blank=${5:-}
  local args=(-size "${w}x${h}" xc:white)
  if [ -z "$blank" ]; then
    args+=(-fill '#1d4e89' -draw "rectangle $margin,$margin $((w - margin)),$((margin + point * 2))")
    args+=(-font DejaVu-Sans -fill white -pointsize "$((point * 3 / 2))"
           -annotate "+$((margin + point / 2))+$((margin + point * 3 / 2))" "$heading")
    args+=(-fill black -pointsize "$point")
    local y=$((margin + point * 5)) i=1
    while [ "$y" -lt $((h * 2 / 3)) ]; do
      args+=(-annotate "+$margin+$y" "Line $i of the example page: the scanner sends it, the engine cleans it.")
      y=$((y + point * 2))
      i=$((i + 1))
    done
  fi
  if [ "$code" != "-" ]; then
    zint -b 8 --notext --scale="$(awk "BEGIN {print $module / 2}")" --height=40 -d "$code" \
      -o "$out/.symbol.png"
    args+=("$out/.symbol.png" -geometry "+$margin+$((h * 3 / 4))" -composite)
  fi
  "$magick" "${args[@]}" -background gray20 -rotate "$angle" \
    -gravity center -extent "$((w + 2 * border))x$((h + 2 * border))" \
    -units PixelsPerInch -density "$dpi" -type TrueColor -compress none "BMP3:$out/$file"
}

page sheet1-front.bmp "Invoice 1001" TSV-1001 0
page sheet1-back.bmp "Terms and conditions" - 2.5
page sheet2-front.bmp "Invoice 1002" TSV-1002 0
page sheet2-back.bmp "Notes" - 0
page sheet3-front.bmp "Delivery note 1003" TSV-1003 0
page sheet3-back.bmp "" - 0 blank
rm -f "$out/.symbol.png"

{
  printf '[identity]\nProductName = %s\n\n[device]\nFeeder = 1\nDuplex = 1\n' "$product"
  n=1
  for sheet in 1 2 3; do
    for side in front back; do
      printf '\n[page %d]\nSide = %s\nImage = %s\n' "$n" "$side" "$out/sheet$sheet-$side.bmp"
      [ "$sheet$side" = 3front ] && printf 'TWEI_ENDORSEDTEXT = TSV 0003 RECEIVED\n'
      n=$((n + 1))
    done
  done
  # The scanner does not deskew itself, so the scanning library does.
  printf '\n[capability ICAP_AUTOMATICDESKEW]\nUnsupported = 1\n'
} > "$out/example.profile"
