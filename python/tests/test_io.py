"""gridkit.loadtxt, savetxt, load_npy and save_npy against numpy."""

import bz2
import errno
import gzip
import io
import os
import pathlib
import re
import threading
import time
import warnings

import numpy as np
import pytest

import gridkit

RNG = np.random.default_rng(30)


def bits(a):
    """The array's shape and the bits of its values, NaN payloads included."""
    a = np.asarray(a)
    return a.shape, np.ascontiguousarray(a).view(np.uint64).tobytes()


def random_doubles(shape):
    """Doubles of every magnitude and sign, with their 17 digits."""
    return RNG.standard_normal(shape) * 10.0 ** RNG.integers(-300, 300, shape)


def both(path, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return gridkit.loadtxt(path, **kwargs), np.loadtxt(path, **kwargs)


VALUES = " ".join(repr(v) for v in random_doubles(6)) + "\n"

# (file text, options): the shape and bits of gridkit.loadtxt and
# numpy.loadtxt agree on each.
CASES = [
    ("1 2 3\n4 5 6\n", {}),
    (VALUES * 3, {}),
    ("\n".join(" ".join("%.17g" % v for v in row) for row in random_doubles((40, 7))), {}),
    ("-0.0 0.0 inf -inf nan\n1e308 4.9e-324 2.5e-320 0.1 -2.68\n", {}),
    ("+1.5 .5 5. 1E5 -1e-5\n", {}),
    ("0.1000000000000000055511151231257827021181583404541015625 "
     "9007199254740993 2.2250738585072011e-308\n", {}),
    ("# a header\n1 2\n3 4 # a note\n#\n5 6\n", {}),
    ("% title\n1 2\n3 4 % end\n", {"comments": "%"}),
    ("// x\n1 2\n", {"comments": ["//"]}),
    ("1 2\n3 4\n", {"comments": None}),
    ("1,2,3\n4,5,6\n", {"delimiter": ","}),
    ("1 , 2\t,3\n 4,5 ,6 \n", {"delimiter": ","}),
    ("1;2\n3;4\n", {"delimiter": ";"}),
    ("1\t2\n3\t4\n", {"delimiter": "\t"}),
    ("1\t2\n3\t\t4\n", {}),
    ("1 2 3\n4 5 6\n", {"usecols": 1}),
    ("1 2 3\n4 5 6\n", {"usecols": [2, 0]}),
    ("1 2 3\n4 5 6\n", {"usecols": (0, 0)}),
    ("1 2 3\n4 5 6\n", {"usecols": -1}),
    ("x 2 3\ny 5 6\n", {"usecols": [-1, 1, -2]}),
    ("a,b,c\n1,2,3\n", {"delimiter": ",", "skiprows": 1, "usecols": -3}),
    ("", {"usecols": -1}),
    ("a,b,c\n1,x,3\n4,y,6\n", {"delimiter": ",", "skiprows": 1, "usecols": [0, 2]}),
    ("x y\n1 2\n3 4\n", {"skiprows": 1}),
    ("# c\n\n1 2\n3 4\n", {"skiprows": 2}),
    ("1 2\n# c\n\n3 4\n5 6\n", {"max_rows": 2}),
    ("1 2\n3 4\n", {"max_rows": 0}),
    ("1 2\n3 x\n", {"max_rows": 1}),
    ("1 2\r\n3 4\r\n", {}),
    ("1,2\r\n3,4\r\n", {"delimiter": ","}),
    ("\n1 2\n\n  \n3 4\n\n", {}),
    ("1 2\n3 4", {}),
    ("1 2 3\n", {}),
    ("1 2 3\n", {"ndmin": 1}),
    ("1 2 3\n", {"ndmin": 2}),
    ("1\n2\n3\n", {}),
    ("1\n2\n3\n", {"ndmin": 2}),
    ("7\n", {}),
    ("7\n", {"ndmin": 1}),
    ("7\n", {"ndmin": 2}),
    ("1 2\n3 4\n", {"ndmin": 1}),
    ("", {}),
    ("", {"ndmin": 2}),
    ("# only comments\n\n", {"ndmin": 1}),
    ("", {"usecols": [0, 1]}),
    ("1 2\n3 4\n", {"unpack": True}),
    ("1 2\n3 4\n", {"dtype": float, "encoding": "utf-8", "converters": None}),
]


@pytest.mark.parametrize("text, kwargs", CASES)
def test_reads_what_numpy_reads(tmp_path, text, kwargs):
    path = tmp_path / "m.txt"
    path.write_bytes(text.encode())
    ours, theirs = both(path, **kwargs)
    assert ours.dtype == np.float64
    assert bits(ours) == bits(theirs)


def test_random_tables_that_both_read_read_alike():
    """Tables of odd values, blanks, comments and options: whenever numpy reads
    one, gridkit reads it to the same shape and bits."""
    rng = np.random.default_rng(7)
    values = ["1", "-2.5", "3e5", "nan", "inf", "-inf", "0.1", "+4", ".5", "5.", "1e-310", "-0",
              "1E3", "12345678901234567890", "1e400", "-1e-400", "0.30000000000000004", "1d3"]
    both = 0
    for _ in range(400):
        delimiter = [None, ",", ";", "\t"][rng.integers(4)]
        cols = int(rng.integers(1, 5))
        lines = []
        for _ in range(rng.integers(0, 5)):
            sep = (" ," if delimiter == "," else delimiter) if delimiter else " \t"[rng.integers(2)]
            line = " " * int(rng.integers(2)) + sep.join(rng.choice(values, cols))
            lines.append(line + (" # note" if rng.random() < 0.2 else ""))
            if rng.random() < 0.2:
                lines.append(["", "  ", "# line"][rng.integers(3)])
        text = ["\n", "\r\n"][rng.integers(2)].join(lines) + "\n" * int(rng.integers(2))
        kwargs = {"delimiter": delimiter, "skiprows": int(rng.integers(2)),
                  "ndmin": int(rng.integers(3))}
        if rng.random() < 0.3:
            kwargs["max_rows"] = int(rng.integers(3))
        if cols > 1 and rng.random() < 0.3:
            kwargs["usecols"] = [int(c) - cols * int(rng.integers(2))
                                 for c in rng.permutation(cols)[:rng.integers(1, cols)]]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            try:
                theirs = bits(np.loadtxt(io.StringIO(text), **kwargs))
            except ValueError:
                continue
            assert bits(gridkit.loadtxt(io.StringIO(text), **kwargs)) == theirs, (text, kwargs)
        both += 1
    assert both > 100


def test_the_same_for_every_thread_count(tmp_path):
    path = tmp_path / "big.txt"
    np.savetxt(path, random_doubles((3000, 20)), fmt="%.17g")
    expected = bits(np.loadtxt(path))
    for threads in (1, 2, 5, 0):
        assert bits(gridkit.loadtxt(path, threads=threads)) == expected


def test_no_rows_warn_as_numpy_does(tmp_path):
    path = tmp_path / "empty.txt"
    path.write_text("# nothing\n")
    with pytest.warns(UserWarning, match="input contained no data"):
        assert gridkit.loadtxt(path).shape == (0,)


def test_the_array_owns_the_librarys_matrix_in_fortran_order(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text("1 2 3\n4 5 6\n")
    a = gridkit.loadtxt(path)
    assert a.flags.f_contiguous and not a.flags.c_contiguous
    assert not a.flags.owndata and type(a.base).__name__ == "PyCapsule"
    assert a.flags.writeable
    c = np.ascontiguousarray(a)
    assert c.flags.c_contiguous and np.array_equal(c, a)
    del a
    assert c.tolist() == [[1, 2, 3], [4, 5, 6]]


class Named(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return str(self.path)


def test_names_file_objects_and_lines(tmp_path):
    path = tmp_path / "m.txt"
    text = "# t\n1 2\n3 4\n"
    path.write_text(text)
    expected = bits(np.loadtxt(path))
    with open(path) as text_file, open(path, "rb") as binary_file:
        sources = [
            str(path), os.fsencode(path), path, Named(path), text_file, binary_file,
            io.StringIO(text), io.BytesIO(text.encode()), text.splitlines(),
            [line.encode() for line in text.splitlines(keepends=True)],
        ]
        for source in sources:
            assert bits(gridkit.loadtxt(source)) == expected, source


def test_compressed_files_as_numpy_opens_them(tmp_path):
    text = b"1 2\n3 4\n"
    for name, opener in (("m.gz", gzip.open), ("m.bz2", bz2.open)):
        with opener(tmp_path / name, "wb") as f:
            f.write(text)
        assert bits(gridkit.loadtxt(tmp_path / name)) == bits(np.loadtxt(tmp_path / name))


def test_a_missing_file_is_file_not_found_with_errno(tmp_path):
    missing = tmp_path / "none.txt"
    with pytest.raises(FileNotFoundError) as ours:
        gridkit.loadtxt(missing)
    with pytest.raises(FileNotFoundError):
        np.loadtxt(missing)
    assert ours.value.errno == errno.ENOENT
    assert ours.value.filename == str(missing)
    assert ours.value.strerror == os.strerror(errno.ENOENT)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_denied_file_is_permission_error(tmp_path):
    path = tmp_path / "secret.txt"
    path.write_text("1\n")
    path.chmod(0)
    with pytest.raises(PermissionError) as e:
        gridkit.loadtxt(path)
    assert e.value.errno == errno.EACCES


def test_a_directory_is_an_os_error(tmp_path):
    with pytest.raises(IsADirectoryError) as e:
        gridkit.loadtxt(tmp_path)
    assert e.value.errno == errno.EISDIR


@pytest.mark.parametrize("text, kwargs, kind, line, column, value", [
    ("1 2\n3 x\n", {}, "not_a_number", 2, 2, "x"),
    ("1,2\n3,,4\n", {"delimiter": ","}, "not_a_number", 2, 2, ""),
    ("1 2\n3\n", {}, "field_count", 2, 2, None),
    ("1 2\n", {"usecols": [5]}, "bad_option", 1, 6, None),
    ("1 2\n", {"usecols": [0, -3]}, "bad_option", 1, -3, None),
    ("1 2 x\n", {"usecols": [-1]}, "not_a_number", 1, 3, "x"),
    ("1 2\n3\x004\n", {}, "nul_byte", 2, None, None),
])
def test_text_file_errors_say_where_and_why(tmp_path, text, kwargs, kind, line, column, value):
    path = tmp_path / "bad.txt"
    path.write_bytes(text.encode())
    with pytest.raises(gridkit.TextFileError) as e:
        gridkit.loadtxt(path, **kwargs)
    err = e.value
    assert isinstance(err, ValueError)
    assert (err.kind, err.path, err.line, err.column, err.text) == (
        kind, str(path), line, column, value)
    assert str(err).startswith("loadtxt: ")
    with pytest.raises(gridkit.TextFileError) as e:
        gridkit.loadtxt(io.BytesIO(text.encode()), **kwargs)
    assert e.value.path is None and e.value.line == line


@pytest.mark.parametrize("usecols, says", [
    (3, "usecols names column 4, the first row (line 1) has 3 fields"),
    (-4, "usecols names column -4 from the end, the first row (line 1) has 3 fields"),
])
def test_usecols_beyond_the_first_row_is_a_value_error_as_in_numpy(usecols, says):
    text = "1 2 3\n4 5 6\n"
    with pytest.raises(ValueError):
        np.loadtxt(io.StringIO(text), usecols=usecols)
    with pytest.raises(ValueError, match=re.escape(says)):
        gridkit.loadtxt(io.StringIO(text), usecols=usecols)


@pytest.mark.parametrize("kwargs, error, named", [
    ({"ndmin": 3}, ValueError, "ndmin"),
    ({"skiprows": -1}, ValueError, "skiprows"),
    ({"max_rows": -2}, ValueError, "max_rows"),
    ({"threads": -1}, ValueError, "threads"),
    ({"skiprows": 1.5}, TypeError, "skiprows"),
    ({"delimiter": ",,"}, TypeError, "delimiter"),
    ({"delimiter": "é"}, TypeError, "delimiter"),
    ({"comments": ["#", "//"]}, TypeError, "comments"),
    ({"usecols": 1.5}, TypeError, "usecols"),
    ({"usecols": []}, TypeError, "usecols"),
    ({"dtype": int}, TypeError, "dtype"),
    ({"dtype": np.float32}, TypeError, "dtype"),
    ({"converters": {0: float}}, TypeError, "converters"),
    ({"quotechar": '"'}, TypeError, "quotechar"),
    ({"encoding": "utf-16"}, TypeError, "encoding"),
    ({"like": np.ones(1)}, TypeError, "like"),
    ({"skip_header": 1}, TypeError, "skip_header"),
])
def test_bad_or_unhonoured_arguments_are_named(tmp_path, kwargs, error, named):
    path = tmp_path / "m.txt"
    path.write_text("1 2\n")
    with pytest.raises(error, match=named):
        gridkit.loadtxt(path, **kwargs)


def test_a_bad_fname_is_a_type_error():
    with pytest.raises(TypeError, match="fname"):
        gridkit.loadtxt(3.5)
    with pytest.raises(TypeError, match="fname"):
        gridkit.savetxt(io.StringIO(), np.ones((2, 2)))


def test_other_threads_run_while_a_file_is_read(tmp_path):
    path = tmp_path / "big.txt"
    gridkit.savetxt(path, random_doubles((4000, 100)))
    stamps = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            stamps.append(time.perf_counter())

    worker = threading.Thread(target=tick)
    worker.start()
    try:
        while not stamps:
            time.sleep(0.001)
        start = time.perf_counter()
        gridkit.loadtxt(path, threads=1)
        end = time.perf_counter()
    finally:
        done.set()
        worker.join()
    # The middle half of the read: a thread held off by the GIL could not
    # take a stamp there.
    low, high = start + (end - start) / 4, end - (end - start) / 4
    assert any(low < t < high for t in stamps)


def test_calls_on_several_threads_at_once_keep_their_own_results(tmp_path):
    arrays = [random_doubles((500, 20 + k)) for k in range(4)]
    for k, a in enumerate(arrays):
        gridkit.savetxt(tmp_path / f"{k}.txt", a)
    wrong = []

    def work(k):
        for _ in range(5):
            if bits(gridkit.loadtxt(tmp_path / f"{k}.txt", threads=k)) != bits(arrays[k]):
                wrong.append(k)
            gridkit.savetxt(tmp_path / f"out{k}.txt", arrays[k], fmt="classic")

    workers = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not wrong
    for k, a in enumerate(arrays):
        assert bits(gridkit.loadtxt(tmp_path / f"out{k}.txt")) == bits(a)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine")
def test_no_growth_of_resident_memory_across_1000_loads(tmp_path):
    path = tmp_path / "m.txt"
    gridkit.savetxt(path, random_doubles((200, 50)))  # 80 kB of doubles a load
    for _ in range(50):
        gridkit.loadtxt(path)
    before = resident_bytes()
    for _ in range(1000):
        gridkit.loadtxt(path)
    assert resident_bytes() - before < 8 * 2**20


@pytest.mark.parametrize("fmt", ["shortest", "classic"])
def test_savetxt_reads_back_to_the_same_bits_in_every_memory_order(tmp_path, fmt):
    x = random_doubles((30, 8))
    x[0, :5] = [0.0, -0.0, np.inf, -np.inf, np.nan]
    arrays = [x, np.asfortranarray(x), x[::2, ::-3], x.T, x[:, 3], RNG.standard_normal((4, 3)).astype(np.float32),
              np.arange(12, dtype=np.int32).reshape(3, 4)]
    for a in arrays:
        path = tmp_path / "a.txt"
        gridkit.savetxt(path, a, fmt=fmt)
        expected = np.asarray(a, dtype=np.float64)
        expected = expected.reshape(-1, 1) if expected.ndim == 1 else expected
        assert bits(gridkit.loadtxt(path, ndmin=2)) == bits(expected)
        assert bits(np.loadtxt(path, ndmin=2)) == bits(expected)


def test_savetxt_shortest_writes_what_numpy_writes_with_repr(tmp_path):
    x = random_doubles((5, 4))
    options = {"delimiter": ",", "header": "a,b\nsecond", "footer": "end", "comments": "## "}
    gridkit.savetxt(tmp_path / "ours.csv", x, **options)
    np.savetxt(tmp_path / "theirs.csv", x, fmt="%r", **options)
    assert (tmp_path / "ours.csv").read_bytes() == (tmp_path / "theirs.csv").read_bytes()


def test_savetxt_replaces_the_file_whole_or_not_at_all(tmp_path):
    path = tmp_path / "m.txt"
    gridkit.savetxt(path, np.ones((100, 10)))
    gridkit.savetxt(path, np.array([[2.5]]))
    assert path.read_text() == "2.5\n"
    for bad, error in ((np.ones((2, 2, 2)), ValueError), (np.ones(2, dtype=complex), TypeError),
                       (np.ones((2, 2)) + 0j, TypeError)):
        with pytest.raises(error):
            gridkit.savetxt(path, bad)
        assert path.read_text() == "2.5\n"
    with pytest.raises(TypeError, match="fmt"):
        gridkit.savetxt(path, np.ones(2), fmt="%.18e")
    with pytest.raises(TypeError, match="newline"):
        gridkit.savetxt(path, np.ones(2), newline="\r\n")
    assert path.read_text() == "2.5\n"
    # A name that cannot be replaced: nothing is left in the directory.
    (tmp_path / "dir").mkdir()
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(OSError) as e:
        gridkit.savetxt(tmp_path / "dir", np.ones(3))
    assert e.value.errno == errno.EISDIR and e.value.filename == str(tmp_path / "dir")
    with pytest.raises(FileNotFoundError):
        gridkit.savetxt(tmp_path / "no" / "m.txt", np.ones(3))
    assert sorted(os.listdir(tmp_path)) == before


def test_npy_files_round_trip_with_numpy(tmp_path):
    x = random_doubles((7, 5))
    x[0, 0] = np.nan
    gridkit.save_npy(tmp_path / "ours.npy", x[:, ::-1])
    assert bits(np.load(tmp_path / "ours.npy")) == bits(x[:, ::-1])
    for order in ("C", "F"):
        np.save(tmp_path / "theirs.npy", np.asarray(x, order=order))
        got = gridkit.load_npy(tmp_path / "theirs.npy")
        assert bits(got) == bits(x) and got.flags.f_contiguous
    np.save(tmp_path / "ints.npy", np.ones((2, 2), dtype=np.int32))
    with pytest.raises(gridkit.TextFileError) as e:
        gridkit.load_npy(tmp_path / "ints.npy")
    assert e.value.kind == "bad_npy"
    with pytest.raises(FileNotFoundError):
        gridkit.load_npy(tmp_path / "none.npy")
    with pytest.raises(ValueError):
        gridkit.save_npy(tmp_path / "one.npy", np.ones(3))


def test_docstrings_and_stub_are_there():
    for f in (gridkit.loadtxt, gridkit.savetxt, gridkit.load_npy, gridkit.save_npy):
        assert "Raises" in f.__doc__ or "Raise" in f.__doc__
    package = pathlib.Path(gridkit.__file__).parent
    assert (package / "py.typed").exists() and (package / "_gridkit.pyi").exists()
