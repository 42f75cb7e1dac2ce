"""gridkit.fractal and gridkit.colorize against the programs fractal and fractal-png."""

import ast
import importlib.util
import os
import pathlib
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import gridkit

FRACTAL = os.environ.get("GRIDKIT_FRACTAL_EXE")
FRACTAL_PNG = os.environ.get("GRIDKIT_FRACTAL_PNG_EXE")
needs_programs = pytest.mark.skipif(
    not (FRACTAL and FRACTAL_PNG),
    reason="GRIDKIT_FRACTAL_EXE and GRIDKIT_FRACTAL_PNG_EXE name the built programs")


def bits(a):
    """The array's shape and the bits of its values, NaN payloads included."""
    return a.shape, np.ascontiguousarray(a).view(np.uint64).tobytes()


def run_fractal(directory, args, fmt="npy"):
    """fractal's matrix file for `args`, in format `fmt`."""
    out = pathlib.Path(directory) / ("values." + fmt)
    subprocess.run([FRACTAL, "--quiet", "--format", fmt, "--output", str(out), "--coord",
                    str(pathlib.Path(directory) / "coord.dat")] + args, check=True)
    return out


# (fractal()'s arguments, fractal's options): the same picture.
PICTURES = [
    ({"size": (300, 200), "center": (-0.75, 0.1), "width": 0.05, "iterations": 500,
      "radius": 1000.0, "values": "smooth"},
     ["--size", "300x200", "--center", "-0.75,0.1", "--width", "0.05", "--iterations", "500",
      "--radius", "1000", "--values", "smooth"]),
    ({"size": (120, 90), "julia": (-0.8, 0.156), "values": "count", "iterations": 300},
     ["--size", "120x90", "--julia", "-0.8,0.156", "--values", "count", "--iterations", "300"]),
    ({"size": 77, "window": (-2.0, 1.0, -1.5, 1.5), "julia": 0.285 + 0.01j},
     ["--size", "77", "--window", "-2,1,-1.5,1.5", "--julia", "0.285,0.01"]),
    ({"size": (50, 1), "window": (-2.0, 0.5, 0.25, 0.5), "radius": 2.0},
     ["--size", "50x1", "--window", "-2,0.5,0.25,0.5", "--radius", "2"]),
    ({"size": (1, 60), "iterations": 1, "values": "count"},
     ["--size", "1x60", "--iterations", "1", "--values", "count"]),
]


@needs_programs
@pytest.mark.parametrize("arguments, options", PICTURES)
def test_fractal_gives_the_programs_values(tmp_path, arguments, options):
    theirs = np.load(run_fractal(tmp_path, options))
    mine = gridkit.fractal(**arguments)
    assert mine.dtype == np.float64 and mine.flags.c_contiguous
    assert bits(mine) == bits(theirs)


def test_numpy_scalars_are_taken_as_numbers():
    size = (np.int64(30), np.int32(20))
    window = tuple(np.float64(b) for b in (-2.0, 1.0, -1.0, 1.0))
    assert bits(gridkit.fractal(size=size, window=window)) == bits(
        gridkit.fractal(size=(30, 20), window=(-2.0, 1.0, -1.0, 1.0)))


@needs_programs
def test_default_picture_is_the_programs_file_byte_for_byte(tmp_path):
    theirs = run_fractal(tmp_path, [], fmt="text").read_bytes()
    mine = gridkit.fractal()
    assert mine.shape == (1000, 1000)
    gridkit.savetxt(tmp_path / "mine.dat", mine, fmt="classic")
    assert (tmp_path / "mine.dat").read_bytes() == theirs


def test_every_thread_count_gives_the_same_bits():
    arguments = {"size": (211, 157), "center": (-0.7435, 0.1314), "width": 0.002,
                 "iterations": 2000, "radius": 1e6, "values": "smooth"}
    one = gridkit.fractal(threads=1, **arguments)
    assert np.isnan(one).any() and np.isfinite(one).any()
    for threads in (2, 3, 7, 0):
        assert bits(gridkit.fractal(threads=threads, **arguments)) == bits(one)


def test_calls_from_several_threads_at_once_give_the_same_bits():
    arguments = {"size": (160, 120), "center": (-0.7435, 0.1314), "width": 0.002,
                 "iterations": 1500, "values": "smooth", "radius": 100.0}
    one = gridkit.fractal(threads=1, **arguments)
    results = [None] * 4

    def call(k):
        results[k] = gridkit.fractal(threads=k % 3, **arguments)

    callers = [threading.Thread(target=call, args=(k,)) for k in range(len(results))]
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    assert all(bits(r) == bits(one) for r in results)


