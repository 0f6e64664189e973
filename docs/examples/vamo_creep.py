"""Creep of a viscoelastic solid: the correspondence principle.

A standard linear solid (a spring E_inf in parallel with a Maxwell arm of
stiffness E_1 and relaxation time tau) has the relaxation modulus

    E(t) = E_inf + E_1 exp(-t / tau),   E(s) = E_inf / s + E_1 / (s + 1 / tau).

In the Laplace domain the viscoelastic stress-strain law is algebraic,
sigma(s) = s E(s) eps(s), so a stress step sigma_0 / s gives the creep strain

    eps(s) = sigma_0 / (s^2 E(s)),

which is inverted here.  This solid has a closed form to compare with:

    eps(t) = sigma_0 (1/E_inf - (1/E_inf - 1/E_0) exp(-t / tau_c)),
    E_0 = E_inf + E_1,  tau_c = tau E_0 / E_inf.

Any relaxation modulus whose transform can be evaluated (a Prony series of
many arms, a fractional model with s^alpha) goes through the same lines.
"""

import numpy as np

import vamo

E_inf = 1.0e9  # long-term modulus, Pa
E_1 = 2.0e9  # modulus of the Maxwell arm, Pa
tau = 100.0  # its relaxation time, s
sigma_0 = 5.0e6  # applied stress, Pa


def modulus_bar(s):
    """Laplace transform of the relaxation modulus E(t)."""
    return E_inf / s + E_1 / (s + 1 / tau)


def strain_bar(s):
    """Creep strain under the stress step, by the correspondence principle."""
    return sigma_0 / (s * s * modulus_bar(s))


def strain_exact(t):
    E_0 = E_inf + E_1
    tau_c = tau * E_0 / E_inf
    return sigma_0 * (1 / E_inf - (1 / E_inf - 1 / E_0) * np.exp(-np.asarray(t) / tau_c))


def main():
    import matplotlib.pyplot as plt

    t = np.geomspace(1.0, 5000.0, 150)
    eps, err = vamo.invert(strain_bar, t)
    exact = strain_exact(t)

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.4), layout="constrained")
    top.semilogx(t, eps * 1e3, label="vamo.invert")
    top.semilogx(t[::8], exact[::8] * 1e3, "o", mfc="none", label="exact")
    top.set_ylabel(r"creep strain $\varepsilon$ (10$^{-3}$)")
    top.set_title(f"Standard linear solid under a {sigma_0 / 1e6:g} MPa stress step")
    top.legend()
    bottom.loglog(t, err, label="estimate err")
    bottom.loglog(t, np.abs(eps - exact), ":", label="|f - exact|")
    bottom.set_xlabel("time $t$ (s)")
    bottom.set_ylabel("error (strain)")
    bottom.legend()
    return fig


if __name__ == "__main__":
    main()
