"""The `vamo` package that users import, and its demonstration."""

import contextlib
import importlib.metadata
import io
import pathlib
import re
import subprocess
import sys
import tarfile

import pytest

import _vamo
import vamo


def test_reexports_are_the_compiled_objects():
    assert sorted(vamo.__all__) == [
        "DeHoog", "InversionInfo", "InversionWarning", "Stehfest", "Talbot", "__version__", "invert", "pi"]
    for name in ("Stehfest", "Talbot", "DeHoog", "pi"):
        assert getattr(vamo, name) is getattr(_vamo, name)
    assert issubclass(vamo.InversionWarning, UserWarning) and callable(vamo.invert)


def test_version_is_defined_once():
    assert vamo.__version__ == importlib.metadata.version("vamo")


def test_python_m_vamo_prints_accurate_results():
    out = subprocess.run([sys.executable, "-m", "vamo"], capture_output=True, text=True, check=True).stdout
    rows = re.findall(r"^\s+(\d+\.\d+)\s+(\S+)\s+(\S+)\s+(\S+)$", out, flags=re.M)
    assert len(rows) >= 15
    for t, got, exact, err in rows:
        # the printed error is the error of the printed values, and small
        assert abs(float(got) - float(exact)) <= 1e-3 * abs(float(exact))
        assert abs(float(err) - abs(float(got) - float(exact)) / abs(float(exact))) <= 1e-9 + 1e-2 * float(err)


def test_license_ships_with_the_wheel_and_the_sdist(tmp_path, monkeypatch):
    root = pathlib.Path(__file__).resolve().parent.parent
    licence = (root / "LICENSE").read_text()
    assert licence.startswith("MIT License")
    dist = importlib.metadata.distribution("vamo")
    shipped = [f for f in dist.files if f.name == "LICENSE"]
    assert [f.read_text() for f in shipped] == [licence]
    build = pytest.importorskip("scikit_build_core.build")
    monkeypatch.chdir(root)
    with contextlib.redirect_stdout(io.StringIO()):
        name = build.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as sdist:
        assert sdist.extractfile(f"{name.removesuffix('.tar.gz')}/LICENSE").read().decode() == licence


def test_metadata_says_what_an_index_shows():
    meta = importlib.metadata.metadata("vamo")
    # an SPDX expression and the file it refers to; no legacy free-text field beside it
    assert (meta["License-Expression"], meta.get_all("License-File")) == ("MIT", ["LICENSE"]) and "License" not in meta
    assert (meta["Author"], meta["Maintainer"]) == ("vamo developers", "vamo developers")
    assert {"inverse Laplace transform", "Talbot", "De Hoog", "Gaver-Stehfest"} <= set(meta["Keywords"].split(","))
    assert meta["Requires-Python"] == ">=3.11"
    classifiers = set(meta.get_all("Classifier"))
    assert {
        "Programming Language :: Python :: 3.11",
        "Programming Language :: Python :: 3.12",
        "Programming Language :: Python :: 3.13",
        "Operating System :: POSIX :: Linux",
        "Development Status :: 4 - Beta",
        "Intended Audience :: Science/Research",
        "Topic :: Scientific/Engineering :: Mathematics",
    } <= classifiers
    # the interpreter running this suite is one the metadata admits
    assert "Programming Language :: Python :: %d.%d" % sys.version_info[:2] in classifiers
    # the floor that CI installs and tests (np.exceptions came with 1.25)
    assert [r for r in meta.get_all("Requires-Dist") if "extra ==" not in r] == ["numpy>=1.25"]


@pytest.mark.parametrize("extra", ["test", "dask", "bench"])
def test_requirements_files_are_the_extras(extra):
    # the set-up installs these files, not the extras, so as not to build vamo
    # a second time; an index user gets the extras
    requirement = pytest.importorskip("packaging.requirements").Requirement
    root = pathlib.Path(__file__).resolve().parent.parent
    lines = (root / "requirements" / f"{extra}.txt").read_text().splitlines()
    listed = [str(requirement(line)) for line in lines if line.strip() and not line.startswith("#")]
    declared = [
        str(requirement(r.split(";")[0])) for r in importlib.metadata.metadata("vamo").get_all("Requires-Dist")
        if r.endswith(f'extra == "{extra}"')
    ]
    assert listed == declared and listed
