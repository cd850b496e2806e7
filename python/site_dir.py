"""Prints where, below an installation prefix, this interpreter finds modules (relative to the prefix).

A directory of the interpreter's own search path inside the prefix (/usr: lib/python3/dist-packages,
/usr/local: lib/python3.X/dist-packages on Debian); for a virtual environment or any other prefix the
platlib path of the posix_prefix scheme (lib/python3.X/site-packages), which such a prefix's Python uses.
"""
import os
import sys
import sysconfig


def site_dir(prefix):
    prefix = os.path.abspath(prefix)
    if not os.path.exists(os.path.join(prefix, "pyvenv.cfg")):
        for entry in sys.path[1:]:
            relative = os.path.relpath(os.path.abspath(entry), prefix) if entry else ""
            if relative.startswith("lib") and os.path.basename(entry) in ("dist-packages", "site-packages"):
                return relative
    platlib = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(platlib, prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
