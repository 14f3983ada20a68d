"""The README's Dask recipe, run as written on a real cluster on this machine:
a dask-scheduler and two dask-worker processes on loopback ports of their own,
over the corpus and damaged files, each output compared with the program's."""

import ctypes
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

from support import EXAMPLE, SOURCE, TempDirTest, corpus_files, run_program

SCHEDULER = shutil.which("dask-scheduler")
WORKER = shutil.which("dask-worker")


def end_with_the_test():
    """Run in each cluster process before it starts: on Linux the process is
    sent SIGTERM when the test's process ends, also when that is killed (a
    timeout), so that no scheduler or worker outlives it."""
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def readme_recipe():
    readme = (SOURCE / "README.md").read_text()
    section = readme.split("\n### On a Dask cluster\n", 1)[1].split("\n## ", 1)[0]
    return section.split("```python\n", 1)[1].split("```\n", 1)[0]


class Cluster:
    """A scheduler and its workers, each a process group of its own so that
    whatever it starts goes with it."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.scheduler_file = folder / "scheduler.json"
        self.logs = []
        self.address = None

    def start(self, workers):
        self._start("scheduler", [SCHEDULER, "--host", "127.0.0.1", "--port", "0",
                                  "--no-dashboard", "--scheduler-file",
                                  str(self.scheduler_file)])
        self.address = self._address()
        for n in range(workers):
            self._start(f"worker{n}", [WORKER, "--scheduler-file", str(self.scheduler_file),
                                       "--host", "127.0.0.1", "--no-nanny", "--nthreads", "2",
                                       "--no-dashboard", "--name", f"worker{n}",
                                       "--local-directory", str(self.folder / f"worker{n}")])
        self._wait_for_workers(workers)

    def _start(self, name, args):
        log = open(self.folder / f"{name}.log", "wb")
        self.logs.append(log)
        self.processes.append(subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                               stderr=subprocess.STDOUT, cwd=self.folder,
                                               start_new_session=True,
                                               preexec_fn=end_with_the_test))

    def _wait(self, ready, what):
        # Dask takes a few seconds to start; a process that ends ends the wait.
        for _ in range(600):
            if ready():
                return
            if any(p.poll() is not None for p in self.processes):
                break
            time.sleep(0.05)
        raise RuntimeError(f"the cluster did not start ({what}):\n{self.log_text()}")

    def _address(self):
        def written():
            try:
                return json.loads(self.scheduler_file.read_text())["address"]
            except (OSError, ValueError, KeyError):
                return None
        self._wait(written, "scheduler file")
        return written()

    def _wait_for_workers(self, count):
        from dask.distributed import Client
        with Client(self.address, timeout=30) as client:
            self._wait(lambda: len(client.scheduler_info()["workers"]) >= count, "workers")

    def log_text(self):
        return "\n".join(p.read_text(errors="replace")
                         for p in sorted(self.folder.glob("*.log")))

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for log in self.logs:
            log.close()


def damaged_files(folder):
    """Damaged copies of the example, as a folder of claims would hold them."""
    data = EXAMPLE.read_bytes()
    damaged = {
        "damaged_cut.x12": data[:400],
        "damaged_iea_in_group.x12": data.replace(b"GE*", b"ST*", 1),
        "damaged_isa.x12": data.replace(b"ISA*00", b"ISA*0", 1),
        "damaged_tiny.x12": data[:60],
    }
    for name, content in damaged.items():
        (folder / name).write_bytes(content)


class DaskRecipeTest(TempDirTest):
    def test_the_recipe_cleans_a_folder_as_the_program_does(self):
        # CI installs Dask: there a missing one fails the test.
        if not (SCHEDULER and WORKER):
            if os.environ.get("CI") == "true":
                self.fail("no dask-scheduler and dask-worker on the PATH")
            self.skipTest("no dask-scheduler and dask-worker")
        inputs = self.dir / "in"
        inputs.mkdir()
        for path in corpus_files():
            shutil.copyfile(path, inputs / f"{path.parent.name}__{path.name}")
        shutil.copyfile(EXAMPLE, inputs / EXAMPLE.name)
        damaged_files(inputs)
        recipe = self.dir / "clean_folder.py"
        recipe.write_text(readme_recipe())

        cluster_dir = self.dir / "cluster"
        cluster_dir.mkdir()
        cluster = Cluster(cluster_dir)
        # Stopped however the test ends, also when the cluster fails to start.
        self.addCleanup(cluster.stop)
        cluster.start(workers=2)

        outputs = self.dir / "out"
        run = subprocess.run([sys.executable, str(recipe), cluster.address, str(inputs),
                              str(outputs), "/L"], capture_output=True, text=True, timeout=120)
        self.assertIn(run.returncode, (0, 1), run.stderr + cluster.log_text())
        lines = dict(line.split(": ", 1) for line in run.stdout.splitlines()[:-1])

        names = sorted(p.name for p in inputs.iterdir())
        self.assertEqual(names, sorted(lines))
        failed = 0
        for name in names:
            with self.subTest(file=name):
                want = run_program(inputs / name, self.dir / "program.out", "/L")
                got = outputs / name
                if want.code == 0:
                    self.assertEqual(f"{want.report['segments']} segments", lines[name])
                    self.assertEqual(want.output, got.read_bytes())
                else:
                    failed += 1
                    self.assertTrue(lines[name].startswith("failed: "), lines[name])
                    self.assertFalse(got.exists())
        self.assertGreaterEqual(failed, 4)
        self.assertEqual(1 if failed else 0, run.returncode)
        self.assertEqual(f"{len(names) - failed} cleaned, {failed} failed",
                         run.stdout.splitlines()[-1])
        # Both workers took part.
        self.assertEqual(2, len(set(self.worker_of_each(cluster))))

    def worker_of_each(self, cluster):
        from dask.distributed import Client
        with Client(cluster.address, timeout=30) as client:
            story = client.run(lambda dask_worker: dask_worker.state.executed_count)
        return [w for w, count in story.items() if count > 0]


if __name__ == "__main__":
    unittest.main()
