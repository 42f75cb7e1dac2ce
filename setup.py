"""pip's way to the Python module gridkit: `pip install --no-build-isolation .`

The extension is built by the project's own CMake (Release, the library and
the module alone, for the interpreter that runs pip), then put in the package
beside python/gridkit's files. GRIDKIT_CMAKE_BUILD_DIR names a build tree
configured already (with GRIDKIT_WITH_PYTHON for this interpreter) to build
the module in instead of a fresh one.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(gridkit VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("GRIDKIT_CMAKE_BUILD_DIR")
        if build:
            build = pathlib.Path(build).resolve()
        else:
            build = pathlib.Path(self.build_temp).resolve() / "cmake"
            subprocess.run(
                ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython3_EXECUTABLE={sys.executable}", "-DGRIDKIT_WITH_PYTHON=ON",
                 "-DGRIDKIT_BUILD_TESTS=OFF", "-DGRIDKIT_BUILD_BENCHMARKS=OFF",
                 "-DGRIDKIT_BUILD_FUZZ=OFF", "-DGRIDKIT_INSTALL=OFF"],
                check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_gridkit"], check=True)
        built = sorted((build / "python" / "gridkit").glob("_gridkit.*.so"))
        if len(built) != 1:
            sys.exit(f"gridkit: {build} holds {len(built)} builds of the extension, not one")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="gridkit",
    version=VERSION,
    description="gridkit for numpy: loadtxt, savetxt, .npy files and the fractal, exact and fast",
    license="MIT",
    python_requires=">=3.9",
    install_requires=["numpy"],
    package_dir={"": "python"},
    packages=["gridkit"],
    package_data={"gridkit": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("gridkit._gridkit", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
