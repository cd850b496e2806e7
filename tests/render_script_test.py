#!/usr/bin/python3
"""Checks scripts/render's pieces and the result readers the scripts share (scripts/fieldio.py):
the depth buffer against planes of known depth, the hidden-arrow test against an occluder, the even spread of
the arrow selection, every reader against the text output of the same run, and whole runs of the script.

usage: render_script_test.py TANFIELD SOURCE_DIR WORKDIR
"""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys

import numpy as np

sys.dont_write_bytecode = True


def load(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    module_spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


class Checks:
    failures = 0

    def true(self, what, condition, detail=''):
        print(('ok   %s %s' if condition else 'FAIL %s %s') % (what, detail))
        self.failures += 0 if condition else 1


def square(x0, x1, y0, y1, h):
    """Two triangles covering [x0, x1] x [y0, y1] at height h (pixel units)."""
    p = np.array([[x0, y0, h], [x1, y0, h], [x1, y1, h], [x0, y1, h]], float)
    return p, np.array([[0, 1, 2], [0, 2, 3]])


def main():
    tanfield, source, workdir = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    os.makedirs(workdir, exist_ok=True)
    sys.path.insert(0, os.path.join(source, 'scripts'))
    render = load(os.path.join(source, 'scripts', 'render'), 'render')
    import fieldio
    checks = Checks()
    W = H = 40

    # A tilted plane h = 2x + 3y + 1 over the middle of the image: exact depth at every covered pixel centre.
    p = np.array([[5.0, 5.0], [35.0, 5.0], [35.0, 35.0], [5.0, 35.0]])
    h = 2 * p[:, 0] + 3 * p[:, 1] + 1
    zbuf, tri, bary = render.rasterise(p[:, 0], p[:, 1], h, np.array([[0, 1, 2], [0, 2, 3]]), W, H)
    iy, ix = np.divmod(np.arange(W * H), W)
    cx, cy = ix + 0.5, iy + 0.5
    covered = (cx >= 5) & (cx <= 35) & (cy >= 5) & (cy <= 35)
    checks.true('depth buffer covers exactly the pixel centres inside', np.array_equal(np.isfinite(zbuf), covered))
    checks.true('depth is the plane\'s at each centre', np.allclose(zbuf[covered], 2 * cx[covered] + 3 * cy[covered] + 1, rtol=0, atol=1e-9))
    checks.true('each covered pixel knows its triangle', np.all(tri[covered] >= 0) and np.all(tri[~covered] == -1))

    # A far plane (h = 0) and a near square (h = 10) over its left half: only the right half is not hidden.
    far, far_t = square(0, 40, 0, 40, 0.0)
    near, near_t = square(0, 20, 0, 40, 10.0)
    points = np.vstack([far, near])
    zbuf, _, _ = render.rasterise(points[:, 0], points[:, 1], points[:, 2], np.vstack([far_t, near_t + 4]), W, H)
    x = np.array([5.0, 15.0, 25.0, 35.0, 5.0])
    y = np.array([20.0, 20.0, 20.0, 20.0, 20.0])
    z = np.array([0.0, 0.0, 0.0, 0.0, 10.0])
    visible = render.not_hidden(x, y, z, 0.5, zbuf, W, H, False)
    checks.true('points behind the near square are hidden, the others and the square\'s own are not',
                visible.tolist() == [False, False, True, True, True], str(visible.tolist()))
    # An arrow from the visible half into the covered half fails at its far end; off the image counts as clear.
    tip = render.not_hidden(np.array([18.0, 60.0]), np.array([20.0, 20.0]), np.array([0.0, 0.0]), 0.5, zbuf, W, H, True)
    checks.true('an arrow tip under the near square is hidden, one off the image is not', tip.tolist() == [False, True], str(tip.tolist()))

    # Farthest-point spread on a dense grid: reproducible, evenly spaced, stops at the minimum gap.
    g = np.stack(np.meshgrid(np.arange(100.0), np.arange(100.0)), axis=-1).reshape(-1, 2)
    a, b = render.spread(g, 50, 0.0, 3), render.spread(g, 50, 0.0, 3)
    chosen = g[a]
    d = np.sqrt(((chosen[:, None] - chosen[None]) ** 2).sum(-1)) + np.eye(len(chosen)) * 1e9
    nearest = d.min(axis=1)
    checks.true('the same seed picks the same arrows', np.array_equal(a, b))
    checks.true('50 picks on a 100 x 100 grid are at least 10 apart', nearest.min() >= 10, '(closest %.1f)' % nearest.min())
    # Evenly: no grid point is farther from the picks than the closest two picks are from each other (no gaps).
    cover = np.sqrt(((g[:, None] - chosen[None]) ** 2).sum(-1)).min(axis=1).max()
    checks.true('and leave no gap wider than their spacing', cover <= nearest.min(), '(farthest point %.1f from a pick)' % cover)
    checks.true('a minimum gap of 30 stops the selection early', len(render.spread(g, 50, 30.0, 3)) < 20)

    # scripts/view: every prefix of its arrow order is spread out; its coarse stand-in keeps within its budget.
    view = load(os.path.join(source, 'scripts', 'view'), 'view')
    cube = np.stack(np.meshgrid(np.arange(30.0), np.arange(30.0), [0.0]), axis=-1).reshape(-1, 3)
    order = view.spread_order(cube, 400)
    checks.true('view: the arrow order names distinct vertices', len(order) == 400 and len(np.unique(order)) == 400)
    for n in (4, 16, 64):
        first = cube[order[:n]]
        d = np.sqrt(((first[:, None] - first[None]) ** 2).sum(-1)) + np.eye(n) * 1e9
        checks.true('view: the first %d arrows are at least %.1f apart' % (n, 29 / np.sqrt(n) / 2), d.min() >= 29 / np.sqrt(n) / 2, '(closest %.2f)' % d.min())
    # A latitude-longitude sphere of 100 x 200 vertices, about 40k triangles.
    theta, phi = np.meshgrid(np.linspace(0.01, np.pi - 0.01, 100), np.linspace(0, 2 * np.pi, 200, endpoint=False), indexing='ij')
    sphere_points = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], axis=-1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(99), np.arange(200), indexing='ij')
    a, b, c, d = i * 200 + j, i * 200 + (j + 1) % 200, (i + 1) * 200 + j, (i + 1) * 200 + (j + 1) % 200
    hull = np.concatenate([np.stack([a, b, d], -1).reshape(-1, 3), np.stack([a, d, c], -1).reshape(-1, 3)])
    cp, cn, ct = view.coarse_mesh(sphere_points, sphere_points, hull, 5000)
    checks.true('view: the coarse mesh has at most 5000 of the %d triangles' % len(hull) + ' and only valid indices',
                0 < len(ct) <= 5000 and ct.max() < len(cp), '(%d triangles, %d vertices)' % (len(ct), len(cp)))
    checks.true('view: its vertices lie near the surface', np.abs(np.linalg.norm(cp, axis=1) - 1).max() < 0.1)

    # Every reader gives the same mesh and the exact vectors of the text output.
    examples = os.path.join(source, 'examples')
    args = ['--in', os.path.join(examples, 'bunny.ply'), os.path.join(examples, 'bunny_constraints.txt'), '--out']
    for name in ('f.ply', 'f.vtp', 'f.txt'):
        subprocess.run([tanfield, *args, os.path.join(workdir, name)], check=True, capture_output=True)
    text = np.loadtxt(os.path.join(workdir, 'f.txt'))
    ply = fieldio.read_field(os.path.join(workdir, 'f.ply'))
    vtp = fieldio.read_field(os.path.join(workdir, 'f.vtp'))
    txt = fieldio.read_field(os.path.join(workdir, 'f.txt'), os.path.join(examples, 'bunny.ply'))
    for name, f in (('ply', ply), ('vtp', vtp), ('text with its mesh', txt)):
        checks.true('%s: vectors exactly the text output' % name, np.array_equal(f.vectors, text))
        checks.true('%s: same triangles and positions as the PLY' % name, np.array_equal(f.triangles, ply.triangles) and np.array_equal(f.positions, ply.positions))
        checks.true('%s: unit normals' % name, np.allclose(np.linalg.norm(f.normals, axis=1), 1, atol=1e-12))
    for bad, mesh, message in (('f.txt', None, 'name the mesh'), ('f.ply', os.path.join(examples, 'bunny.ply'), 'only for text output'),
                               ('missing.ply', None, 'does not exist')):
        try:
            fieldio.read_field(os.path.join(workdir, bad), mesh)
            checks.true('%s is refused' % bad, False)
        except fieldio.FieldError as e:
            checks.true('%s is refused: %s' % (bad, message), message in str(e), '(%s)' % e)

    # The magnitude scale of render, view and glyphs: on the bunny's field (90% of it below 0.37 of the largest) the
    # log and rank scales put at least 5% of the vertices in each quarter of the colours, rank 25% each; positions
    # grow with the magnitude; the legend's values map back to their places; lengths start at the floor.
    import colourscale
    magnitude = np.linalg.norm(fieldio.read_field(os.path.join(workdir, 'f.ply')).vectors, axis=1)
    for kind in colourscale.SCALES:
        scale = colourscale.Scale(magnitude, kind)
        t = scale.positions(magnitude)
        shares = np.bincount(np.minimum((t * 4).astype(int), 3), minlength=4) / len(t)
        order = np.argsort(magnitude)
        checks.true('%s scale: positions in [0, 1], growing with the magnitude' % kind, t.min() >= 0 and t.max() == 1 and np.all(np.diff(t[order]) >= 0))
        if kind != 'linear':
            checks.true('%s scale: small magnitudes get colours of their own' % kind, shares.min() >= 0.05, '(shares per quarter %s)' % np.round(shares, 3))
        if kind == 'rank':
            checks.true('rank scale: a quarter of the vertices per quarter', np.allclose(shares, 0.25, atol=0.01), '(%s)' % np.round(shares, 3))
        if kind != 'rank':
            ticks = scale.ticks()
            checks.true('%s scale: legend values map back to their places' % kind,
                        np.allclose(scale.positions([scale.value_at(tt) for tt, _ in ticks]), [tt for tt, _ in ticks], atol=1e-12), str(ticks))
        checks.true('%s scale: the shortest arrow at the floor, the longest 1' % kind,
                    colourscale.LENGTH_FLOOR <= colourscale.lengths(t).min() < colourscale.LENGTH_FLOOR + 0.01 and np.isclose(colourscale.lengths(t).max(), 1))
    checks.true('the log scale\'s legend says its lowest colour holds all below', colourscale.Scale(magnitude, 'log').ticks()[0][1].startswith('\u2264'))
    checks.true('a scale of no finite magnitude places everything at 0', np.all(colourscale.Scale([np.nan, 0.0], 'log').positions([np.nan, 0.0, 1.0]) == 0))
    # Singularities: the readers' index is the library's (the .vtp's cell array) for fields with singular triangles of
    # both signs; render paints them by sign.
    smooth = os.path.join(workdir, 'smooth')
    for energy in ('0', '2'):
        subprocess.run([tanfield, '--in', os.path.join(examples, 'bunny.ply'), '--smoothest', '--energy', energy, '--out', smooth + '.vtp'], check=True, capture_output=True)
        subprocess.run([tanfield, '--in', os.path.join(examples, 'bunny.ply'), '--smoothest', '--energy', energy, '--out', smooth + '.ply'], check=True, capture_output=True)
        from_vtp = fieldio.read_field(smooth + '.vtp')
        computed = fieldio.read_field(smooth + '.ply').singularities()
        checks.true('energy %s: the .vtp has the index array' % energy, from_vtp.index is not None and len(from_vtp.index) == len(from_vtp.triangles))
        checks.true('energy %s: the index computed for the PLY is the .vtp\'s, with both signs' % energy,
                    np.array_equal(computed, from_vtp.index, equal_nan=True) and (computed > 0).any() and (computed < 0).any(),
                    '(%d positive, %d negative)' % ((computed > 0).sum(), (computed < 0).sum()))
    painted = render.paint_singularities(np.ones((1, 4, 3)), np.array([0, 1, 2, -1]), np.array([1.0, -1.0, np.nan]))
    checks.true('render paints positive red, negative blue and leaves NaN and the background',
                np.array_equal(painted[0], [render.POSITIVE, render.NEGATIVE, [1, 1, 1], [1, 1, 1]]))

    # Whole runs: every input form and view option writes a picture; bad options end with a message, no picture.
    script = os.path.join(source, 'scripts', 'render')
    for extra in ([os.path.join(workdir, 'f.ply')], [os.path.join(workdir, 'f.vtp'), '--view', '0,0,-1', '--scale', 'magnitude', '--colour', 'rank'],
                  [os.path.join(workdir, 'f.ply'), '--colour', 'linear'],
                  [os.path.join(workdir, 'f.txt'), '--mesh', os.path.join(examples, 'bunny.ply'), '--arrows', '50', '--size', '300']):
        out = os.path.join(workdir, 'picture.png')
        if os.path.exists(out):
            os.remove(out)
        run = subprocess.run(['/usr/bin/python3', script, extra[0], out, *extra[1:]], capture_output=True, text=True)
        checks.true('render %s' % ' '.join(os.path.basename(e) for e in extra), run.returncode == 0 and os.path.getsize(out) > 1000, run.stdout.strip() + run.stderr.strip())
    out = os.path.join(workdir, 'none.png')
    run = subprocess.run(['/usr/bin/python3', script, os.path.join(workdir, 'f.ply'), out, '--view', '0,0,0'], capture_output=True, text=True)
    checks.true('a zero view direction is refused', run.returncode != 0 and '--view' in run.stderr and not os.path.exists(out), run.stderr.strip())

    print('%d failed' % checks.failures)
    sys.exit(1 if checks.failures else 0)


if __name__ == '__main__':
    main()
