#!/usr/bin/env bash
# Installs the example's virtual scanner for this user: the profile and its
# page images (rendered at 300 dpi) in $XDG_DATA_HOME/tessivane/virtual-scanner
# (else ~/.local/share/tessivane/virtual-scanner). Nothing is done when they
# are there already; --force renders them again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${EXAMPLE_SCANNER:-${XDG_DATA_HOME:-$HOME/.local/share}/tessivane/virtual-scanner}
if [ "${1:-}" != "--force" ] && [ -f "$folder/example.profile" ]; then
  echo "virtual scanner: $folder"
  exit 0
fi
mkdir -p "$folder"
chmod 700 "$folder"
"$top/examples/render-pages.sh" "$folder" 300
echo "virtual scanner installed: $folder"
