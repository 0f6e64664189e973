"""What a round of invert's schedule asks of Fs, as the chunk tests count it."""

from vamo import _engine

SHARED = "dehoog-window"


def worth(calls):
    """Abscissae of one time of a round: every call's own, and for the calls
    whose times of a decade share theirs, the decade's (the highest order of
    each family; the lower ones read the start of those)."""
    own = sum(_engine.per_time(c.method, c.order) for c in calls if c.method != SHARED)
    top: dict[float, int] = {}
    for c in calls:
        if c.method == SHARED:
            top[c.t_factor] = max(top.get(c.t_factor, 0), c.order)
    return own + sum(_engine.per_time(SHARED, m) for m in top.values())
