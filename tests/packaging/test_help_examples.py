"""The examples of cycle-monitor's and qemu-boot's --help name the image where
the program that prints them finds it: in the build tree, the image beside the
program, named as typed from the directory it runs in; installed under a
prefix (PREFIX/bin/PROGRAM), PREFIX/share/reboot-stress/reboot-stress.img, and
never a build tree's path.

Environment: CYCLE_MONITOR and QEMU_BOOT (the build tree's programs), BUILD_DIR.
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = pathlib.Path(os.environ["BUILD_DIR"]).resolve()
PROGRAMS = {"cycle-monitor": os.environ["CYCLE_MONITOR"], "qemu-boot": os.environ["QEMU_BOOT"]}
IMAGE_PATH = re.compile(r"(\S*reboot-stress\.img)")


def example_images(program, cwd):
    """The image paths of the Examples section of `program --help`, run in `cwd`."""
    result = subprocess.run([str(program), "--help"], capture_output=True, text=True, timeout=30, check=False,
                            cwd=cwd)
    assert result.returncode == 0 and not result.stderr, result
    examples = result.stdout.split("Examples:\n", 1)[1].split("\n\n", 1)[0]
    return examples, IMAGE_PATH.findall(examples)


class HelpExamplesTest(unittest.TestCase):
    def test_build_tree_examples_name_the_built_image(self):
        # From the top of the tree the image is build/reboot-stress.img (or
        # wherever the build tree is); from elsewhere, its whole path.
        for cwd in [BUILD_DIR.parent, pathlib.Path("/")]:
            for name, program in PROGRAMS.items():
                with self.subTest(program=name, cwd=str(cwd)):
                    examples, images = example_images(program, cwd)
                    self.assertTrue(images, examples)
                    for image in images:
                        self.assertEqual((cwd / image).resolve(), BUILD_DIR / "reboot-stress.img", examples)
                        self.assertEqual(pathlib.Path(image).is_absolute(), cwd == pathlib.Path("/"), image)
                    self.assertNotIn("@", examples)

    def test_installed_examples_name_the_installed_image(self):
        # The built programs copied into PREFIX/bin as the package lays them
        # out, with the image where the package puts it.
        for name, program in PROGRAMS.items():
            with self.subTest(program=name), tempfile.TemporaryDirectory() as scratch:
                prefix = pathlib.Path(scratch, "usr")
                (prefix / "bin").mkdir(parents=True)
                (prefix / "share/reboot-stress").mkdir(parents=True)
                (prefix / "share/reboot-stress/reboot-stress.img").write_bytes(b"")
                installed = shutil.copy2(program, prefix / "bin" / name)
                examples, images = example_images(installed, BUILD_DIR.parent)
                self.assertTrue(images, examples)
                for image in images:
                    self.assertEqual(pathlib.Path(image), prefix / "share/reboot-stress/reboot-stress.img", examples)
                self.assertNotIn(str(BUILD_DIR), examples)
                self.assertNotIn("build/", examples)
                self.assertNotIn("@", examples)


if __name__ == "__main__":
    unittest.main(verbosity=2)
