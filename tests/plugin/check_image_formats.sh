#!/bin/sh
# check_image_formats.sh <scratch folder> <page-host command...>
# Runs the formats page, decodes each FILE:<name>:<Base64> line and opens the
# file with the real readers: ImageMagick, tiffinfo, qpdf and pdfinfo; the
# option files show their TIFF compression and JPEG quality.
scratch=$1; shift
rm -rf "$scratch"; mkdir -p "$scratch"
out=$("$@" 2>&1); status=$?
[ $status = 0 ] || { printf '%s\n' "$out" | grep -v '^FILE:'; echo "page host exit status $status"; exit 1; }
printf '%s\n' "$out" | grep '^FILE:' | while IFS=: read -r tag name text; do
  printf '%s' "$text" | base64 -d > "$scratch/$name" || echo "bad Base64 for $name" >> "$scratch/failures"
done
[ -f "$scratch/failures" ] && { cat "$scratch/failures"; exit 1; }
fail() { echo "$1"; exit 1; }
identify() { /usr/bin/identify -format "$2" "$scratch/$1" 2>&1 | head -1; }
compression() { tiffinfo "$scratch/$1" 2>/dev/null | sed -n 's/^ *Compression Scheme: //p' | head -1; }
# One table: file, what ImageMagick must report.
for row in "page.bmp BMP3 64x48" "page.jpg JPEG 64x48" "page.png PNG 64x48" "page.gif GIF 64x48" \
           "page.dcx DCX 64x48" "page.tif TIFF 64x48" "twin.bmp BMP3 64x48"; do
  set -- $row
  got=$(identify "$1" '%m %wx%h')
  [ "$got" = "$2 $3" ] || fail "$1: '$got', expected '$2 $3'"
done
tiffinfo "$scratch/page.tif" | grep -q 'Image Width: 64 Image Length: 48' || fail "page.tif: tiffinfo"
qpdf --check "$scratch/page.pdf" > /dev/null || fail "page.pdf: qpdf --check"
pdfinfo "$scratch/page.pdf" | grep -q '^Pages: *1$' || fail "page.pdf: pdfinfo"
cmp -s "$scratch/page.bmp" "$scratch/twin.bmp" || fail "the lower-case twin differs"
[ "$(compression call-jpeg.tif)" = JPEG ] || fail "call-jpeg.tif: $(compression call-jpeg.tif)"
[ "$(compression lasting-jpeg.tif)" = JPEG ] || fail "lasting-jpeg.tif: $(compression lasting-jpeg.tif)"
[ "$(compression call-none.tif)" = None ] || fail "call-none.tif: $(compression call-none.tif)"
[ "$(compression page.tif)" = None ] || fail "page.tif: $(compression page.tif)"
for row in "call-q30.jpg 30" "q75.jpg 75" "q40.jpg 40"; do
  set -- $row
  [ "$(identify "$1" %Q)" = "$2" ] || fail "$1: quality $(identify "$1" %Q), expected $2"
done
echo "ok: $scratch"
