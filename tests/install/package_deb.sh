#!/usr/bin/env bash
# Builds the .deb under a builder's strict umask, checks its metadata, the
# owners and modes of its files, its copyright file and compressed files,
# runs lintian on it where lintian is installed, then unpacks it into a
# scratch root and runs the unpacked program on the example file.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(umask 077 && cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = segsweep ] || { echo "bad Package"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = 1.3.0 ] || { echo "bad Version"; exit 1; }
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || { echo "no Maintainer"; exit 1; }
[ -n "$(dpkg-deb -f "$deb" Description)" ] || { echo "no Description"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "Depends lacks libc6"; exit 1; }

# Everything belongs to root; folders are 0755, programs 0755, other files
# 0644, in the data and in the control archive alike.
listing=$( (dpkg-deb -c "$deb"; dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -) |
  awk '{ want = $1 ~ /^d/ ? "drwxr-xr-x" : $6 ~ /^\.\/usr\/bin\// ? "-rwxr-xr-x" : "-rw-r--r--" }
       $1 != want || $2 != "root/root"')
[ -z "$listing" ] || { echo "wrong owner or mode:"; echo "$listing"; exit 1; }

# The copyright file is in Debian's machine-readable format, and the full
# text it points to is LICENSE.
dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/segsweep
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  { echo "copyright is not in the machine-readable format"; exit 1; }
text=$(grep -o '/usr/share/common-licenses/[A-Za-z0-9.-]*' "$doc/copyright") ||
  { echo "copyright points to no license text"; exit 1; }
if [ -e "$text" ]; then
  cmp -s "$text" "$source/LICENSE" || { echo "$text is not LICENSE"; exit 1; }
fi
[ ! -e "$doc/LICENSE" ] || { echo "LICENSE beside the copyright file"; exit 1; }
# Compressed with -9n: no name and no time in the header (the same bytes in
# every build), the flag of the best compression set.
for gz in "$doc/changelog.gz" "$work/root/usr/share/man/man1/segsweep.1.gz"; do
  [ "$(od -An -tx1 -j3 -N6 "$gz" | tr -d ' ')" = 000000000002 ] ||
    { echo "not compressed with gzip -9n: $gz"; exit 1; }
  gzip -t "$gz"
done

# Any error or warning from lintian fails, but the tags kept on purpose:
# comma-separated in kept, each with its reason here (none at present).
kept=
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error,warning ${kept:+--suppress-tags "$kept"} "$deb" ||
    { echo "lintian: the tags above"; exit 1; }
fi

cd "$work"
"$work/root/usr/bin/segsweep" "$doc/examples/claims.x12" "$work/claims.out" /U </dev/null \
    >"$work/console.txt"
grep -q "Wrote  41 segments to ouput" "$work/console.txt" || { cat "$work/console.txt"; exit 1; }
[ -s "$work/claims.out" ] || { echo "no output"; exit 1; }
