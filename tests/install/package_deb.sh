#!/usr/bin/env bash
# Builds the .deb, checks its metadata, unpacks it into a scratch root and
# runs the unpacked program on the example file.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = segsweep ] || { echo "bad Package"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = 1.3.0 ] || { echo "bad Version"; exit 1; }
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || { echo "no Maintainer"; exit 1; }
[ -n "$(dpkg-deb -f "$deb" Description)" ] || { echo "no Description"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "Depends lacks libc6"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
cd "$work"
"$work/root/usr/bin/segsweep" "$work/root/usr/share/doc/segsweep/examples/claims.x12" \
    "$work/claims.out" /U </dev/null >"$work/console.txt"
grep -q "Wrote  41 segments to ouput" "$work/console.txt" || { cat "$work/console.txt"; exit 1; }
[ -s "$work/claims.out" ] || { echo "no output"; exit 1; }
