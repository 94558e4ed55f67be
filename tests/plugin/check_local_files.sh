#!/bin/sh
# check_local_files.sh <scratch folder> <page-host command...>
# Runs the local-files page in a private per-user data folder, decrypts the
# page's trusted file with OpenSSL and the key derived from "my_key" and opens
# it with tiffinfo, and checks the transcoded file with ImageMagick.
scratch=$1; shift
rm -rf "$scratch"; mkdir -p "$scratch/data"
export XDG_DATA_HOME="$scratch/data"
out=$("$@" 2>&1); status=$?
printf '%s\n' "$out" | grep -v '^FILE:'
[ $status = 0 ] || { echo "page host exit status $status"; exit 1; }
fail() { echo "$1"; exit 1; }
folder=$(printf '%s\n' "$out" | sed -n 's/^FOLDER://p')
[ "$folder" = "$scratch/data/Telvo/Tessivane/Persistent/" ] || fail "folder '$folder'"
[ "$(stat -c %a "$folder")" = 700 ] || fail "folder mode $(stat -c %a "$folder")"
printf '%s\n' "$out" | grep '^FILE:' | while IFS=: read -r tag name text; do
  printf '%s' "$text" | base64 -d > "$scratch/$name"
done
id=$(printf '%s\n' "$out" | sed -n 's/^ELF://p')
[ -n "$id" ] || fail "no id"
[ "$(stat -c %a "$folder$id")" = 600 ] || fail "file mode $(stat -c %a "$folder$id")"
openssl enc -d -aes-128-cbc -K 13606B772B52B5F83BE4FF04572EB8AC -iv 00000000000000000000000000000000 \
  -in "$folder$id" -out "$scratch/decrypted.tif" || fail "openssl cannot decrypt $id"
tiffinfo "$scratch/decrypted.tif" | grep -q 'Image Width: 64 Image Length: 48' || fail "decrypted.tif: tiffinfo"
tiffinfo "$scratch/stored.tif" | grep -q 'Image Width: 64 Image Length: 48' || fail "stored.tif: tiffinfo"
[ "$(/usr/bin/identify -format '%m %wx%h' "$scratch/transcoded.jpg")" = "JPEG 64x48" ] || fail "transcoded.jpg"
echo "ok: $scratch"
