"""The package against the program: the same output bytes, the same facts and
the same failures, over the corpus and damaged inputs; its errors, its
threads and its memory."""

import errno
import io
import mmap
import os
import pickle
import re
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import unittest
import warnings

import segsweep
from support import (
    EXAMPLE,
    LAYOUTS,
    SOURCE,
    TempDirTest,
    corpus_files,
    report_bytes,
    require_corpus,
    run_program,
)


def result_fields(report):
    """The fields of a Result as the program's report gives them."""
    left_out = report["left_out"] or {"count": 0, "first_offset": None, "first_text": None}
    return {
        "segments": report["segments"],
        "interchanges": report["interchanges"],
        "groups": report["groups"],
        "sets": report["sets"],
        "left_out": left_out["count"],
        "first_left_out": left_out["first_offset"],
        "first_left_out_text": report_bytes(left_out["first_text"]),
        "rebuilt": [
            (t["segment"], t["offset"], report_bytes(t["input"]), report_bytes(t["written"]))
            for t in report["rebuilt"]
        ],
        "se_mismatches": [(m["offset"], m["se01"], m["counted"]) for m in report["se_mismatch"]],
    }


def fields_of(result):
    return {
        "segments": result.segments,
        "interchanges": result.interchanges,
        "groups": result.groups,
        "sets": result.sets,
        "left_out": result.left_out,
        "first_left_out": result.first_left_out,
        "first_left_out_text": result.first_left_out_text,
        "rebuilt": [(t.segment, t.offset, t.input, t.written) for t in result.rebuilt],
        "se_mismatches": [(m.offset, m.se01, m.counted) for m in result.se_mismatches],
    }


def error_fields(error):
    # The report gives the description on one line, as str() does.
    return (error.status, str(error).encode("utf-8", "surrogateescape"), error.offset,
            error.line, error.column, error.before, error.after)


def report_error_fields(report):
    # A job that wrote too few segments has gone through its scan: status 0.
    return (report["scan_status"], report_bytes(report["description"]), report["offset"],
            report["line"], report["column"], report_bytes(report["before"]),
            report_bytes(report["after"]))


class ProgramComparison(TempDirTest):
    """Compares every function with a run of the program on the same input."""

    def assertSameAsProgram(self, input, layout="/U", record_length=0):
        run = run_program(input, self.dir / "program.out", layout, record_length)
        data = input.read_bytes()
        output = self.dir / "module.out"
        if run.code == 0:
            with warnings.catch_warnings(record=True) as said:
                warnings.simplefilter("always")
                self.assertEqual(run.output, segsweep.clean(data, layout, record_length))
            result = segsweep.clean_file(input, output, layout, record_length)
            self.assertEqual(run.output, output.read_bytes())
            self.assertEqual(result_fields(run.report), fields_of(result))
            self.assertEqual(run.notices, result.notices)
            self.assertEqual(result, segsweep.check(input))
            # Bytes have no name: a notice that names the input calls them
            # "(bytes)".
            in_memory = segsweep.check(data)
            self.assertEqual(fields_of(result), fields_of(in_memory))
            self.assertEqual(in_memory.notices, [str(w.message) for w in said])
            self.assertEqual([n.replace(str(input), "(bytes)") for n in run.notices],
                             in_memory.notices)
            output.unlink()
            return
        self.assertIsNone(run.output)
        want = report_error_fields(run.report)
        for call in (lambda: segsweep.clean(data, layout, record_length),
                     lambda: segsweep.clean_file(input, output, layout, record_length),
                     lambda: segsweep.check(data),
                     lambda: segsweep.check(input)):
            with self.assertRaises(segsweep.ScanError) as caught:
                call()
            self.assertEqual(want, error_fields(caught.exception))
        self.assertFalse(output.exists())


