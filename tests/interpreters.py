"""The CPython interpreters of version 3.11 and later on this machine, one
per version.

Looks at this interpreter, at pyenv's versions and at ``python3.X`` on PATH,
and asks each candidate for its version (a pyenv shim for a version that is
not enabled fails, and is passed over).  Free-threaded builds are left out:
the module is built for the ordinary ABI.  Run as a script it prints one line
per version, "3.12 /path/to/python3", which is how CI finds them.
"""

import glob
import os
import shutil
import subprocess
import sys

PROBE = (
    "import sys, sysconfig; "
    "print(sys.implementation.name, *sys.version_info[:2], int(bool(sysconfig.get_config_var('Py_GIL_DISABLED'))))"
)


def candidates():
    yield sys.executable
    roots = {os.environ.get("PYENV_ROOT") or "", os.path.expanduser("~/.pyenv")} - {""}
    for root in sorted(roots):
        yield from sorted(glob.glob(os.path.join(root, "versions", "*", "bin", "python3")))
    for minor in range(11, 30):
        found = shutil.which(f"python3.{minor}")
        if found:
            yield found
    found = shutil.which("python3")
    if found:
        yield found


def find():
    """{(major, minor): path}, in order of version; the running interpreter
    stands for its own version."""
    found = {}
    for exe in candidates():
        try:
            out = subprocess.run([exe, "-I", "-c", PROBE], capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        fields = out.stdout.split()
        if out.returncode != 0 or len(fields) != 4 or fields[0] != "cpython" or fields[3] != "0":
            continue
        version = (int(fields[1]), int(fields[2]))
        if version >= (3, 11):
            found.setdefault(version, exe)
    return dict(sorted(found.items()))


if __name__ == "__main__":
    for (major, minor), exe in find().items():
        print(f"{major}.{minor} {exe}")
