#!/usr/bin/env bash
# Builds the PDF-append fuzzer with clang++ in its own folder, makes a seed
# corpus of documents by other producers (ImageMagick, Ghostscript, qpdf with
# cross-reference and object streams, linearized, encrypted), and runs the
# fuzzer for the given number of seconds.
#   run-fuzz.sh <source folder> <build folder> <seconds>
set -euo pipefail
src=$1; out=$2; seconds=${3:-5}
command -v clang++ >/dev/null || { echo "no clang++: skipped"; exit 77; }
# The sanitizer options of the surrounding test run are not the fuzzer's.
unset ASAN_OPTIONS UBSAN_OPTIONS
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out.cmake.log" 2>&1 ||
  { cat "$out.cmake.log"; exit 1; }
cmake --build "$out" >"$out.build.log" 2>&1 || {
  if grep -q "libclang_rt.fuzzer\|fsanitize=fuzzer" "$out.build.log"; then
    echo "clang++ has no libFuzzer runtime: skipped"; cat "$out.build.log"; exit 77
  fi
  cat "$out.build.log"; exit 1; }

corpus="$out/corpus"; work="$out/work"
rm -rf "$corpus" "$work"; mkdir -p "$corpus" "$work"
# ImageMagick's policy refuses its "PDF" coder; the same coder writes as "PDFA".
/usr/bin/convert -seed 1 -size 64x48 gradient:red-blue plasma:fractal xc:green -density 72 "PDFA:$work/im.pdf"
cp "$work/im.pdf" "$corpus/imagemagick.pdf"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$corpus/ghostscript.pdf" "$work/im.pdf"
qpdf --object-streams=generate "$work/im.pdf" "$corpus/object-streams.pdf"
qpdf --linearize "$work/im.pdf" "$corpus/linearized.pdf"
qpdf --linearize --object-streams=generate "$work/im.pdf" "$corpus/linearized-object-streams.pdf"
qpdf --encrypt u o 128 --use-aes=y -- "$work/im.pdf" "$corpus/encrypted.pdf"
qpdf --qdf "$work/im.pdf" "$corpus/qdf.pdf"

"$out/pdf_append_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 "$work" "$corpus" 2>&1 | tail -n 30
exit "${PIPESTATUS[0]}"
