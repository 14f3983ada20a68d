#!/usr/bin/env python3
"""segsweep.clean from Python against the program on the same file, in the
same run, each set against `cat in > out`: wall and CPU seconds (medians of
--repetitions runs), their ratios to cat's, and peak resident memory. Each
run is a process of its own, so that its CPU time and peak memory are its
own; the Python run's figures are those of the clean call alone, its input
already read into a bytes object. The outputs must equal the program's, else
the exit code is 1.

    python_bench.py SEGSWEEP SAMPLE [--mib=N] [--layout=/U] [--repetitions=N]
                    [--dir=FOLDER]

The input is SAMPLE repeated to N MiB (256 by default), each copy's
interchanges numbered anew, in a folder of its own under FOLDER (TMPDIR or /tmp), removed at the end. Run it with the
interpreter the package was built for, the package on its PYTHONPATH.
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLEAN_SCRIPT = """
import resource, sys, time, segsweep
data = open(sys.argv[1], "rb").read()
before = resource.getrusage(resource.RUSAGE_SELF)
start = time.perf_counter()
out = segsweep.clean(data, sys.argv[3], 80 if sys.argv[3].upper() in ("/B", "/BL") else 0)
wall = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
open(sys.argv[2], "wb").write(out)
print(wall, cpu, after.ru_maxrss * 1024)
"""


CLEAN_FILE_SCRIPT = """
import resource, sys, time, segsweep
before = resource.getrusage(resource.RUSAGE_SELF)
start = time.perf_counter()
segsweep.clean_file(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
wall = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(wall, cpu, after.ru_maxrss * 1024)
"""


def timed(args, stdout=subprocess.DEVNULL):
    """Runs `args`; returns its wall and CPU seconds and its peak memory."""
    start = time.perf_counter()
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"{args[0]} failed with {process.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def python_run(script, *args):
    """Runs `script` in an interpreter of its own; returns the wall and CPU
    seconds and the peak memory it prints."""
    run = subprocess.run([sys.executable, "-c", script, *map(str, args)], check=True,
                         capture_output=True, text=True)
    wall, cpu, peak = run.stdout.split()
    return float(wall), float(cpu), int(peak)


def main(argv):
    options = {"mib": "256", "layout": "/U", "repetitions": "3",
               "dir": os.environ.get("TMPDIR") or "/tmp"}
    positional = []
    for argument in argv[1:]:
        if argument.startswith("--") and "=" in argument:
            name, value = argument[2:].split("=", 1)
            if name not in options:
                raise SystemExit(f"unknown argument {argument}")
            options[name] = value
        else:
            positional.append(argument)
    if len(positional) != 2:
        raise SystemExit(__doc__)
    program, sample = positional
    layout = options["layout"]
    work = pathlib.Path(tempfile.mkdtemp(prefix="python_bench.", dir=options["dir"]))
    try:
        source = work / "in.x12"
        unit = pathlib.Path(sample).read_bytes()
        size = int(float(options["mib"]) * 2**20)
        # Each copy's interchanges get control numbers of their own (ISA13
        # and IEA02), so that no interchange appears twice.
        controls = [unit[at + 90:at + 99] for at in range(len(unit)) if unit.startswith(b"ISA", at)]
        with open(source, "wb") as f:
            for copy in range(size // len(unit) + 1):
                chunk = unit
                for n, control in enumerate(controls):
                    chunk = chunk.replace(control, b"%09d" % (copy * len(controls) + n + 1))
                f.write(chunk)
        runs = {"cat": [], "program": [], "segsweep.clean": [], "clean_file": []}
        length = 80 if layout.upper() in ("/B", "/BL") else 0
        for _ in range(int(options["repetitions"])):
            with open(work / "cat.out", "wb") as out:
                runs["cat"].append(timed(["cat", str(source)], stdout=out))
            args = [program, "-q", "--", str(source), str(work / "program.out"), layout]
            if length:
                args.append(str(length))
            runs["program"].append(timed(args))
            runs["segsweep.clean"].append(
                python_run(CLEAN_SCRIPT, source, work / "python.out", layout))
            runs["clean_file"].append(
                python_run(CLEAN_FILE_SCRIPT, source, work / "file.out", layout, length))
        wanted = (work / "program.out").read_bytes()
        same = all(wanted == (work / name).read_bytes() for name in ("python.out", "file.out"))
        cat_wall = statistics.median(r[0] for r in runs["cat"])
        cat_cpu = statistics.median(r[1] for r in runs["cat"])
        print(f"input {source.stat().st_size / 2**20:.0f} MiB, layout {layout}, "
              f"{os.cpu_count()} cores, medians of {options['repetitions']} runs")
        print(f"{'':16}{'wall s':>8}{'x cat':>7}{'CPU s':>8}{'x cat':>7}{'peak MiB':>10}")
        for name, values in runs.items():
            wall = statistics.median(r[0] for r in values)
            cpu = statistics.median(r[1] for r in values)
            peak = max(r[2] for r in values) / 2**20
            print(f"{name:16}{wall:8.3f}{wall / cat_wall:7.2f}{cpu:8.3f}"
                  f"{cpu / max(cat_cpu, 1e-9):7.2f}{peak:10.0f}")
        print("outputs equal" if same else "OUTPUTS DIFFER")
        return 0 if same else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
