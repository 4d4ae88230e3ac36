#!/bin/sh
# The packaging step's mark, read back by marked copies of a program that reads it as the app
# does: the build as the compiler made it says "unknown", each marked copy its installer.
set -eu
python=$1 tool=$2 probe=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }
[ "$("$probe")" = unknown ] || fail "the unmarked build says $("$probe")"
for kind in nsis msi; do
  "$python" "$tool" "$probe" "$scratch/$kind" "$kind"
  [ "$("$scratch/$kind")" = "$kind" ] || fail "the $kind copy says $("$scratch/$kind")"
  [ "$("$probe")" = unknown ] || fail "marking a copy changed the original"
done
# A copy is marked once; a kind the app does not know is refused.
if "$python" "$tool" "$scratch/nsis" "$scratch/twice" msi 2>/dev/null; then
  fail "a marked copy was marked again"
fi
if "$python" "$tool" "$probe" "$scratch/other" zip 2>/dev/null; then fail "zip was taken"; fi
[ ! -e "$scratch/twice" ] && [ ! -e "$scratch/other" ] || fail "a refused mark wrote a file"
echo "unmarked, nsis and msi copies each know their installer"
