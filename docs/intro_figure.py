"""Where each method evaluates F: the abscissae of one inversion at t = 1,
in the complex s-plane, beside the poles of the transform they invert."""

import matplotlib.pyplot as plt
import numpy as np

import vamo


def F(s):
    """A damped oscillation: f(t) = exp(-0.2 t) sin(2 t) / 2."""
    return 1 / ((s + 0.2) ** 2 + 4)


def abscissae(inverter, t=1.0):
    """The points s at which inverter(F, t) evaluates F."""
    seen = []

    def recording(s):
        seen.append(np.array(s, dtype=complex))
        return F(s)

    inverter(recording, t)
    return np.concatenate(seen)


fig, ax = plt.subplots(figsize=(6.4, 4.8), layout="constrained")
for inverter, marker, colour, name in [
    (vamo.Stehfest(), "s", "C2", "Stehfest: on the positive real axis"),
    (vamo.Talbot(), "o", "C0", "Talbot: around the negative real axis"),
    (vamo.DeHoog(), "_", "C1", "De Hoog: up a vertical line"),
]:
    s = abscissae(inverter)
    ax.plot(s.real, s.imag, marker, ms=6 if marker == "_" else 4, mfc="none", color=colour, label=f"{name} ({s.size} points)")
poles = np.array([-0.2 + 2j, -0.2 - 2j])
ax.plot(poles.real, poles.imag, "x", ms=9, mew=2, color="k", label="poles of F (where f's oscillation comes from)")
ax.axhline(0, color="0.6", lw=0.6)
ax.axvline(0, color="0.6", lw=0.6)
ax.set_xlim(-65, 25)
ax.set_ylim(-50, 75)
ax.set_xlabel("Re s")
ax.set_ylabel("Im s")
ax.set_title("Where F(s) is evaluated to find f(t) at t = 1")
ax.legend(loc="upper left", fontsize="small")