# A picture that takes seconds on one thread (3.7 s on a 15-core x86-64
# machine): most of its points iterate long before their orbits repeat.
LONG = {"size": (1000, 1000), "center": (-0.743643887037151, 0.131825904205330), "width": 1e-6,
        "iterations": 10**6, "values": "count", "threads": 1}


def numpy_version():
    """bench/fractal_numpy.py, the numpy version of the picture."""
    path = pathlib.Path(__file__).resolve().parents[2] / "bench" / "fractal_numpy.py"
    found = importlib.util.spec_from_file_location("fractal_numpy", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.fractal_numpy


@pytest.mark.parametrize("width, height, window, iterations, radius", [
    (1000, 1000, (-2.68, 1.32, -1.5, 1.5), 100, 10.0),
    (301, 199, (-0.76, -0.74, 0.09, 0.11), 700, 2.0),
    (64, 1, (-2.5, 1.0, 0.0, 0.5), 50, 1e3),
])
def test_the_benchmarks_numpy_version_gives_the_same_values(width, height, window, iterations,
                                                            radius):
    mine = numpy_version()(width, height, window, iterations, radius)
    theirs = gridkit.fractal(size=(width, height), window=window, iterations=iterations,
                             radius=radius)
    assert bits(mine) == bits(theirs)


def test_ctrl_c_stops_a_long_call_with_keyboard_interrupt():
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            gridkit.fractal(**LONG)
    finally:
        timer.cancel()
    # Stopped between tiles, not raised once the whole picture was done.
    assert time.monotonic() - start < 1.5
    # The module is whole afterwards.
    assert gridkit.fractal(size=(3, 2)).shape == (2, 3)


def test_another_thread_runs_while_it_computes():
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    arguments = dict(LONG, size=(300, 300))
    start = time.monotonic()
    ticker.start()
    try:
        gridkit.fractal(**arguments)
    finally:
        done.set()
        ticker.join()
    end = time.monotonic()
    assert sum(start < t < end for t in ticks) >= 20


@pytest.mark.parametrize("arguments, message", [
    ({"size": (0, 5)}, "argument 'size' needs (points per line, lines), whole numbers from 1"),
    ({"size": 2**31}, "not (2147483648, 2147483648)"),
    ({"size": (3, 2**70)}, "not (3, 9223372036854775807)"),
    ({"iterations": 0}, "argument 'iterations' needs a whole number from 1 to 2147483647, not 0"),
    ({"radius": float("nan")}, "argument 'radius' needs a finite number > 0, not nan"),
    ({"values": "smooth", "radius": 0.5}, "argument 'values': smooth needs a radius above 1"),
    ({"values": "fancy"}, "argument 'values' needs 'classic', 'count' or 'smooth', not 'fancy'"),
    ({"window": (1, 0, 0, 1)}, "argument 'window': x_min 1 must be less than x_max 0"),
    ({"window": (0, 1, 0, float("inf"))}, "argument 'window': y_max inf is not finite"),
    ({"center": (0, 0)}, "argument 'center' needs 'width' too"),
    ({"width": 2.0}, "argument 'width' needs 'center' too"),
    ({"center": 0j, "width": -1.0}, "argument 'width' needs a finite number > 0, not -1"),
    ({"center": 0j, "width": 1.0, "window": (0, 1, 0, 1)},
     "arguments 'center' and 'window' exclude each other"),
    ({"julia": (float("nan"), 0)}, "argument 'julia': RE nan is not finite"),
    ({"threads": -1}, "argument 'threads' needs a whole number from 0"),
])
def test_bad_arguments_raise_value_error(arguments, message):
    with pytest.raises(ValueError) as raised:
        gridkit.fractal(**arguments)
    assert message in str(raised.value)


@pytest.mark.parametrize("arguments", [
    {"size": "1000x1000"}, {"size": (1, 2, 3)}, {"size": (2.5, 3)}, {"window": (0, 1, 0)},
    {"window": ("0", "1", "0", "1")}, {"center": "0,0"}, {"julia": [1.0]}, {"iterations": 1.5},
])
def test_arguments_of_the_wrong_type_raise_type_error(arguments):
    with pytest.raises(TypeError):
        gridkit.fractal(**arguments)


def fractal_png(directory, values_file, options):
    """The pixels of fractal-png's picture of values_file, read by Pillow."""
    image_module = pytest.importorskip("PIL.Image")
    png = pathlib.Path(directory) / "picture.png"
    subprocess.run([FRACTAL_PNG, "--quiet", "--pixel-per-point", "-o", str(png), str(values_file),
                    str(pathlib.Path(directory) / "coord.dat")] + options, check=True)
    with image_module.open(png) as image:
        return np.asarray(image.convert("RGB"))


# (fractal's options, colorize's arguments, fractal-png's options).
DRAWINGS = [
    (["--size", "160x120"], {}, ["--map", "histogram"]),
    (["--size", "90x70", "--iterations", "60"], {"map": "linear", "colormap": "magma"},
     ["--map", "linear", "--colormap", "magma"]),
    (["--size", "100x80", "--values", "smooth", "--radius", "1000", "--center", "-0.75,0.1",
      "--width", "0.1", "--iterations", "400"],
     {"interior": "#ff8000", "colormap": "grey"}, ["--interior", "ff8000", "--colormap", "grey"]),
    (["--size", "64x48", "--values", "count", "--julia", "-0.8,0.156"],
     {"map": "cycle=16"}, ["--map", "cycle=16"]),
    (["--size", "80x60", "--values", "count"], {"map": "log", "values_kind": "count"},
     ["--map", "log", "--values", "count"]),
]


@needs_programs
@pytest.mark.parametrize("options, arguments, drawing", DRAWINGS)
def test_colorize_gives_fractal_pngs_pixels(tmp_path, options, arguments, drawing):
    values_file = run_fractal(tmp_path, options)
    values = np.load(values_file)
    mine = gridkit.colorize(values, **arguments)
    assert mine.dtype == np.uint8 and mine.shape == values.shape + (3,)
    theirs = fractal_png(tmp_path, values_file, drawing)
    assert np.array_equal(mine, theirs)
    # Any memory order and float type of the same values draws the same.
    assert np.array_equal(gridkit.colorize(np.asfortranarray(values), **arguments), mine)


def test_colorize_puts_the_last_line_on_top():
    values = np.log(np.array([[2.0, 5.0], [255.0, 251.0]]))
    rgb = gridkit.colorize(values, map="linear", interior="0000ff")
    assert rgb[0, 0].tolist() == [0, 0, 255]      # ln 255 on the last line: the interior
    assert not np.array_equal(rgb[0, 1], rgb[1, 0])


@pytest.mark.parametrize("values, arguments, message", [
    (np.zeros(4), {}, "values must be a 2-D array"),
    (np.zeros((2, 2)), {"colormap": "jet"}, "unknown colormap 'jet'"),
    (np.zeros((2, 2)), {"map": "cycle=0"}, "needs a period P"),
    (np.zeros((2, 2)), {"map": "steps"}, "unknown map 'steps'"),
    (np.zeros((2, 2)), {"interior": "red"}, "interior needs a colour as six hex digits"),
    (np.zeros((2, 2)), {"values_kind": "fancy"}, "values_kind needs 'classic'"),
    (np.zeros((0, 3)), {}, "holds no values"),
    (np.array([[1.0, np.inf]]), {}, "row 1, column 2"),
    (np.array([[1.5, 0.0]]), {"values_kind": "count"}, "row 1, column 1"),
])
def test_colorize_refuses_what_fractal_png_refuses(values, arguments, message):
    with pytest.raises(ValueError) as raised:
        gridkit.colorize(values, **arguments)
    assert message in str(raised.value)


def bound_parameters(function):
    """(name, default or None, keyword only) of each parameter in the
    signature pybind11 writes at the head of the docstring."""
    head = function.__doc__.splitlines()[0]
    inside = head[head.index("(") + 1:head.rindex(") ->")]
    parts, depth, current = [], 0, ""
    for ch in inside:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    parts.append(current.strip())
    result, keyword_only = [], False
    for p in parts:
        if p == "*":
            keyword_only = True
            continue
        name = p.split(":")[0].strip()
        default = ast.literal_eval(p.split(" = ", 1)[1]) if " = " in p else None
        result.append((name, default, keyword_only))
    return result


def stub_parameters(name):
    stub = pathlib.Path(gridkit.__file__).parent / "_gridkit.pyi"
    tree = ast.parse(stub.read_text())
    (f,) = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == name]
    a = f.args
    defaults = [None] * (len(a.args) - len(a.defaults)) + a.defaults
    listed = [(p.arg, d, False) for p, d in zip(a.args, defaults)]
    listed += [(p.arg, d, True) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return [(n, None if d is None else ast.literal_eval(d), k) for n, d, k in listed]


@pytest.mark.parametrize("name", ["fractal", "colorize", "meshexp", "meshexp_der", "meshexp_der2",
                                  "get_meshexp_pars"])
def test_the_stub_lists_the_bound_arguments_and_defaults(name):
    function = getattr(gridkit, name)
    assert "Raises" in function.__doc__
    assert stub_parameters(name) == bound_parameters(function)
