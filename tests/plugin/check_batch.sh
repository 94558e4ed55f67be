#!/bin/sh
# check_batch.sh <tif|pdf> <scratch folder> <page-host command...>
# Runs the batch page for the format, decodes its Base64 output and checks the
# file with the real readers: three TIFF directories, or three PDF pages that
# qpdf accepts. Exit status 77 (skipped) when the format's library is absent.
format=$1; scratch=$2; shift 2
mkdir -p "$scratch"
out=$("$@" 2>&1); status=$?
[ $status = 0 ] || { printf '%s\n' "$out"; echo "page host exit status $status"; exit 1; }
file="$scratch/batch.$format"
case $out in *MISSING-LIBRARY*) printf '%s\n' "$out"; exit 77 ;; esac
printf '%s\n' "$out" | sed -n 's/^BATCH://p' | base64 -d > "$file" || { echo "no Base64 batch"; exit 1; }
case $format in
  tif)
    n=$(tiffinfo "$file" 2>/dev/null | grep -c 'TIFF Directory')
    [ "$n" = 3 ] || { tiffinfo "$file"; echo "$n directories"; exit 1; } ;;
  pdf)
    pdfinfo "$file" | grep -q '^Pages: *3$' || { pdfinfo "$file"; exit 1; }
    qpdf --check "$file" >/dev/null || { qpdf --check "$file"; exit 1; } ;;
esac
echo "ok: $file"
