#!/usr/bin/env bash
# The Windows program, segsweep.exe, run as a user runs it, through wine on
# the build machine: the seven layouts' golden files, the report's rules,
# the whole-or-nothing output, a Ctrl-C in the middle of a job, "-" in a pipeline, --help,
# names outside ASCII, wildcards and the paths --keep-paths refuses, and the
# zip package unpacked and run.
#
# program_under_wine.sh CASE WINE PROGRAM SOURCE_DIR WORK_DIR [CPACK BUILD_DIR]
set -euo pipefail
case_name=$1 wine=$2 program=$3 source=$4 work=$5
# Wine maps file names between Windows and this machine in the locale's
# character set; the names written here are UTF-8 whatever the caller's
# locale (a CI runner may have none).
export LC_ALL=C.UTF-8
golden=$source/tests/cli
example=$source/examples/claims.x12

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$example" claims.x12

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the program in the work folder with no console input; the console
# lines go to console.txt, the exit status to $status.
run() {
  set +e
  "$wine" "$program" "$@" < /dev/null > console.txt 2>&1
  status=$?
  set -e
}

# The job's temporary files beside its output.
no_temp_files() {
  local left
  left=$(find . -name '*.SGW*' -o -name 'SGW*' | head -1)
  [ -z "$left" ] || fail "temporary file left behind: $left"
}

# Many interchanges (the example doubled `doublings` times), so that a job
# takes long enough to be stopped or to fill a pipe.
make_big_input() {
  local doublings=$1
  cp claims.x12 big.x12
  for _ in $(seq "$doublings"); do
    cat big.x12 big.x12 > twice.x12
    mv twice.x12 big.x12
  done
}

