"""The extension tovrik._tovrik for `pip install .`, built by the project's
CMake (the library and the module only) for the interpreter pip runs; the
version is the project's, as CMakeLists.txt sets it (pyproject.toml has the
rest)."""

import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(tovrik VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    """Builds the CMake target _tovrik and puts it where setuptools packs it."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTOVRIK_BUILD_PROGRAMS=OFF",
                        "-DTOVRIK_BUILD_TESTS=OFF", "-DTOVRIK_BUILD_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_tovrik"], check=True)
        built = next((build / "python" / "tovrik").glob("_tovrik*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)


setup(version=VERSION, ext_modules=[Extension("tovrik._tovrik", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