class CorpusTest(ProgramComparison):
    def test_every_layout_as_the_program_writes_it(self):
        require_corpus(self)
        for input in corpus_files():
            for layout, record_length in LAYOUTS:
                with self.subTest(file=input.name, layout=layout):
                    self.assertSameAsProgram(input, layout, record_length)

    def test_index_holds_every_envelope_where_it_lies(self):
        require_corpus(self)
        for input in corpus_files():
            with self.subTest(file=input.name):
                data = input.read_bytes()
                try:
                    result = segsweep.check(data)
                except segsweep.ScanError as failure:
                    if failure.status != 0:
                        with self.assertRaises(segsweep.ScanError):
                            segsweep.index(data)
                        continue
                    result = None
                index = segsweep.index(data)
                if result is not None:
                    self.assertEqual(
                        (result.interchanges, result.groups, result.sets),
                        (len(index.interchanges), len(index.groups), len(index.sets)))
                self.assertEnvelopesLie(data, index)

    def assertEnvelopesLie(self, data, index):
        for interchange in index.interchanges:
            self.assertEqual(b"ISA", data[interchange.offset:interchange.offset + 3])
            end = interchange.offset + interchange.length
            self.assertIn(b"IEA", data[interchange.offset:end])
            self.assertEqual(interchange.group_count, len(interchange.groups))
            for group in interchange.groups:
                self.assertEqual(b"GS", data[group.offset:group.offset + 2])
                self.assertLessEqual(group.offset + group.length, end)
                self.assertEqual(group.set_count, len(group.sets))
                for tset in group.sets:
                    self.assertEqual(b"ST", data[tset.offset:tset.offset + 2])
                    self.assertLessEqual(tset.offset + tset.length, group.offset + group.length)
                    self.assertEqual(tset.set_id.encode(), data[tset.offset + 3:tset.offset + 6])


def damaged_inputs():
    """Small damaged copies of the example, each naming its damage: one
    change to a valid input, as a reader of the file would meet it."""
    data = EXAMPLE.read_bytes()
    return {
        "cut_inside_a_set": data[:400],
        "iea_inside_a_group": data.replace(b"GE*", b"ST*", 1),
        "invalid_isa": data.replace(b"ISA*00", b"ISA*0", 1),
        "too_small": data[:100],
        "no_interchange": b"hello " * 40,
        "isa_and_iea_alone": (data[:data.index(b"GS*")] +
                              data[data.index(b"IEA*"):data.index(b"ISA", 1)]),
    }


class DamagedInputTest(ProgramComparison):
    def test_each_failure_as_the_program_reports_it(self):
        for name, data in damaged_inputs().items():
            with self.subTest(damage=name):
                input = self.dir / f"{name}.x12"
                input.write_bytes(data)
                self.assertSameAsProgram(input)

    def test_scan_error_carries_where_the_fault_lies(self):
        data = damaged_inputs()["iea_inside_a_group"]
        with self.assertRaises(ValueError) as caught:
            segsweep.clean(data)
        error = caught.exception
        self.assertIsInstance(error, segsweep.ScanError)
        self.assertEqual(109, error.status)
        self.assertEqual(data.index(b"IEA*"), error.offset)
        self.assertEqual(data[:error.offset].count(b"\n") + 1, error.line)
        self.assertEqual(1, error.column)
        self.assertTrue(data[:error.offset].endswith(error.before))
        self.assertTrue(data[error.offset:].startswith(error.after))
        self.assertIn("IEA segment not allowed here", str(error))
        # Whole across a process boundary, as a cluster's client gets it.
        self.assertEqual(error_fields(error), error_fields(pickle.loads(pickle.dumps(error))))

    def test_a_failed_job_leaves_the_old_output_and_nothing_else(self):
        input = self.dir / "bad.x12"
        input.write_bytes(damaged_inputs()["cut_inside_a_set"])
        output = self.dir / "out.x12"
        output.write_bytes(b"old")
        with self.assertRaises(segsweep.ScanError):
            segsweep.clean_file(input, output)
        self.assertEqual(b"old", output.read_bytes())
        self.assertEqual(sorted(["bad.x12", "out.x12"]), sorted(os.listdir(self.dir)))


class NoticeTest(TempDirTest):
    def test_what_the_output_leaves_out_is_said(self):
        data = EXAMPLE.read_bytes()
        at = data.index(b"GE*")
        input = self.dir / "left_out.x12"
        input.write_bytes(data[:at] + b"NTE*OUTSIDE A SET~\r\n" + data[at:])
        run = run_program(input, self.dir / "program.out")
        result = segsweep.check(input)
        self.assertEqual(1, result.left_out)
        self.assertEqual(1, len(result.notices))
        self.assertIn(result.notices[0], run.notices)
        with self.assertWarns(segsweep.Notice) as caught:
            output = segsweep.clean(input.read_bytes())
        self.assertEqual(result.notices[0], str(caught.warning))
        self.assertEqual(run.output, output)


