"""Python threads: the GIL is released while the library works, and concurrent solves give sequential bits."""
import os
import subprocess
import sys
import threading
import time

import numpy as np

import tanfield
from conftest import curved_grid, same_bits


def run_in_threads(jobs):
    """Runs the callables at once, one Python thread each (started together); returns their results."""
    results, errors = [None] * len(jobs), []
    barrier = threading.Barrier(len(jobs))

    def work(k):
        try:
            barrier.wait()
            results[k] = jobs[k]()
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results


def test_two_solvers_on_two_threads_give_the_sequential_bits(bunny):
    grid_vertices, grid_triangles = curved_grid(60, 50)
    rng = np.random.default_rng(4)
    grid_constrained = rng.choice(len(grid_vertices), 12, replace=False)
    vector_sets = [rng.uniform(-1.0, 1.0, (12, 3)) for _ in range(4)]
    bunny_sets = [bunny.vectors, rng.uniform(-1.0, 1.0, bunny.vectors.shape), bunny.vectors]

    def grid_job():
        solver = tanfield.Solver(grid_vertices, grid_triangles, grid_constrained, energy="killing", samples=6)
        return [solver.solve(v) for v in vector_sets]

    def bunny_job():
        solver = tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained, energy="hodge")
        fields = [solver.solve(v) for v in bunny_sets]
        return fields + [tanfield.energy(bunny.vertices, bunny.triangles, fields[0], energy="hodge")]

    sequential = [grid_job(), bunny_job()]
    for _ in range(3):
        concurrent = run_in_threads([grid_job, bunny_job])
        assert all(same_bits(a, b) for a, b in zip(concurrent[0], sequential[0]))
        assert all(same_bits(a, b) for a, b in zip(concurrent[1][:3], sequential[1][:3]))
        assert concurrent[1][3] == sequential[1][3]


def test_one_solver_shared_by_threads_gives_the_sequential_bits(bunny):
    solver = tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained)
    rng = np.random.default_rng(5)
    sets = [rng.uniform(-1.0, 1.0, bunny.vectors.shape) for _ in range(4)]
    sequential = [solver.solve(v) for v in sets]
    concurrent = run_in_threads([lambda v=v: [solver.solve(v) for _ in range(5)] for v in sets])
    for fields, expected in zip(concurrent, sequential):
        assert all(same_bits(f, expected) for f in fields)


def test_the_gil_is_released_during_assembly_and_factorisation():
    """A Python thread keeps running while the main thread is inside a Solver's construction.

    With the GIL held for the whole call the heartbeat could not tick at all during it (at most once, around
    the call's entry); released, it ticks about every millisecond.
    """
    vertices, triangles = curved_grid(220, 200)
    ticks = [0]
    stop = threading.Event()

    def heartbeat():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    beat = threading.Thread(target=heartbeat)
    beat.start()
    try:
        time.sleep(0.01)
        before = ticks[0]
        start = time.perf_counter()
        # One library thread, so that the heartbeat finds a free processor on a small machine.
        tanfield.Solver(vertices, triangles, [0, 1000, 20000], threads=1)
        seconds = time.perf_counter() - start
        during = ticks[0] - before
    finally:
        stop.set()
        beat.join()
    assert seconds > 0.05, "the mesh is too small to tell"
    assert during >= 10, (during, seconds)


def test_the_field_repeats_for_any_threads_with_several_openblas_threads(tmp_path):
    """With OpenBLAS on several threads (not the tests' one) the field is still the same for every threads
    value and from run to run."""
    script = (
        "import sys, numpy as np, tanfield\n"
        "from conftest import BUNNY_PLY, BUNNY_CONSTRAINTS\n"
        "v, t, _ = tanfield.read_ply(BUNNY_PLY)\n"
        "c, x = tanfield.read_constraints(BUNNY_CONSTRAINTS)\n"
        "s = tanfield.Solver(v, t, c, energy='killing', threads=1)\n"
        "np.save(sys.argv[1], np.stack([tanfield.solve(v, t, c, x, energy='killing', threads=3), s.solve(x), s.solve(x)]))\n"
    )
    fields = []
    for run in ("a", "b"):
        env = dict(os.environ, OPENBLAS_NUM_THREADS="8")
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.dirname(__file__), env.get("PYTHONPATH")]))
        out = tmp_path / ("field_%s.npy" % run)
        subprocess.run([sys.executable, "-c", script, str(out)], check=True, env=env, timeout=120)
        fields.append(np.load(out))
    assert same_bits(fields[0], fields[1])
    assert same_bits(fields[0][0], fields[0][1]) and same_bits(fields[0][1], fields[0][2])


def test_openblas_is_left_as_found(bunny):
    import ctypes

    openblas = ctypes.CDLL("libopenblas.so.0")
    before = openblas.openblas_get_num_threads()
    openblas.openblas_set_num_threads(3)
    try:
        tanfield.solve(bunny.vertices, bunny.triangles, bunny.constrained, bunny.vectors)
        run_in_threads([lambda: tanfield.Solver(bunny.vertices, bunny.triangles, bunny.constrained).solve(bunny.vectors)] * 3)
        assert openblas.openblas_get_num_threads() == 3
    finally:
        openblas.openblas_set_num_threads(before)
