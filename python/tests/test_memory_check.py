"""memory_check= reaches the library: under an address-space limit far below the Cholesky factor, the check stops
before the factorisation; turned off, the factorisation is tried, and its allocation fails."""
import os
import re
import subprocess
import sys

import pytest

SCRIPT = """
import resource
import numpy as np
import tanfield

# Random triangles: the graph is an expander, so the factor (about 200 MiB) dwarfs everything before it.
V = 8000
rng = np.random.default_rng(0)
p = rng.normal(size=(V, 3))
p /= np.linalg.norm(p, axis=1)[:, None]
a = rng.integers(1, V // 2, V)
b = a + rng.integers(1, V // 2, V)
i = np.arange(V)
t = np.stack([i, (i + a) % V, (i + b) % V], axis=1)
calls = {
    "solve": lambda check: tanfield.solve(p, t, [0], [[1.0, 0.0, 0.0]], threads=1, memory_check=check),
    "Solver": lambda check: tanfield.Solver(p, t, [0], threads=1, memory_check=check),
    "smoothest": lambda check: tanfield.smoothest(p, t, threads=1, memory_check=check),
}
# 64 MiB more address space than the process holds now.
size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
for name, call in calls.items():
    for check in (True, False):
        try:
            call(check)
            print(name, check, "ran")
        except Exception as e:
            print(name, check, type(e).__name__, e)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer's allocator ends the process when an allocation fails")
def test_memory_check_stops_before_the_factorisation_and_false_factorises_anyway():
    result = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    outcomes = {tuple(line.split(" ", 2)[:2]): line.split(" ", 2)[2] for line in result.stdout.splitlines()}
    for name in ("solve", "Solver", "smoothest"):
        assert re.fullmatch(r"MemoryError Not enough memory for the Cholesky factor: it needs about [0-9.]+ MiB, [0-9.]+ MiB available \(address-space limit\)", outcomes[name, "True"]), (name, outcomes)
        assert outcomes[name, "False"] == "FactorizationError Failed to factorize system", (name, outcomes)