case $case_name in
  layouts)
    for layout in W U LS M L B80 BL80; do
      option=/${layout%80}
      [ "$layout" = "${layout%80}" ] || option="$option;80"
      echo "old report" > SEGSWEEP_ERROR_LOG.TXT
      run "claims.x12;out.x12;$option"
      [ "$status" = 0 ] || fail "$layout: exit status $status"
      cmp out.x12 "$golden/claims.$layout.expected" || fail "$layout: output differs"
      [ ! -s SEGSWEEP_ERROR_LOG.TXT ] || fail "$layout: the log was not emptied"
      grep -q $'^End of Job with Return Code 0\r$' console.txt || fail "$layout: no end line"
      if grep -q $'[^\r]$' console.txt; then fail "$layout: a console line without CR LF"; fi
      cmp claims.x12 "$example" || fail "$layout: the input changed"
      no_temp_files
    done
    ;;

  split)
    # The pieces of a split in each layout, byte for byte those of the
    # Linux program (the golden files), and all pieces or none.
    for layout in W U LS M L B80 BL80; do
      option=/${layout%80}
      [ "$layout" = "${layout%80}" ] || option="$option:80"
      for level in set interchange; do
        rm -rf pieces
        run --split "$level" --layout "$option" --out-dir pieces claims.x12
        [ "$status" = 0 ] || fail "$layout $level: exit status $status"
        want=$golden/claims.$layout.expected
        [ "$level" = interchange ] || want=$golden/claims.sets.$layout.expected
        (cd pieces && cat $(ls | LC_ALL=C sort)) | cmp - "$want" ||
          fail "$layout $level: pieces differ"
      done
    done
    [ "$(ls pieces)" = $'claims.1.x12\nclaims.2.x12' ] || fail "names: $(ls pieces)"
    head -c 1000 claims.x12 > cut.x12
    mkdir -p cutpieces
    printf 'old piece' > cutpieces/cut.1.1.1.x12
    run --split set --out-dir cutpieces cut.x12
    [ "$status" = 1 ] || fail "cut input: exit status $status"
    [ "$(ls cutpieces)" = cut.1.1.1.x12 ] && [ "$(cat cutpieces/cut.1.1.1.x12)" = "old piece" ] ||
      fail "cut input: pieces changed: $(ls cutpieces)"
    no_temp_files
    ;;

  report)
    # The report through the output's own rules: never the input or the
    # output, a read-only one refused and kept, a plain one replaced whole,
    # a refused run's lines in place of an old report.
    printf 'old report' > r.jsonl
    run -q --report claims.x12 claims.x12 out.x12
    [ "$status" = 1 ] || fail "report is the input: exit status $status"
    cmp claims.x12 "$example" || fail "report is the input: the input changed"
    [ ! -e out.x12 ] || fail "report is the input: an output appeared"
    run -q --report r.jsonl claims.x12 out.x12
    [ "$status" = 0 ] || fail "report: exit status $status"
    grep -q '"input":"claims.x12","output":"out.x12","ok":true' r.jsonl || fail "report: $(cat r.jsonl)"
    printf 'read-only' > ro.jsonl
    attrib +R ro.jsonl 2>/dev/null || "$wine" cmd /c attrib +R ro.jsonl > /dev/null 2>&1 || true
    if "$wine" cmd /c "attrib ro.jsonl" 2>/dev/null | grep -q ' R '; then
      run -q --report ro.jsonl claims.x12 out2.x12
      [ "$status" = 1 ] || fail "read-only report: exit status $status"
      [ "$(cat ro.jsonl)" = read-only ] || fail "read-only report: replaced"
      [ ! -e out2.x12 ] || fail "read-only report: an output appeared"
    fi
    run -q --report r.jsonl --out-dir out --layout /Q claims.x12
    [ "$status" = 1 ] || fail "refused run: exit status $status"
    grep -q '"input":"claims.x12".*"ok":false.*"description":"Invalid output option' r.jsonl ||
      fail "refused run: $(cat r.jsonl)"
    no_temp_files
    ;;

  whole_or_nothing)
    # A scan that fails leaves an existing output as it was and makes no
    # new one.
    head -c 700 claims.x12 > cut.x12
    printf 'old output' > out.x12
    run "cut.x12;out.x12;/U"
    [ "$status" = 1 ] || fail "cut input: exit status $status"
    [ "$(cat out.x12)" = "old output" ] || fail "cut input: the old output changed"
    run "cut.x12;new.x12;/B;80"
    [ "$status" = 1 ] && [ ! -e new.x12 ] || fail "cut input: a new output appeared"
    grep -q "ERROR DESCRIPTION" SEGSWEEP_ERROR_LOG.TXT || fail "cut input: no report in the log"
    no_temp_files
    # A good job replaces it whole, in a folder named with backslashes too.
    mkdir sub
    printf 'old output' > sub/out.x12
    run "claims.x12;sub\\out.x12;/M"
    [ "$status" = 0 ] || fail "replace: exit status $status"
    cmp sub/out.x12 "$golden/claims.M.expected" || fail "replace: output differs"
    # A read-only output is refused and kept.
    "$wine" cmd /c attrib +R 'sub\out.x12' > /dev/null 2>&1
    run "claims.x12;sub/out.x12;/W"
    [ "$status" = 1 ] || fail "read-only output: exit status $status"
    cmp sub/out.x12 "$golden/claims.M.expected" || fail "read-only output: it changed"
    no_temp_files
    ;;

  ctrl_c)
    # Ctrl-C (SIGINT to the wine process, which wine turns into the
    # console's Ctrl-C event) while the job waits for its input, and again
    # while it writes a large output: the old output stays, no temporary
    # file is left, the log says why, and the exit status is Windows's for a
    # process ended by Ctrl-C (STATUS_CONTROL_C_EXIT, 0xC000013A, of which
    # the low byte reaches a POSIX parent); and a job killed outright.
    printf 'old output' > out.x12
    # The feeder holds none of the test's own streams, so that nothing waits
    # for it once the job has gone.
    "$wine" "$program" - out.x12 /U < <(exec 2> /dev/null; cat claims.x12; exec sleep 20) \
      > console.txt 2>&1 &
    job=$!
    sleep 3
    kill -INT "$job"
    started=$(date +%s)
    set +e
    wait "$job"
    status=$?
    set -e
    [ $(( $(date +%s) - started )) -lt 6 ] || fail "waiting for input: the job did not stop at once"
    [ "$status" = $(( 0xC000013A & 0xFF )) ] || fail "waiting for input: exit status $status"
    grep -q "^Job interrupted by Ctrl-C"$'\r'"$" console.txt || fail "waiting for input: no interruption line"
    [ "$(cat out.x12)" = "old output" ] || fail "waiting for input: the old output changed"
    no_temp_files
    make_big_input 17
    "$wine" "$program" big.x12 out.x12 /U > console.txt 2>&1 &
    job=$!
    for _ in $(seq 200); do
      [ -z "$(find . -name '.out.x12.SGW*' | head -1)" ] || break
      sleep 0.05
    done
    kill -INT "$job"
    set +e
    wait "$job"
    status=$?
    set -e
    [ "$status" = $(( 0xC000013A & 0xFF )) ] || fail "writing: exit status $status"
    grep -q "^Job interrupted by Ctrl-C"$'\r'"$" SEGSWEEP_ERROR_LOG.TXT || fail "writing: no report in the log"
    [ "$(cat out.x12)" = "old output" ] || fail "writing: the old output changed"
    no_temp_files
    # Killed outright, the job cleans up nothing itself: the system deletes
    # the temporary file, which was marked to go when it is closed.
    "$wine" "$program" big.x12 out.x12 /U > console.txt 2>&1 &
    job=$!
    for _ in $(seq 200); do
      [ -z "$(find . -name '.out.x12.SGW*' | head -1)" ] || break
      sleep 0.05
    done
    kill -KILL "$job"
    wait "$job" || true
    sleep 1
    [ "$(cat out.x12)" = "old output" ] || fail "killed: the old output changed"
    no_temp_files
    ;;

  pipeline)
    # "-" as input and output: the data alone on the standard output, the
    # console lines on the standard error, CR LF never doubled.
    set +e
    "$wine" "$program" - - /L < claims.x12 > out.txt 2> console.txt
    status=$?
    set -e
    [ "$status" = 0 ] || fail "pipe: exit status $status"
    cmp out.txt "$golden/claims.L.expected" || fail "pipe: output differs"
    cat claims.x12 | "$wine" "$program" - - /U 2> console.txt | cat > out.txt
    cmp out.txt "$golden/claims.U.expected" || fail "pipe: /U output differs"
    # A reader that goes away ends the job quietly.
    make_big_input 12
    set +e
    "$wine" "$program" big.x12 - /U 2> console.txt | head -c 1000 > /dev/null
    status=${PIPESTATUS[0]}
    set -e
    [ "$status" = 232 ] || fail "reader gone: exit status $status"
    if grep -q "Cannot write" console.txt; then fail "reader gone: a failure was reported"; fi
    ;;

  help)
    # --help in LF lines, its command text in the double quotes that cmd
    # keeps together; the job's console keeps CR LF.
    run --help
    [ "$status" = 0 ] || fail "--help: exit status $status"
    grep -qF '"INPUT;OUTPUT[;LAYOUT[;LENGTH]]"' console.txt || fail "--help: no double quotes"
    ! grep -qF "'INPUT;" console.txt || fail "--help: single quotes"
    ! grep -q $'\r' console.txt || fail "--help: CR in its lines"
    run --version
    ! grep -q $'\r' console.txt || fail "--version: CR in its lines"
    run claims.x12 out.x12
    grep -q $'^End of Job with Return Code 0\r$' console.txt || fail "job: no CR LF end line"
    ;;
  names)
    # Names outside ASCII through the UTF-8 code page, and wildcards, which
    # the program expands itself as cmd does not, in the batch form.
    cp claims.x12 "é-claims.x12"
    run "é-claims.x12;ü.out;/U"
    [ "$status" = 0 ] || fail "UTF-8 names: exit status $status"
    cmp "ü.out" "$golden/claims.U.expected" || fail "UTF-8 names: output differs"
    grep -q "Scan of file 'é-claims.x12'" console.txt || fail "UTF-8 names: the name is not shown"
    mkdir in
    cp claims.x12 in/a.x12
    cp claims.x12 in/b.x12
    run --out-dir out 'in\*.x12'
    [ "$status" = 0 ] || fail "wildcard: exit status $status"
    for name in a b; do
      cmp "out/$name.x12" "$golden/claims.U.expected" || fail "wildcard: out/$name.x12 differs"
    done
    # --keep-paths by Windows' own rules: a backslash climbs and a drive
    # roots a path as "/" does.
    cp claims.x12 x.x12
    for input in '..\x.x12' 'in\..\..\x.x12' 'C:\x.x12' 'C:x.x12' '\x.x12'; do
      run --keep-paths --out-dir kept "$input"
      [ "$status" = 1 ] || fail "--keep-paths $input: exit status $status"
      grep -q -e "climbs out of its folder" -e "is an absolute path" console.txt ||
        fail "--keep-paths $input: not refused"
      [ ! -e kept ] || fail "--keep-paths $input: the output folder was made"
    done
    ;;

  zip)
    cpack=$6 build=$7
    (cd "$build" && "$cpack" -G ZIP -B "$work/package" > /dev/null)
    archive=$(ls "$work"/package/segsweep-*.zip)
    mkdir unpacked
    (cd unpacked && cmake -E tar xf "$archive")
    unpacked_program=$(find unpacked -name segsweep.exe | head -1)
    [ -n "$unpacked_program" ] || fail "no segsweep.exe in $archive"
    for file in README.md LICENSE include/scanengine/scan_engine.h lib/libsegsweep_scanengine.a; do
      [ -n "$(find unpacked -path "*/$file" | head -1)" ] || fail "no $file in $archive"
    done
    if [ -n "$(find unpacked -name '*.1' | head -1)" ]; then fail "a man page in $archive"; fi
    program=$unpacked_program
    cp "$example" in.x12
    run "in.x12;out.x12"
    [ "$status" = 0 ] || fail "unpacked program: exit status $status"
    cmp out.x12 "$golden/claims.U.expected" || fail "unpacked program: output differs"
    ;;

  *)
    fail "no case $case_name"
    ;;
esac
echo "ok: $case_name"
