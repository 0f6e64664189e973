import dask.array as da
import numpy as np
from dask.distributed import Client, LocalCluster

import vamo


def F(s):
    return 1.0 / (s * np.sqrt(s + 1.0))  # f(t) = erf(sqrt(t))


def block(t):
    f, err = vamo.invert(F, t)
    return np.stack([f, err])  # one block: f and err of its times


if __name__ == "__main__":
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1) as cluster, Client(cluster):
        t = da.from_array(np.geomspace(0.01, 100.0, 200_000), chunks=50_000)
        f, err = da.map_blocks(block, t, new_axis=0, chunks=((2,),) + t.chunks, dtype=float).compute()
