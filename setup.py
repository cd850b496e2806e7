"""Builds the Python module tanfield with the project's CMake build (target tanfield_python) for the
interpreter running this script, and puts it where setuptools collects extension modules."""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


def version():
    # The one place the version is written: project( tanfield VERSION ... ) in CMakeLists.txt.
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*tanfield\s+VERSION\s+(\d+\.\d+\.\d+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        target = pathlib.Path(self.get_ext_fullpath(extension.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTANFIELD_TESTS=OFF", "-DTANFIELD_PYTHON=ON", "-DPython_EXECUTABLE=" + sys.executable]
        try:
            import pybind11
            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass  # CMake finds a system pybind11 (Debian: pybind11-dev) by itself
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 2, 6)))
        subprocess.run(["cmake", "--build", str(build), "--target", "tanfield_python", "-j", jobs], check=True)
        built = next((build / "python").glob("tanfield*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(version=version(), ext_modules=[Extension("tanfield", sources=[])], cmdclass={"build_ext": CMakeBuild})
