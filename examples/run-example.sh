#!/usr/bin/env bash
# Runs the example page against the virtual scanner: renders the example
# batch and its profile (unless the scanner folder already has them), points
# the TWAIN source manager at the virtual scanner, runs examples/scan.js (after
# the example's settings and page lines, examples/web/example-scan.js) in the
# page host and writes the pages it saves into the output folder.
#
#   examples/run-example.sh <build folder> <output folder> [dpi] [format]
#
# EXAMPLE_SCANNER names the scanner folder (profile and page images); by
# default it is "scanner" in the output folder.
#
# The page's "@save <name> <base64>" lines become files in the output folder;
# every other line is printed as it comes. What the page prints is data: a
# name is taken only when it is made of letters, digits, ".", "_" and "-",
# begins with a letter or digit and holds no "..", and it is written by awk's
# own file output, never through a shell. The exit status is the page's, or
# 2 when a save line was refused.
#
# EXAMPLE_PAGE names another page script to run in place of examples/scan.js.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
dpi=${3:-150}
format=${4:-pdf}
page=${EXAMPLE_PAGE:-$top/examples/scan.js}
formats="bmp jpg jpeg tif tiff mpt png pdf gif dcx"
case " $formats " in
  *" $format "*) ;;
  *) echo "run-example: unknown format '$format' (one of: $formats)" >&2; exit 2 ;;
esac
if ! [[ $dpi =~ ^[0-9]{2,4}$ ]]; then
  echo "run-example: the resolution '$dpi' is no number of dots per inch" >&2
  exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
pages=${EXAMPLE_SCANNER:-$out/scanner}
if [ ! -f "$pages/example.profile" ]; then
  "$top/examples/render-pages.sh" "$pages" "$dpi"
fi
sources=$out/sources
mkdir -p "$sources"
# A copy, not a link: a standard source manager skips links in its sources
# folder. Removing first keeps cp from writing through a link an older run left.
rm -f "$sources/vscan.ds"
cp "$build/lib/vscan.ds" "$sources/vscan.ds"
printf 'localhost\n' > "$out/allowed-domains.txt"
printf 'var exampleFormat = %s;\n' "'$format'" > "$out/scan.js"
cat "$top/examples/web/example-scan.js" "$page" >> "$out/scan.js"
export TESSIVANE_WINDOWS_DIR=$build/lib
export TESSIVANE_TWAIN_SOURCES=$sources
export TESSIVANE_VSCAN_PROFILES=$pages
export TESSIVANE_ALLOWED_DOMAINS=$out/allowed-domains.txt
export TESSIVANE_LOG_DIR=${TESSIVANE_LOG_DIR:-$out/log}
# The Base64 texts are kept in a private folder while the page runs and
# decoded into the output folder when it has ended.
saves=$(mktemp -d "$out/.saves.XXXXXX")
trap 'rm -rf "$saves"' EXIT
set +e
"$build/bin/page-host" --module "$build/lib/libtessivane.so" --url http://localhost/scan.html \
  --timeout 120 "$out/scan.js" |
  awk -v saves="$saves" '
    $1 == "@save" {
      if (NF != 3 || $2 !~ /^[A-Za-z0-9][A-Za-z0-9._-]*$/ || index($2, "..") > 0 || $3 !~ /^[A-Za-z0-9+\/=]*$/) {
        print "run-example: refused a save line of the page" > "/dev/stderr"
        refused = 1
        next
      }
      file = saves "/" $2
      print $3 > file
      close(file)
      next
    }
    { print; fflush() }
    END { exit refused ? 2 : 0 }'
statuses=("${PIPESTATUS[@]}")
set -e
for saved in "$saves"/*; do
  [ -f "$saved" ] || continue
  base64 -d < "$saved" > "$out/${saved##*/}" || statuses[0]=1
done
[ "${statuses[0]}" = 0 ] && [ "${statuses[1]}" != 0 ] && exit "${statuses[1]}"
exit "${statuses[0]}"
