"""`cmake --install` puts the package where the interpreter looks under the
prefix, and it works from there."""

import os
import pathlib
import subprocess
import sys
import unittest

from support import BUILD, EXAMPLE, TempDirTest, run_program

CMAKE = os.environ.get("SEGSWEEP_CMAKE", "cmake")


class InstallTest(TempDirTest):
    def test_installed_package_is_found_under_its_prefix(self):
        prefix = self.dir / "prefix"
        subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(prefix),
                        "--component", "python"], check=True, capture_output=True)
        # The folders Python's site module adds for a prefix, as it adds those
        # of its own prefixes; nothing else points at the package.
        script = (
            "import site, sys\n"
            "for folder in site.getsitepackages([sys.argv[1]]):\n"
            "    site.addsitedir(folder)\n"
            "import segsweep\n"
            "print(segsweep.__file__)\n"
            "sys.stdout.flush()\n"
            "sys.stdout.buffer.write(segsweep.clean(open(sys.argv[2], 'rb').read(), '/M'))\n")
        environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        run = subprocess.run([sys.executable, "-c", script, str(prefix), str(EXAMPLE)],
                             cwd=self.dir, env=environment, capture_output=True, check=True)
        location, output = run.stdout.split(b"\n", 1)
        package = pathlib.Path(os.fsdecode(location)).parent
        self.assertTrue(package.is_relative_to(prefix), package)
        names = {p.name for p in package.iterdir()}
        self.assertLessEqual({"__init__.py", "_native.pyi", "py.typed"}, names)
        self.assertTrue(any(n.startswith("_native.") and n.endswith(".so") for n in names))
        self.assertEqual(run_program(EXAMPLE, self.dir / "program.out", "/M").output, output)


if __name__ == "__main__":
    unittest.main()
