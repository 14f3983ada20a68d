#!/usr/bin/env bash
# The man page renders without a single groff warning. Exit 77 (skipped)
# where groff is not installed.
set -euo pipefail
command -v groff >/dev/null || exit 77
warnings=$(groff -man -ww -z "$1" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
