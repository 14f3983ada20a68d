#!/usr/bin/env bash
# The configured and compressed man page $1 names version $2 and date $3 in
# its title line, keeps no unreplaced @VARIABLE@, and renders without a single
# groff warning.
# Exit 77 (skipped) where groff is not installed, after the other checks.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page=$work/segsweep.1 version=$2 date=$3
gzip -dc "$1" >"$page"
want=".TH SEGSWEEP 1 \"$date\" \"segsweep $version\" \"User Commands\""
title=$(head -n 1 "$page")
[ "$title" = "$want" ] || { echo "title line is: $title"; echo "expected:      $want"; exit 1; }
if grep -n '@[A-Za-z_]*@' "$page"; then echo "unreplaced variables"; exit 1; fi
command -v groff >/dev/null || exit 77
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
