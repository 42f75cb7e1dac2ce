"""gridkit's exponential meshes against their formulas, computed here with the
C library's exp and log (Python's math), operation by operation."""

import math

import numpy as np
import pytest

import gridkit


def exponential(rmin, rmax, a, N):
    beta = math.log(a) / (N - 1)
    alpha = (rmax - rmin) / (math.exp(beta * N) - 1)
    return alpha, beta


def meshexp_oracle(rmin, rmax, a, N):
    if abs(a - 1) < 2.2250738585072014e-308:
        if N == 0:
            return [rmin]
        step = (rmax - rmin) / N
        return [rmin + k * step for k in range(N + 1)]
    if N == 1:
        return [rmin, rmax]
    alpha, beta = exponential(rmin, rmax, a, N)
    return [rmin + (math.exp(beta * k) - 1) * alpha for k in range(N + 1)]


def der_oracle(rmin, rmax, a, N):
    alpha, beta = exponential(rmin, rmax, a, N)
    return [math.exp(beta * k) * (alpha * beta) for k in range(N + 1)]


def der2_oracle(rmin, rmax, a, N):
    alpha, beta = exponential(rmin, rmax, a, N)
    return [math.exp(beta * k) * ((beta * beta) * alpha) for k in range(N + 1)]


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


MESHES = [(0.0, 10.0, 1e4, 4), (0.0, 50.0, 1e9, 1000), (-3.0, 2.0, 0.01, 77),
          (1e-7, 1.0, 2.0, 2), (5.0, -5.0, 3.0, 10)]


@pytest.mark.parametrize("mesh", MESHES + [(0.0, 1.0, 1.0, 7), (-2.68, 1.32, 1.0, 999),
                                           (2.0, 3.0, 40.0, 1), (4.0, 4.0, 1.0, 0)])
def test_meshexp_is_its_formula_bit_for_bit(mesh):
    r = gridkit.meshexp(*mesh)
    assert r.dtype == np.float64 and r.shape == (mesh[3] + 1,)
    assert bits(r) == bits(meshexp_oracle(*mesh))


@pytest.mark.parametrize("mesh", MESHES)
def test_derivatives_are_their_formulas_bit_for_bit(mesh):
    assert bits(gridkit.meshexp_der(*mesh)) == bits(der_oracle(*mesh))
    assert bits(gridkit.meshexp_der2(*mesh)) == bits(der2_oracle(*mesh))


def test_the_uniform_mesh_ends_below_its_stop_as_fractals_axis_does():
    r = gridkit.meshexp(-2.68, 1.32, 1.0, 999)
    assert r[0] == -2.68 and r[-1] == np.nextafter(1.32, 0)
    assert gridkit.meshexp(0.0, 1.0, 1.0, -1).shape == (0,)


def test_derivatives_agree_with_the_mesh():
    # The mesh's differences against the derivative at the interval's middle,
    # and the derivative's own growth against the second derivative.
    r = gridkit.meshexp(0.0, 1.0, 50.0, 400)
    d = gridkit.meshexp_der(0.0, 1.0, 50.0, 400)
    d2 = gridkit.meshexp_der2(0.0, 1.0, 50.0, 400)
    assert np.allclose(np.diff(r), np.sqrt(d[:-1] * d[1:]), rtol=1e-5)
    assert np.allclose(d2 / d, math.log(50.0) / 399, rtol=1e-12)


@pytest.mark.parametrize("mesh", MESHES)
def test_get_meshexp_pars_reads_the_parameters_back(mesh):
    rmin, rmax, a, N = gridkit.get_meshexp_pars(gridkit.meshexp(*mesh))
    assert (rmin, N) == (mesh[0], mesh[3])
    assert rmax == pytest.approx(mesh[1], rel=1e-12, abs=1e-12)
    assert a == pytest.approx(mesh[2], rel=1e-6)
    assert isinstance(N, int)


def test_get_meshexp_pars_takes_any_sequence_of_two_points_or_more():
    assert gridkit.get_meshexp_pars([1, 3]) == (1.0, 3.0, 1.0, 1)
    R = np.linspace(0.0, 1.0, 21)[::2]  # a strided view
    rmin, rmax, a, N = gridkit.get_meshexp_pars(R)
    assert (rmin, rmax, N) == (0.0, 1.0, 10) and a == pytest.approx(1.0)


@pytest.mark.parametrize("call, message", [
    (lambda: gridkit.meshexp(0.0, 1.0, 0.0, 5), "meshexp: a > 0 required"),
    (lambda: gridkit.meshexp(0.0, 1.0, float("nan"), 5), "meshexp: a > 0 required"),
    (lambda: gridkit.meshexp(0.0, 1.0, 2.0, 0), "meshexp: N >= 1 required"),
    (lambda: gridkit.meshexp(0.0, 1.0, 2.0, 2**40), "meshexp: N must be from"),
    (lambda: gridkit.meshexp_der(0.0, 1.0, -1.0, 5), "meshexp_der: a > 0 required"),
    (lambda: gridkit.meshexp_der(0.0, 1.0, 1.0, 5), "meshexp_der: a == 1 not implemented"),
    (lambda: gridkit.meshexp_der(0.0, 1.0, 2.0, 1), "meshexp_der: N > 1 required"),
    (lambda: gridkit.meshexp_der2(0.0, 1.0, 0.0, 1), "meshexp_der2: a > 0 required"),
    (lambda: gridkit.meshexp_der2(0.0, 1.0, 1.0, 5), "meshexp_der2: a == 1 not implemented"),
    (lambda: gridkit.get_meshexp_pars([1.0]), "get_meshexp_pars: R must hold at least 2 points"),
    (lambda: gridkit.get_meshexp_pars(np.zeros((2, 2))), "get_meshexp_pars: R must be a 1-D"),
])
def test_bad_arguments_raise_value_error_with_the_librarys_message(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert message in str(raised.value)

