"""What the package's tests share: the program they compare with, the corpus,
and a fresh folder per test."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

PROGRAM = os.environ.get("SEGSWEEP_PROGRAM", "")
CORPUS = pathlib.Path(os.environ.get("SEGSWEEP_CORPUS_DIR", "/nonexistent"))
SOURCE = pathlib.Path(os.environ.get("SEGSWEEP_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("SEGSWEEP_BUILD_DIR", "/nonexistent"))
EXAMPLE = SOURCE / "examples" / "claims.x12"

# Every layout, with a record length for the blocked ones.
LAYOUTS = [("/W", 0), ("/U", 0), ("/LS", 0), ("/M", 0), ("/L", 0), ("/B", 80), ("/BL", 80)]


def corpus_files():
    """The data files of the corpus, in name order; the files at its top level
    describe it."""
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.rglob("*") if p.is_file() and p.parent != CORPUS)


def require_corpus(test):
    if not corpus_files():
        test.skipTest(f"no corpus at {CORPUS}")


class ProgramRun:
    """One run of the program on one input: its exit code, its output's bytes
    (None when it left none), its report line and the lines it said on
    standard error about the input."""

    def __init__(self, code, output, report, notices):
        self.code = code
        self.output = output
        self.report = report
        self.notices = notices


def run_program(input, output, layout="/U", record_length=0):
    """Runs the program to clean `input` into `output` as the package's
    clean_file would."""
    output = pathlib.Path(output)
    report = output.with_name(output.name + ".report.jsonl")
    args = [PROGRAM, "-q", "--report", str(report), "--", str(input), str(output), layout]
    if record_length:
        args.append(str(record_length))
    # In the output's folder, where its error log goes too.
    run = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                         cwd=output.parent)
    line = json.loads(report.read_text(encoding="utf-8"))
    report.unlink()
    bytes_out = None
    if output.exists():
        bytes_out = output.read_bytes()
        output.unlink()
    # Quiet, the program says on standard error only its failure and its
    # notices, each "segsweep: <input>: <line>".
    prefix = f"segsweep: {input}: "
    notices = [l[len(prefix):] for l in run.stderr.decode(errors="surrogateescape").splitlines()
               if l.startswith(prefix)]
    return ProgramRun(run.returncode, bytes_out, line, notices)


def report_bytes(value):
    """A text field of the report as the bytes it quotes: the report gives
    each byte as the character of that code."""
    return None if value is None else value.encode("latin-1")


class TempDirTest(unittest.TestCase):
    """A test with a fresh folder of its own, removed after it."""

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="segsweep-python-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
