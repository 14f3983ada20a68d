#!/usr/bin/env bash
# Many files in one run: the batch form (`segsweep --out-dir`) against the
# README's xargs recipe (one process per file) with the same number of jobs,
# in the same run, on the same inputs: many small files (copies of the
# sample) and some larger ones (the sample repeated to the size asked for).
# Prints each median wall time of --repetitions runs and the ratio
# xargs/batch, and the batch again with --no-sync (no flush of each output
# before its rename) and the ratio batch/--no-sync; the outputs of all three
# must be equal, else the exit code is 1.
#
#   batch_bench.sh SEGSWEEP SAMPLE [--small=N] [--large=N] [--large-mib=M]
#                  [--jobs=N] [--repetitions=N] [--dir=FOLDER]
#
# Defaults: 10000 small files, 100 files of 10 MiB, jobs one per processor,
# 3 repetitions, the folder TMPDIR or /tmp. Every file made is removed.
set -euo pipefail
program=$(realpath "$1") sample=$(realpath "$2")
shift 2
small=10000 large=100 large_mib=10 jobs=$(nproc) repetitions=3 dir=${TMPDIR:-/tmp}
for argument in "$@"; do
  case $argument in
    --small=*) small=${argument#*=} ;;
    --large=*) large=${argument#*=} ;;
    --large-mib=*) large_mib=${argument#*=} ;;
    --jobs=*) jobs=${argument#*=} ;;
    --repetitions=*) repetitions=${argument#*=} ;;
    --dir=*) dir=${argument#*=} ;;
    *) echo "unknown argument $argument" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d "$dir/batch_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export PATH="$(dirname "$program"):$PATH"

# The inputs: in/small/ and in/large/.
mkdir -p "$work/in/small" "$work/in/large"
for ((i = 0; i < small; i++)); do cp "$sample" "$work/in/small/s$i.x12"; done
unit=$work/unit.x12
cp "$sample" "$unit"
while [ "$(stat -c %s "$unit")" -lt $((large_mib * 1048576)) ]; do
  cat "$unit" "$unit" > "$work/twice" && mv "$work/twice" "$unit"
done
for ((i = 0; i < large; i++)); do cp "$unit" "$work/in/large/l$i.x12"; done
rm "$unit"

# Median wall time in seconds of running "$@" $repetitions times, each run
# in a fresh folder of its own under $work/runs whose in/ is the inputs.
# Nothing is deleted between runs: a file system that has just deleted many
# files (ext4) hands out new ones far more slowly for a while, which would
# time the deletion rather than the job. The last run's folder stays as
# $work/runs/last.
median() {
  local times=()
  for ((r = 0; r < repetitions; r++)); do
    mkdir -p "$work/runs"
    local run
    run=$(mktemp -d "$work/runs/run.XXXXXX")
    ln -s "$work/in" "$run/in"
    local start end
    start=$(date +%s.%N)
    (cd "$run" && "$@") > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
    ln -sfn "$run" "$work/runs/last"
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((repetitions + 1) / 2))p"
}

batch_form() {
  segsweep -q --jobs "$jobs" --out-dir out --files0-from <(find -L "in/$1" -type f -print0)
}
# The same batch without the flush of each output before its rename.
batch_unflushed() {
  segsweep -q --no-sync --jobs "$jobs" --out-dir out --files0-from <(find -L "in/$1" -type f -print0)
}
# The README's xargs recipe, as it stands but for the folder it reads.
xargs_recipe() {
  mkdir -p out logs
  find -L "in/$1" -type f -print0 |
    xargs -0 -P "$jobs" -I{} sh -c \
      'n=$(basename "$1"); SEGSWEEP_ERROR_LOG="logs/$n.log" segsweep "$1" "out/$n" /U > /dev/null' \
      sh {}
}

status=0
echo "cores: $(nproc), jobs: $jobs, repetitions: $repetitions (median)"
for set in small large; do
  count=$small size="$(stat -c %s "$sample") bytes"
  if [ $set = large ]; then count=$large size="$large_mib MiB"; fi
  [ "$count" -gt 0 ] || continue
  batch=$(median batch_form $set)
  batch_out=$(readlink "$work/runs/last")/out
  recipe=$(median xargs_recipe $set)
  if ! diff -rq "$batch_out" "$(readlink "$work/runs/last")/out" > /dev/null; then
    echo "$set: the outputs differ" >&2
    status=1
  fi
  unflushed=$(median batch_unflushed $set)
  if ! diff -rq "$batch_out" "$(readlink "$work/runs/last")/out" > /dev/null; then
    echo "$set: the outputs without the flush differ" >&2
    status=1
  fi
  printf '%-6s %6d files of %-12s batch %7.3f s   xargs recipe %7.3f s   xargs/batch %5.2fx' \
    "$set" "$count" "$size" "$batch" "$recipe" "$(echo "$recipe / $batch" | bc -l)"
  printf '   --no-sync %7.3f s   batch/--no-sync %5.2fx\n' \
    "$unflushed" "$(echo "$batch / $unflushed" | bc -l)"
done
exit $status
