"""The same sources give byte-identical programs: a second build in another
folder must produce the same setup and launcher, bit for bit."""
import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest

import harness


class ReproducibleBuild(unittest.TestCase):
    def test_a_second_build_elsewhere_is_byte_identical(self):
        other = tempfile.mkdtemp(prefix="norvane-rebuild-")
        try:
            subprocess.run(["cmake", "-S", harness.ROOT, "-B", other, "-DNORVANE_TESTS=OFF",
                            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(harness.ROOT, "cmake", "mingw-w64.cmake")],
                           check=True, capture_output=True)
            subprocess.run(["cmake", "--build", other, "-j2", "--target", "norvane_setup"], check=True,
                           capture_output=True)
            for rel in ("Norvane_GameLauncher_v1.7.1_Setup.exe", "launcher/Norvane.GameLauncher.exe",
                        "generated/payload.zip"):
                self.assertTrue(filecmp.cmp(os.path.join(harness.BUILD, rel), os.path.join(other, rel),
                                            shallow=False), rel)
        finally:
            shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
