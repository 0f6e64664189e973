from concurrent.futures import ProcessPoolExecutor

import numpy as np

import vamo


def F(s):
    return 1.0 / (s * np.sqrt(s + 1.0))  # f(t) = erf(sqrt(t))


def block(t):
    return vamo.invert(F, t)


if __name__ == "__main__":
    t = np.geomspace(0.01, 100.0, 100_000)
    with ProcessPoolExecutor(max_workers=2) as pool:
        parts = list(pool.map(block, np.array_split(t, 8)))
    f = np.concatenate([p[0] for p in parts])
    err = np.concatenate([p[1] for p in parts])
