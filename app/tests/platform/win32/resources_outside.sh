#!/bin/sh
# The executable's resources as tools outside Windows see them (icoutils): the version block, the
# manifest and icon group 32512 with its six 32-bit images.
set -eu
exe=$1
listing=$(wrestool -l "$exe")
echo "$listing"
echo "$listing" | grep -q -- "--type=16 --name=1 "
echo "$listing" | grep -q -- "--type=24 --name=1 "
echo "$listing" | grep -q -- "--type=14 --name=32512 "
[ "$(echo "$listing" | grep -c -- "--type=3 ")" -eq 6 ]
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
wrestool -x --type=14 --name=32512 -o "$scratch/group.ico" "$exe"
images=$(icotool -l "$scratch/group.ico")
echo "$images"
[ "$(echo "$images" | grep -c -- "--bit-depth=32")" -eq 6 ]
for size in 16 24 32 48 64 256; do
  echo "$images" | grep -q -- "--width=$size --height=$size --bit-depth=32"
done
echo "resources: as expected"
