#!/usr/bin/env bash
# Runs the SANE scan page in the page host against SANE's test backend and
# compares every page it saved with what scanimage writes from the same
# configuration and options.
#
#   run_sane_page.sh <build> <page host> <module> <page> <settings> <test.conf lines> <scanimage options>
#
# <settings> are the page's variables (JavaScript); <test.conf lines> are
# added to the test backend's configuration (\n between lines); <scanimage
# options> are those that make scanimage scan the same pages (with
# --batch-count=N for the first N pages of the feeder), or "-" for no
# comparison. SANE_PAGE_FAULT ("<page>:<what>") puts the fault backend
# (fault_backend.cpp) in front of the test backend for the page host.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)
build=$(cd "$1" && pwd) host=$2 module=$(realpath "$3") page=$4 settings=$5 conf=$6 options=$7
work=$(mktemp -d /tmp/sane-page-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/sane" "$work/saved" "$work/expected" "$work/log"
# A copy, not a link: a standard source manager skips links.
cp "$build/lib/sane.ds" "$work/sources/sane.ds"
# The test backend cancels its reader thread (asynchronously) once a frame's
# bytes were read, and a thread cancelled on its way out can leave the
# dynamic loader's lock taken for good. With a delay after each buffer the
# reader is asleep, a safe place, when the cancel comes.
printf 'number_of_devices 1\ntest-picture "Color pattern"\nbr_x 40.0\nbr_y 50.0\nread-delay true\nread-delay-duration 10000\n%b\n' \
  "$conf" > "$work/sane/test.conf"
printf 'scan.example.com\n' > "$work/allowed-domains.txt"
export SANE_CONFIG_DIR=$work/sane
export LSAN_OPTIONS=suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
export TESSIVANE_WINDOWS_DIR=$build/lib
export TESSIVANE_TWAIN_SOURCES=$work/sources
export TESSIVANE_ALLOWED_DOMAINS=$work/allowed-domains.txt
export TESSIVANE_LOG_DIR=$work/log
{ printf '%s\n' "$settings"; cat "$top/tests/plugin/pages/common.js" "$page"; } > "$work/page.js"
if [ -n "${SANE_PAGE_FAULT:-}" ]; then
  printf 'tsvfault\n' > "$work/sane/dll.conf"
  run_env=(env "LD_LIBRARY_PATH=$build/lib/sane_fault_backend${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "TSVFAULT_AT=$SANE_PAGE_FAULT")
else
  printf 'test\n' > "$work/sane/dll.conf"
  run_env=(env)
fi
set +e
"${run_env[@]}" "$host" --module "$module" --url https://scan.example.com/scan.html --timeout 120 "$work/page.js" > "$work/out.txt"
status=$?
set -e
grep -v '^@save ' "$work/out.txt" || true
[ "$status" = 0 ] || { echo "run_sane_page: the page ended with $status" >&2; exit 1; }
awk -v saved="$work/saved" '$1 == "@save" && $2 ~ /^page-[0-9]+\.png$/ { print $3 > (saved "/" $2 ".b64"); close(saved "/" $2 ".b64") }' "$work/out.txt"
for b in "$work"/saved/*.b64; do
  [ -e "$b" ] || continue
  base64 -d "$b" > "${b%.b64}"
done
[ "$options" = - ] && exit 0
# The test backend alone for scanimage: the fault comes after the pages compared.
printf 'test\n' > "$work/sane/dll.conf"
eval "scan_options=($options)"
case " $options " in
  *" --batch"*) (cd "$work/expected" && scanimage -d test:0 --format=pnm "${scan_options[@]}" --batch=page-%d.pnm 2>/dev/null) || true ;;
  *) scanimage -d test:0 --format=pnm "${scan_options[@]}" > "$work/expected/page-1.pnm" ;;
esac
saved=$(ls "$work/saved" | grep -c '\.png$' || true)
expected=$(ls "$work/expected" | grep -c '\.pnm$' || true)
if [ "$saved" != "$expected" ]; then
  echo "run_sane_page: $saved pages saved, scanimage wrote $expected" >&2
  exit 1
fi
for n in $(seq 1 "$saved"); do
  differ=$(/usr/bin/compare -metric AE "$work/saved/page-$n.png" "$work/expected/page-$n.pnm" null: 2>&1) || true
  size=$(/usr/bin/identify -format '%wx%h %[bit-depth] %[colorspace]' "$work/saved/page-$n.png")
  want=$(/usr/bin/identify -format '%wx%h' "$work/expected/page-$n.pnm")
  if [ "$differ" != 0 ] || [ "${size%% *}" != "$want" ]; then
    echo "run_sane_page: page $n ($size) differs from scanimage's ($want) in $differ pixels" >&2
    exit 1
  fi
done
echo "run_sane_page: $saved pages equal to scanimage's"
