"""cmake --install puts the module where the prefix's Python finds it."""
import os
import pathlib
import subprocess
import sys

import pytest


def install(prefix, destdir=None):
    build = os.environ.get("TANFIELD_BUILD_DIR")
    if not build:
        pytest.skip("TANFIELD_BUILD_DIR is not set (ctest sets it to the build folder)")
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = str(destdir)
    result = subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build, "--prefix", str(prefix), "--component", "python"],
                            capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


def test_install_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True, timeout=120)
    install(venv)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = subprocess.run([str(venv / "bin" / "python"), "-c", "import tanfield; print(tanfield.__file__)"],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert pathlib.Path(result.stdout.strip()).parent == venv / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"


@pytest.mark.skipif(not sys.executable.startswith("/usr/bin/"), reason="Debian's interpreter only")
def test_install_into_the_system_prefixes_uses_their_dist_packages(tmp_path):
    # Debian's python3 looks in /usr/lib/python3/dist-packages and /usr/local/lib/python3.X/dist-packages.
    for prefix, folder in (("/usr", "lib/python3/dist-packages"), ("/usr/local", "lib/python%d.%d/dist-packages" % sys.version_info[:2])):
        assert str(pathlib.Path(prefix) / folder) in sys.path
        install(prefix, destdir=tmp_path)
        assert list((tmp_path / prefix.lstrip("/") / folder).glob("tanfield*.so"))
