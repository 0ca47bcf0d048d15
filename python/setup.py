"""Builds tovrin._tovrin from the repository's own library sources.

The package lives inside the tovrin source tree and compiles the library's
sources from it: every .cpp below bitmap/, gray/ and lib/ (so files added or
split there need no change here), with the tool's own floating-point flags.
The version is the one of the CMake project.
"""

import re
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    # The one reading of the version in Python, the same line form that
    # cmake/print_version.cmake reads: a pip build needs setuptools and a
    # compiler only, not CMake, so it cannot run that script.
    cmake = ROOT / "CMakeLists.txt"
    if not cmake.is_file():
        sys.exit(f"{cmake} not found: build the package from a tovrin source tree")
    match = re.search(r"^project\(tovrin VERSION (\d+\.\d+\.\d+)[ )]", cmake.read_text(), re.MULTILINE)
    if match is None:
        sys.exit(f"no 'project(tovrin VERSION x.y.z' line in {cmake}")
    return match.group(1)


def library_sources():
    # Relative to this folder, as setup() wants them.
    sources = ["src/tovrin_module.cpp"]
    for folder in ("bitmap", "gray", "lib"):
        sources += [f"../{folder}/{path.name}" for path in sorted((ROOT / folder).glob("*.cpp"))]
    return sources


# The gray levels are exact IEEE double results only without contraction into
# fused multiply-adds and without fast math. No -march: the wider kernels carry
# their own target attributes and are chosen at run time.
UNIX_FLAGS = ["-std=c++20", "-O3", "-ffp-contract=off", "-fno-fast-math",
              "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
MSVC_FLAGS = ["/std:c++20", "/O2", "/fp:precise", "/EHsc"]


class BuildExt(build_ext):
    def build_extensions(self):
        compiler = self.compiler
        if compiler.compiler_type == "msvc":
            flags = MSVC_FLAGS
        else:
            flags = UNIX_FLAGS
            # The interpreter's own flags add debug information and -O2;
            # leave the optimisation to ours and keep the objects small.
            for attribute in ("compiler_so", "compiler_cxx"):
                command = getattr(compiler, attribute, None)
                if command:
                    setattr(compiler, attribute, [a for a in command if a not in ("-g", "-O2")])
        for extension in self.extensions:
            extension.extra_compile_args = flags + extension.extra_compile_args
            # Absolute, so that the objects of ../lib and the like stay inside the build folder.
            extension.sources = [str((HERE / source).resolve()) for source in extension.sources]
        # Two sources at a time: one extension, but several files to compile.
        compile_one = compiler._compile

        def compile_all(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                        extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)
            with ThreadPoolExecutor(2) as pool:
                list(pool.map(lambda obj: compile_one(obj, *build[obj], cc_args, extra, pp_opts),
                              [obj for obj in objects if obj in build]))
            return objects

        if compiler.compiler_type != "msvc":
            compiler.compile = compile_all
        super().build_extensions()


VERSION = project_version()

setup(
    version=VERSION,
    packages=["tovrin"],
    package_data={"tovrin": ["py.typed", "*.pyi"]},
    include_package_data=False,
    zip_safe=False,
    ext_modules=[
        Extension(
            "tovrin._tovrin",
            sources=library_sources(),
            include_dirs=[str(ROOT), str(ROOT / "include")],
            define_macros=[
                ("TOVRIN_STATIC", None),
                ("TOVRIN_BUILDING_LIBRARY", None),
                ("TOVRIN_VERSION_STRING", f'"{VERSION}"'),
            ],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