class FileErrorTest(TempDirTest):
    def test_file_errors_carry_errno_and_filename(self):
        folder = self.dir / "folder"
        folder.mkdir()
        missing = self.dir / "missing.x12"
        out = self.dir / "out.x12"
        cases = [
            ("missing input", lambda: segsweep.clean_file(missing, out), errno.ENOENT, missing),
            ("input is a folder", lambda: segsweep.clean_file(folder, out), errno.EISDIR, folder),
            ("output in a missing folder", lambda: segsweep.clean_file(EXAMPLE, missing / "o"),
             errno.ENOENT, missing / "o"),
            ("output is a folder", lambda: segsweep.clean_file(EXAMPLE, folder), errno.EISDIR,
             folder),
            ("check of a missing file", lambda: segsweep.check(missing), errno.ENOENT, missing),
        ]
        # A failure that only writing meets: the output file's own number.
        if os.path.exists("/dev/full"):
            cases.append(("output on a full device",
                          lambda: segsweep.clean_file(EXAMPLE, "/dev/full"), errno.ENOSPC,
                          "/dev/full"))
        for name, call, number, filename in cases:
            with self.subTest(case=name):
                with self.assertRaises(OSError) as caught:
                    call()
                self.assertEqual(number, caught.exception.errno)
                self.assertEqual(os.strerror(number), caught.exception.strerror)
                self.assertEqual(str(filename), caught.exception.filename)
        self.assertEqual(["folder"], os.listdir(self.dir))

    def test_requests_the_program_refuses(self):
        link = self.dir / "link.x12"
        link.symlink_to(EXAMPLE)
        cases = [
            ("unknown layout", lambda: segsweep.clean(b"", "/Q"), "Invalid output option '/Q'"),
            ("blocked without a length", lambda: segsweep.clean(b"", "/B"),
             "required when output option is /B"),
            ("a zero length", lambda: segsweep.clean(b"", "/BL", 0), "required when"),
            ("a negative length", lambda: segsweep.clean(b"", "/B", -80), "zero blocked record"),
            ("length without blocking", lambda: segsweep.clean(b"", "/U", 80), "used only when"),
            ("output is the input", lambda: segsweep.clean_file(EXAMPLE, link),
             "may not equal output"),
        ]
        for name, call, text in cases:
            with self.subTest(case=name):
                with self.assertRaisesRegex(ValueError, re.escape(text)) as caught:
                    call()
                self.assertNotIsInstance(caught.exception, segsweep.ScanError)
        self.assertEqual(EXAMPLE.read_bytes(), link.read_bytes())

    def test_layouts_in_any_case(self):
        self.assertEqual(segsweep.clean(EXAMPLE.read_bytes(), "/BL", 80),
                         segsweep.clean(EXAMPLE.read_bytes(), "/bl", 80))


