"""The fixed Talbot node table as committed (src/inversion/talbot_table.hpp).

The values are read back from the header's hex literals, so every check is on
the data that is compiled into the module.
"""

import math
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
HEADER = ROOT / "src" / "inversion" / "talbot_table.hpp"

sys.path.insert(0, str(ROOT / "tools"))
import gen_talbot_table as gen  # noqa: E402

MIN_N, MAX_N, ROW = 8, 64, 64
MID = (0.1708497892929609, 0.0, 0.0, 0.2645)


def _parse():
    text = HEADER.read_text()
    body = text[text.index("TALBOT_NODE_TABLE[57][64] = {") :]
    entries = re.findall(r"\{(-?0x[^,]+), (-?0x[^,]+), (-?0x[^,]+), (-?0x[^}]+)\}", body)
    assert len(entries) == (MAX_N - MIN_N + 1) * ROW
    return {
        (N, k): tuple(float.fromhex(v) for v in entries[(N - MIN_N) * ROW + k])
        for N in range(MIN_N, MAX_N + 1)
        for k in range(ROW)
    }


TABLE = _parse()
USED = [(N, k) for N in range(MIN_N, MAX_N + 1) for k in range(N)]


def test_generator_reproduces_committed_header():
    assert gen.render() == HEADER.read_text()


# Last bits of w_re / dw_re are free within the stated bounds; w_im is one
# rounded product of the angle and is exact, like dw_im.
@pytest.mark.parametrize(
    "N, k, w_re, w_im, dw_re",
    [
        (8, 0, -0.8780325110320664, -0.7270823497651878, 1.0131372478946425),
        (8, 1, -0.2936224916208326, -0.5193445355465627, 0.5349043668335942),
        (8, 2, 0.016166558316330515, -0.3116067213279376, 0.2733241934871147),
        (8, 3, 0.15425631262757344, -0.10386890710931254, 0.0848693507554461),
        (8, 4, 0.15425631262757344, 0.10386890710931254, -0.0848693507554461),
        (8, 5, 0.016166558316330515, 0.3116067213279375, -0.2733241934871147),
        (8, 6, -0.293622491620833, 0.5193445355465628, -0.5349043668335942),
        (8, 7, -0.8780325110320659, 0.7270823497651877, -1.0131372478946419),
        (9, 0, -0.9231044566630632, -0.7386233394440003, 1.0531665808939445),
        (9, 8, -0.923104456663063, 0.7386233394440002, -1.0531665808939445),
        (64, 0, -1.2875896140562655, -0.8179676434858363, 1.4008167937460945),
        (64, 31, 0.17059159537519175, -0.012983613388664023, 0.010520460374854324),
        (64, 32, 0.17059159537519175, 0.012983613388664023, -0.010520460374854324),
        (64, 63, -1.2875896140562655, 0.8179676434858363, -1.4008167937460945),
        (50, 24, None, -0.01661902513748991, None),
        (50, 25, None, 0.01661902513749003, None),
    ],
)
def test_telling_rows(N, k, w_re, w_im, dw_re):
    e = TABLE[N, k]
    assert e[1] == w_im
    assert e[3] == 0.2645
    if w_re is not None:
        assert abs(e[0] - w_re) <= 2e-15
        assert abs(e[2] - dw_re) <= 4e-15


def test_layout_middle_entries_and_zeros():
    for (N, k), e in TABLE.items():
        if k >= N:
            assert e == (0.0, 0.0, 0.0, 0.0) and all(math.copysign(1, v) == 1 for v in e), (N, k)
        elif N % 2 and k == N // 2:
            assert e == MID, (N, k)
        else:
            assert e[3] == 0.2645, (N, k)
            # The imaginary part is the single product theta_k * 0.2645.
            theta = (k + 0.5) * (6.283185307179586 / N) - 3.141592653589793
            assert e[1] == theta * 0.2645, (N, k)


def test_within_bounds_of_runtime_formula_in_double():
    """Against the inverter's formula with this platform's cos and sin."""
    libm = lambda a: (math.cos(a), math.sin(a))  # noqa: E731
    for N, k in USED:
        w_re, _, dw_re, _ = gen.node(N, k, cos_sin=libm)
        assert abs(TABLE[N, k][0] - w_re) <= 4.5e-16, (N, k)
        assert abs(TABLE[N, k][2] - dw_re) <= 3.6e-15, (N, k)


def test_within_bounds_of_exact_values():
    mpmath = pytest.importorskip("mpmath")
    mp = mpmath.mp
    with mpmath.workdps(40):
        coef, arg, offset = mp.mpf("0.5017"), mp.mpf("0.6407"), mp.mpf("0.6122")
        worst_w = worst_dw = 0
        for N, k in USED:
            if 2 * k == N - 1:  # theta = 0 exactly: the limits
                w_re = coef / arg - offset
                dw_re = mp.mpf(0)
            else:
                theta = (k + mp.mpf(1) / 2) * 2 * mp.pi / N - mp.pi
                a = arg * theta
                w_re = coef * theta * mp.cot(a) - offset
                dw_re = coef * mp.cot(a) - coef * arg * theta / mp.sin(a) ** 2
            worst_w = max(worst_w, abs(TABLE[N, k][0] - w_re))
            worst_dw = max(worst_dw, abs(TABLE[N, k][2] - dw_re))
    assert worst_w <= 2e-15
    assert worst_dw <= 4e-15
