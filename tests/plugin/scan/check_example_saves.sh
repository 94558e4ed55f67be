#!/usr/bin/env bash
# The example runner takes what the page prints as data: a page that prints
# save lines with a shell command, paths out of the folder or odd names gets
# none of them run or written, its one good name saved, and a refusal status;
# a format that is not one of the file formats is refused before the page runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=$1
work=$(mktemp -d /tmp/example-saves-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_example_saves: $*" >&2; exit 1; }
mkdir -p "$work/out/a/b" "$work/scanner"
: > "$work/scanner/example.profile"  # present: the runner renders nothing
hello=$(printf 'hello' | base64)
cat > "$work/page.js" <<JS
var lines = [
  'x\$(touch\${IFS}ran-a-command) $hello',
  'x\`touch\${IFS}ran-a-command\` $hello',
  '../../escaped.txt $hello',
  '.. $hello',
  '.hidden $hello',
  'a..b $hello',
  'ok.txt $hello',
  'x";touch ran-a-command;" $hello',
  'bad-data.txt \$(touch\${IFS}ran-a-command)',
];
for (var i = 0; i < lines.length; i++) console.log('@save ' + lines[i]);
console.log('@save two words ' + '$hello');
host.done(0);
JS
cd "$work/out/a/b"
set +e
EXAMPLE_SCANNER=$work/scanner EXAMPLE_PAGE=$work/page.js "$top/examples/run-example.sh" "$build" . 75 pdf \
  > "$work/stdout.txt" 2> "$work/stderr.txt"
status=$?
set -e
[ "$status" = 2 ] || { cat "$work/stderr.txt" >&2; fail "status $status, the refusal status 2 expected"; }
[ "$(cat "$work/out/a/b/ok.txt")" = hello ] || fail "the good name was not saved"
[ "$(grep -c 'refused a save line' "$work/stderr.txt")" = 9 ] || fail "nine refusals expected"
found=$(find "$work" -name 'ran-a-command*' -o -name 'escaped.txt' -o -name 'bad-data.txt' -o -name '.hidden' |
        head -1)
[ -z "$found" ] || fail "the page's text was run or written: $found"
[ -z "$(find "$work/out/a/b" -maxdepth 1 -name '.saves.*')" ] || fail "the runner left its save folder"
for format in 'pdf;x' "pdf'" ../pdf; do
  if EXAMPLE_SCANNER=$work/scanner EXAMPLE_PAGE=$work/page.js "$top/examples/run-example.sh" "$build" \
       "$work/out2" 75 "$format" > /dev/null 2>&1; then
    fail "format $format was taken"
  fi
  [ ! -e "$work/out2/scan.js" ] || fail "format $format reached the page"
done
echo "check_example_saves: ok"