def large_input(path, at_least):
    """Writes at least `at_least` bytes of the example's interchanges to `path`."""
    data = EXAMPLE.read_bytes()
    with open(path, "wb") as f:
        for _ in range(at_least // len(data) + 1):
            f.write(data)


class ThreadTest(TempDirTest):
    def test_other_threads_run_while_clean_file_works(self):
        # The output is a FIFO, which holds far less than the output: the job
        # can only finish if this thread, in Python, reads while it writes.
        input = self.dir / "large.x12"
        large_input(input, 16 << 20)
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        outcome = {}

        def job():
            try:
                outcome["result"] = segsweep.clean_file(input, fifo, "/L")
            except BaseException as error:  # reported by the main thread
                outcome["error"] = error

        worker = threading.Thread(target=job)
        worker.start()
        reads = 0
        received = io.BytesIO()
        with open(fifo, "rb") as reader:
            while chunk := reader.read(65536):
                reads += 1
                received.write(chunk)
        worker.join()
        self.assertNotIn("error", outcome)
        run = run_program(input, self.dir / "program.out", "/L")
        self.assertEqual(run.output, received.getvalue())
        self.assertEqual(run.report["segments"], outcome["result"].segments)
        self.assertGreater(reads, len(run.output) // (1 << 20))


class InterruptTest(TempDirTest):
    def test_ctrl_c_stops_the_job_and_leaves_no_output(self):
        # A real SIGINT to a Python process in the middle of a long job: the
        # job stops, raises KeyboardInterrupt (not the failure of an output
        # cut short) and discards its output; had clean_file run on to its
        # end, the output would be there.
        input = self.dir / "large.x12"
        large_input(input, 128 << 20)
        output = self.dir / "out.x12"
        # The bytes of clean are read before the call: a signal that comes
        # while the interpreter reads a large file is not always raised.
        calls = {
            "clean_file": "segsweep.clean_file(sys.argv[1], sys.argv[2])",
            "clean": "segsweep.clean(data)",
            "check": "segsweep.check(sys.argv[1])",
        }
        for name, call in calls.items():
            with self.subTest(name):
                script = textwrap.dedent(f"""
                    import sys, warnings, segsweep
                    warnings.simplefilter("ignore", segsweep.Notice)
                    data = open(sys.argv[1], "rb").read() if "data" in {call!r} else None
                    try:
                        print("calling", flush=True)
                        {call}
                    except KeyboardInterrupt:
                        print("interrupted", flush=True)
                    """)
                child = subprocess.Popen([sys.executable, "-c", script, str(input), str(output)],
                                         stdout=subprocess.PIPE, text=True)
                self.assertEqual("calling\n", child.stdout.readline())
                child.send_signal(signal.SIGINT)
                said, _ = child.communicate(timeout=120)
                self.assertEqual(0, child.returncode)
                self.assertEqual("interrupted\n", said)
                self.assertEqual(["large.x12"], sorted(os.listdir(self.dir)))


class BufferTest(TempDirTest):
    def test_any_contiguous_buffer_is_read_in_place(self):
        data = EXAMPLE.read_bytes()
        want = segsweep.clean(data)
        self.assertIs(bytes, type(want))
        with open(EXAMPLE, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            self.assertEqual(want, segsweep.clean(m))
        padded = bytearray(b"x" * 7 + data + b"y" * 5)
        self.assertEqual(want, segsweep.clean(memoryview(padded)[7:-5]))
        self.assertEqual(segsweep.index(data), segsweep.index(memoryview(padded)[7:-5]))

    def test_no_copy_beyond_the_output(self):
        # In a process of its own, so that its peak memory is this call's: it
        # reads the input whole, checks it (its records, few for sets this
        # long, at their peak), then cleans it. A copy of the input or of the
        # output would add as much again as the output.
        input = self.dir / "long_sets.x12"
        example = EXAMPLE.read_bytes()
        isa = example[:example.index(b"~") + 1]
        body = b"".join(b"NTE*ADD*%08d~" % n for n in range(10000))
        with open(input, "wb") as f:
            f.write(isa + b"GS*HC*S*R*20260101*1200*1*X*005010~")
            for n in range(300):
                f.write(b"ST*837*%04d~%sSE*10002*%04d~" % (n, body, n))
            f.write(b"GE*300*1~IEA*1*" + isa[90:99] + b"~")
        script = textwrap.dedent("""
            import resource, sys, segsweep
            data = open(sys.argv[1], "rb").read()
            segsweep.check(data)
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            out = segsweep.clean(data, "/W")
            after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            print(len(out), (after - before) * 1024)
            """)
        run = subprocess.run([sys.executable, "-c", script, str(input)], check=True,
                             capture_output=True, text=True)
        output, growth = map(int, run.stdout.split())
        self.assertEqual(input.stat().st_size, output)
        self.assertLess(growth, output + output // 4)


class ReadmeTest(TempDirTest):
    def test_the_readme_example_runs_as_written(self):
        readme = (SOURCE / "README.md").read_text()
        section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
        example = section.split("```python\n", 1)[1].split("```\n", 1)[0]
        (self.dir / "claims.x12").write_bytes(EXAMPLE.read_bytes())
        run = subprocess.run([sys.executable, "-c", example], cwd=self.dir, capture_output=True,
                             text=True)
        self.assertEqual(0, run.returncode, run.stderr)
        want = run_program(EXAMPLE, self.dir / "program.out", "/L")
        self.assertEqual(want.output, (self.dir / "claims.L.x12").read_bytes())
        self.assertIn(f"{want.report['segments']} segments", run.stdout)


class InterfaceTest(unittest.TestCase):
    def test_every_name_is_documented_and_stubbed(self):
        for name in segsweep.__all__:
            with self.subTest(name=name):
                self.assertTrue(hasattr(segsweep, name))
                if callable(getattr(segsweep, name)):
                    self.assertTrue(getattr(segsweep, name).__doc__)
        stub = (SOURCE / "python" / "segsweep" / "_native.pyi").read_text()
        stubbed = set(re.findall(r"^def (\w+)", stub, re.M)) | {"scan_engine_version"}
        native = {n for n in dir(segsweep._native) if not n.startswith("_")}
        self.assertEqual(native, stubbed)
        self.assertEqual("3.2.0", segsweep.scan_engine_version)


if __name__ == "__main__":
    unittest.main()
