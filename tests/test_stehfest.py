"""Gaver-Stehfest: the weight table, the telling values to the bit, and the
checks of the scalar and the array routine."""

import importlib.util
import math
import pathlib
import re

import numpy as np
import pytest

from _vamo import Stehfest

ROOT = pathlib.Path(__file__).resolve().parents[1]
BAD_N = "Invalid N: N must be even and between 2 and 20"
BAD_T = "Stehfest: t must be positive"


def load_generator():
    spec = importlib.util.spec_from_file_location("gen_stehfest_table", ROOT / "tools" / "gen_stehfest_table.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


gen = load_generator()


def inverse_s(s):
    return 1.0 / s


def decay(s):
    return 1.0 / (s + 1.0)


def test_generator_reproduces_shipped_table():
    shipped = (ROOT / "src" / "inversion" / "stehfest_table.hpp").read_text()
    assert gen.render() == shipped


@pytest.mark.parametrize(
    "N, row",
    [
        (2, [2, -2]),
        (4, [-2, 26, -48, 24]),
        (6, [1, -49, 366, -858, 810, -270]),
        (18, [4.96031746031746e-05, -0.6095734126984128, 274.5940476190476, -26306.956746031745,
              957257.2013888889, -17358694.84583333, 182421222.64722222, -1218533288.3091269,
              5491680025.283035, -17362131115.206844, 39455096903.52738, -65266516985.175,
              78730068328.22083, -68556444196.120834, 41984343475.05357, -17160934711.839287,
              4204550039.102679, -467172226.56696427]),
    ],
)
def test_weight_rows(N, row):
    assert gen.weights(N) == row


def test_weights_are_the_double_precision_sums_not_the_rounded_rationals():
    from fractions import Fraction

    def exact(N, k):
        h = N // 2
        total = sum(
            Fraction(j**h * math.factorial(2 * j),
                     math.factorial(h - j) * math.factorial(j) * math.factorial(j - 1)
                     * math.factorial(k - j) * math.factorial(2 * j - k))
            for j in range((k + 1) // 2, min(k, h) + 1)
        )
        return (-1) ** (k + h) * total

    assert gen.weight(8, 4) == 5464.666666666666
    assert float(exact(8, 4)) == 5464.666666666667
    off = [(N, k) for N in range(2, 21, 2) for k in range(1, N + 1) if gen.weight(N, k) != float(exact(N, k))]
    assert len(off) == 17
    for N, k in off:
        assert abs(gen.weight(N, k) - float(exact(N, k))) == math.ulp(float(exact(N, k)))
    assert gen.weights(20)[:2] == [-5.5114638447971785e-06, 0.1523864638447972]
    assert gen.weights(20)[-2:] == [-50913800705.46738, 5091380070.546738]


@pytest.mark.parametrize(
    "N, F, t, expected",
    [
        (18, inverse_s, 1.0, 0.9999994650509995),
        (18, decay, 1.0, 0.3678794010119362),
        (2, inverse_s, 1.0, 1.0),
    ],
)
def test_telling_values(N, F, t, expected):
    assert Stehfest(N=N)(F, t) == expected


def test_error_falls_with_the_order_until_cancellation_wins():
    # each row of weights is checked by its effect: the error of exp(-t)
    # shrinks with every step of N up to 18, and at 20 the alternating
    # weights (up to ~1e11) cancel away more digits than the order gains
    t = np.array([0.5, 1.0, 2.0])
    errors = [np.max(np.abs(Stehfest(N=N)(decay, t) - np.exp(-t))) for N in range(2, 21, 2)]
    assert all(a > b for a, b in zip(errors[:-2], errors[1:-1]))
    assert errors[8] < 1e-6 < errors[9] < 1e-4


def test_array_equals_scalar_and_calls_fs_once(record):
    rec = record(decay)
    t = np.array([0.5, 1.0, 2.0])
    got = Stehfest()(rec, t)
    assert [Stehfest()(decay, ti) for ti in t] == got.tolist()
    batch = rec.batch
    assert batch.shape == (54,)
    ln2 = math.log(2.0)
    expected = [k * (ln2 / ti) for ti in t for k in range(1, 19)]
    assert batch.tolist() == expected


@pytest.mark.parametrize("N", [2, 20])
def test_order_limits_accepted(N):
    assert abs(Stehfest(N=N)(decay, 1.0) - math.exp(-1.0)) < 0.2


@pytest.mark.parametrize("N", [0, 1, 3, 19, 21, 22, -2, 7, 2**31 - 1, -(2**31)])
def test_bad_orders(N, record):
    rec = record(decay)
    inv = Stehfest(N=N)
    for t in (1.0, [1.0, 2.0], []):
        with pytest.raises(ValueError, match="^" + re.escape(BAD_N) + "$"):
            inv(rec, t)
    assert rec.calls == []


def test_order_of_checks_differs_between_scalar_and_array():
    inv = Stehfest(N=3)
    with pytest.raises(ValueError, match=re.escape(BAD_T)):
        inv(decay, -1.0)
    with pytest.raises(ValueError, match=re.escape(BAD_N)):
        inv(decay, [-1.0])


def test_length_message_for_the_default_order():
    with pytest.raises(ValueError, match="^" + re.escape("Fs returned an array of length 17; expected 18") + "$"):
        Stehfest()(lambda s: decay(s)[:-1], 1.0)


@pytest.mark.parametrize("new_N", [20, 2, 3, -(2**31)])
def test_fs_changing_n_does_not_change_the_inversion(new_N):
    inv = Stehfest(N=8)

    def meddling(s):
        inv.N = new_N
        return decay(s)

    for t in (1.0, [0.5, 1.0]):
        inv.N = 8
        assert np.array_equal(inv(meddling, t), Stehfest(N=8)(decay, t))
        assert inv.N == new_N


def test_reentrant_call_from_fs():
    inv = Stehfest()

    def nested(s):
        inner = inv(decay, [1.0, 2.0])  # the same inverter, inside its own call
        assert np.array_equal(inner, Stehfest()(decay, [1.0, 2.0]))
        return decay(s)

    assert inv(nested, 1.0) == Stehfest()(decay, 1.0)


def test_batch_of_2_to_the_31_refused_before_fs(record):
    rec = record(decay)
    n = 2**31 // 20 + 1  # n * 20 >= 2**31
    with pytest.raises(ValueError, match="batch too large"):
        Stehfest(N=20)(rec, np.ones(n))
    assert rec.calls == []
