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
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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

    nfield_checks(checks, render, fieldio, workdir, script)
    viewpoint_checks(checks, render, source, workdir, script)
    binary_nfield_checks(checks, fieldio, tanfield, source, workdir, script)

    # The singularity rule: the module's (tanfield.singularities, used where it is built) and the scripts' own copy
    # (kept for where it is not) agree on fields with singular triangles of both signs.
    module = fieldio.library()
    if module is None:
        print('SKIP (of these checks only): the tanfield Python module is not built in build/python beside the scripts, '
              'so the scripts use their own rule and there is no library to compare it with')
    else:
        for name in ('smooth.ply', 'f.ply'):
            f = fieldio.read_field(os.path.join(workdir, name))
            own = fieldio.triangle_indices(f.normals, f.triangles, f.vectors)
            library = module.singularities(f.positions, f.triangles, f.vectors, f.normals)
            checks.true('%s: the scripts\' singularity rule gives the library\'s indices' % name,
                        np.array_equal(own, library, equal_nan=True) and np.nansum(np.abs(own)) > 0,
                        '(%d singular triangles)' % np.sum(np.nan_to_num(own) != 0))
        # N-fields (the winding fields of nfield_checks, zero at the disk's centre, and the command line's smoothest
        # cross field): the scripts' own triangle and vertex rules give the module's indices with symmetry=N, and a
        # Field, which asks the module where it is built, gives them too.
        names = ['n%d.ply' % n for n in (2, 3, 4, 6)] + ['bunny4.ply']
        for name in names:
            f = fieldio.read_field(os.path.join(workdir, name))
            n = f.symmetry
            own = fieldio.triangle_indices(f.normals, f.triangles, f.vectors, n)
            library = module.singularities(f.positions, f.triangles, f.vectors, f.normals, symmetry=n)
            own_ring = fieldio.ring_indices(f.normals, f.triangles, f.vectors, np.arange(len(f.positions)), n)
            library_ring = module.vertex_singularities(f.positions, f.triangles, f.vectors, f.normals, symmetry=n)
            zero = fieldio.zero_vectors(f.normals, f.vectors)
            checks.true('%s (N = %d): the scripts\' triangle and vertex rules give the module\'s indices' % (name, n),
                        np.array_equal(own, library, equal_nan=True) and np.array_equal(own_ring, library_ring, equal_nan=True)
                        and np.nansum(np.abs(own)) + np.nansum(np.abs(own_ring[zero])) > 0,
                        '(%d singular triangles, %d zero vertices)' % (np.sum(np.nan_to_num(own) != 0), zero.sum()))
            checks.true('%s (N = %d): the Field\'s indices are the module\'s' % (name, n),
                        np.array_equal(f.singularities(), library, equal_nan=True)
                        and np.array_equal(f.vertex_singularities()[zero], library_ring[zero], equal_nan=True))

    print('%d failed' % checks.failures)
    sys.exit(1 if checks.failures else 0)


def binary_nfield_checks(checks, fieldio, tanfield, source, workdir, script):
    """The command line's own N-field files (--symmetry 4: .ply, .vtp, text): read back as the same cross field
    with the same singularities (the .vtp's from the library, the others computed by the scripts), then drawn by
    scripts/render and written as arrows by scripts/glyphs."""
    bunny = os.path.join(source, 'examples', 'bunny.ply')
    paths = {form: os.path.join(workdir, 'bunny4.' + form) for form in ('ply', 'vtp', 'txt')}
    for form, path in paths.items():
        run = subprocess.run([tanfield, '--in', bunny, '--smoothest', '--symmetry', '4', '--out', path], capture_output=True, text=True)
        checks.true('tanfield --symmetry 4 --out .%s' % form, run.returncode == 0 and os.path.exists(path), run.stderr.strip())
    fields = {form: fieldio.read_field(path, bunny if form == 'txt' else None) for form, path in paths.items()}
    ply = fields['ply']
    for form, f in fields.items():
        checks.true('bunny .%s: a 4-field with every direction of the .ply' % form,
                    f.symmetry == 4 and f.directions.shape == (len(ply.positions), 4, 3) and np.array_equal(f.directions, ply.directions))
        checks.true('bunny .%s: the singularities of the .vtp\'s index array (%d)' % (form, np.sum(np.nan_to_num(fields['vtp'].singularities()) != 0)),
                    np.array_equal(f.singularities(), fields['vtp'].singularities(), equal_nan=True) and np.nansum(np.abs(f.singularities())) > 0)
    glyphs = os.path.join(source, 'scripts', 'glyphs')
    singular = ' %d singular triangles' % np.sum(np.nan_to_num(fields['vtp'].singularities()) != 0)
    for form, path in paths.items():
        extra = ['--mesh', bunny] if form == 'txt' else []
        out = os.path.join(workdir, 'bunny4_%s.png' % form)
        run = subprocess.run(['/usr/bin/python3', script, path, out, '--size', '300', *extra], capture_output=True, text=True)
        checks.true('render draws the command line\'s .%s as 4-fold crosses with its singularities' % form,
                    run.returncode == 0 and os.path.getsize(out) > 1000 and '4-fold crosses' in run.stdout and singular in run.stdout,
                    run.stdout.strip() + run.stderr.strip())
        arrows = os.path.join(workdir, 'bunny4_%s_arrows.ply' % form)
        run = subprocess.run(['/usr/bin/python3', glyphs, path, '-o', arrows, '--arrows', '200', *extra], capture_output=True, text=True)
        header = ''
        if run.returncode == 0:
            with open(arrows, 'rb') as f:
                header = f.read(4000).split(b'end_header')[0].decode('ascii', 'replace')
        checks.true('glyphs writes the command line\'s .%s as a mesh of 4-fold crosses with its singularities' % form,
                    'element face' in header and '200 4-fold crosses' in run.stdout and singular in run.stdout, run.stdout.strip() + run.stderr.strip())


def nfield_checks(checks, render, fieldio, workdir, script):
    """N-fields in tanfield's forms (written here with numpy): read back exactly with their symmetry, indices in
    turns at a zero vertex (the one-ring's winding) and in a triangle, and drawn by the script."""
    import marks
    import viewer_fixtures as fx
    p, t = fx.disk(8, 24)
    normals = np.tile([0.0, 0.0, 1.0], (len(p), 1))
    mesh = os.path.join(workdir, 'disk.ply')
    fx.write_mesh(mesh, p, t)
    centre = p[t[30]].mean(axis=0)[:2]
    # (symmetry, turns around the zero centre vertex, turns around a point inside triangle 30)
    # (A triangle's three edges turn by less than half of 1/N turn each, so its index is at most 1/N: larger ones
    # are for vertices.)
    for symmetry, at_vertex, in_triangle in ((1, 1.0, -1.0), (1, -2.0, 1.0), (2, 0.5, -0.5), (3, 1 / 3, -1 / 3), (4, 0.25, -0.25),
                                             (4, -0.5, 0.25), (6, -1 / 6, 1 / 6)):
        directions = fx.winding_field(p, symmetry, at_vertex)
        magnitude = np.linalg.norm(directions[:, 0], axis=1) * 2.5
        paths = {'ply': os.path.join(workdir, 'n%d.ply' % symmetry), 'vtp': os.path.join(workdir, 'n%d.vtp' % symmetry),
                 'text': os.path.join(workdir, 'n%d.txt' % symmetry)}
        fx.write_ply(paths['ply'], p, normals, t, directions)
        fx.write_vtp(paths['vtp'], p, normals, t, directions, magnitude)
        fx.write_text(paths['text'], directions)
        for form, path in paths.items():
            f = fieldio.read_field(path, mesh if form == 'text' else None)
            label = 'N = %d %s' % (symmetry, form)
            checks.true('%s: symmetry and all N directions read back exactly' % label,
                        f.symmetry == symmetry and np.array_equal(f.directions, directions) and np.array_equal(f.vectors, directions[:, 0]))
            vertex = f.vertex_singularities()
            checks.true('%s: the zero centre vertex has index %s, no other vertex one' % (label, marks.name(at_vertex, symmetry, '-')),
                        np.isclose(vertex[0], at_vertex) and np.all(vertex[1:] == 0), '(%s)' % vertex[0])
            index = f.singularities()
            checks.true('%s: the centre\'s triangles have no index (a zero corner), the others 0' % label,
                        np.all(np.isnan(index[:24])) and np.all(index[24:] == 0))
        # The file's own vertex indices are taken where it has them (here one that differs from the winding).
        given = np.zeros(len(p))
        given[0] = at_vertex + 1
        fx.write_vtp(paths['vtp'] + '.given.vtp', p, normals, t, directions, magnitude, vertex_index=given)
        checks.true('N = %d vtp: the file\'s vertex_index is read at the zero vertex' % symmetry,
                    fieldio.read_field(paths['vtp'] + '.given.vtp').vertex_singularities()[0] == at_vertex + 1)
        checks.true('N = %d vtp: the magnitude array is the field\'s magnitude' % symmetry,
                    np.array_equal(fieldio.read_field(paths['vtp']).magnitude(), magnitude))
        moved = fieldio.Field(p, normals, None, t, directions=fx.winding_field(p, symmetry, in_triangle, centre))
        index = moved.singularities()
        checks.true('N = %d: a field turning %s around a point in triangle 30 has that index there, 0 elsewhere' % (symmetry, marks.name(in_triangle, symmetry, '-')),
                    np.isclose(index[30], in_triangle) and np.all(np.delete(index, 30) == 0) and not moved.vertex_singularities().any(),
                    '(%s)' % index[30])
        # Drawn: N-fold crosses for even N, arrows for odd N, the zero vertex ringed in its sign's colour.
        out = os.path.join(workdir, 'n%d.png' % symmetry)
        if os.path.exists(out):
            os.remove(out)
        run = subprocess.run(['/usr/bin/python3', script, paths['ply'], out, '--arrows', '0', '--size', '200'], capture_output=True, text=True)
        kind = 'arrows' if symmetry == 1 else '%d-fold %s' % (symmetry, 'crosses' if symmetry % 2 == 0 else 'arrows')
        checks.true('N = %d: render draws %s and marks the vertex' % (symmetry, kind),
                    run.returncode == 0 and (' 0 %s ' % kind) in run.stdout and '1 vertices marked' in run.stdout, run.stdout.strip() + run.stderr.strip())
        if run.returncode == 0:
            import matplotlib.image
            picture = (matplotlib.image.imread(out)[:, :, :3] * 255).astype(int)
            # The picture above the legend's strip: the ring's colour shows there and the other sign's does not.
            above = picture[:200, :200]
            wanted, other = (render.POSITIVE, render.NEGATIVE) if at_vertex > 0 else (render.NEGATIVE, render.POSITIVE)
            near = [int((np.abs(above - np.round(c * 255)).max(axis=2) < 40).sum()) for c in (wanted, other)]
            checks.true('N = %d: the ring shows in its sign\'s colour' % symmetry, near[0] > 20 and near[1] == 0, '(%d and %d pixels)' % tuple(near))
    # The apex of a cone, the field zero there: a source and a vortex wind once, a saddle minus once, however sharp
    # the apex (at slope 2 its normals spread over more than half a turn of holonomy, which the carried vector alone
    # cannot tell from its opposite); a 4-field of the source's directions and their quarter turns winds once too.
    radial = np.stack([p[:, 0], p[:, 1], 0 * p[:, 0]], axis=1)
    for slope in (0.3, 2.0, 5.0):
        cone = p.copy()
        cone[:, 2] = slope * np.linalg.norm(p[:, :2], axis=1)
        cone_normals = fieldio.unit(fieldio.area_weighted_normals(cone, t))
        tangent = radial - np.sum(radial * cone_normals, axis=1, keepdims=True) * cone_normals
        turned = np.cross(cone_normals, tangent)
        for name, vectors, wanted in (('source', tangent, 1.0), ('vortex', turned, 1.0),
                                      ('saddle', np.stack([p[:, 0], -p[:, 1], 0 * p[:, 0]], axis=1), -1.0),
                                      ('4-field of the source', np.stack([tangent, turned, -tangent, -turned], axis=1), 1.0)):
            f = fieldio.Field(cone, cone_normals, None, t, directions=vectors)
            value = f.vertex_singularities()[0]
            checks.true('cone of slope %g: a %s at the apex has index %+g' % (slope, name, wanted), value == wanted, '(%s)' % value)

    # A closed sphere, the field zero at its poles (vertices): the poles' indices and the triangles' sum to its Euler
    # characteristic, 2, for every N (the field circling the axis, and its N turns).
    ball, ball_triangles = fx.sphere(12, 20)
    ball_normals = fieldio.unit(fieldio.area_weighted_normals(ball, ball_triangles))
    around = np.cross([0.0, 0.0, 1.0], ball)
    around = fieldio.unit(around - np.sum(around * ball_normals, axis=1, keepdims=True) * ball_normals)
    across = np.cross(ball_normals, around)
    around[:2] = across[:2] = 0.0
    for symmetry in (1, 2, 4, 6):
        directions = np.stack([np.cos(2 * np.pi * k / symmetry) * around + np.sin(2 * np.pi * k / symmetry) * across for k in range(symmetry)], axis=1)
        f = fieldio.Field(ball, ball_normals, None, ball_triangles, directions=directions)
        vertex, index = f.vertex_singularities(), f.singularities()
        checks.true('sphere, N = %d: each pole +1, the indices sum to 2' % symmetry,
                    vertex[0] == 1 and vertex[1] == 1 and np.nansum(index) + vertex.sum() == 2, '(poles %s, triangles %s)' % (vertex[:2], np.nansum(index)))

    # Files that are not what they say are refused with a message naming the file.
    fx.write_ply(os.path.join(workdir, 'short.ply'), p, normals, t, fx.winding_field(p, 1, 1.0))
    with open(os.path.join(workdir, 'short.ply'), 'rb') as f:
        data = f.read()
    with open(os.path.join(workdir, 'short.ply'), 'wb') as f:
        f.write(data.replace(b'format binary_little_endian 1.0\n', b'format binary_little_endian 1.0\ncomment symmetry 4\n', 1))
    with open(os.path.join(workdir, 'five.ply'), 'wb') as f:
        f.write(data.replace(b'format binary_little_endian 1.0\n', b'format binary_little_endian 1.0\ncomment symmetry 5\n', 1))
    np.savetxt(os.path.join(workdir, 'seven.txt'), np.ones((len(p), 7)))
    for name, mesh_name, words in (('short.ply', None, 'vf_0 .. vf_11'), ('five.ply', None, 'names no symmetry'),
                                   ('seven.txt', mesh, '7 numbers')):
        try:
            fieldio.read_field(os.path.join(workdir, name), mesh_name)
            checks.true('%s is refused' % name, False)
        except fieldio.FieldError as e:
            checks.true('%s is refused: %s' % (name, words), words in str(e) and name in str(e), '(%s)' % e)
    # The legend's words: one row per kind and value, positive first, fractions of the field's unit.
    rows = marks.legend(np.array([0.25, np.nan, -0.25, 0.25, 0.0]), np.array([0.0, 0.5, 0.0]), 4)
    checks.true('the legend names each mark, value and count', [r[3] for r in rows] ==
                ['dot: a triangle of index +1/4 (2)', 'dot: a triangle of index \u22121/4 (1)', 'ring: a vertex where the field is zero of index +1/2 (1)'],
                str([r[3] for r in rows]))


def viewpoint_checks(checks, render, source, workdir, script):
    """The first view from the mesh's shape, arrows on faces seen at a grazing angle, and the command line's views."""
    import viewer_fixtures as fx
    import viewpoint
    rng = np.random.default_rng(3)
    # (name, box extents, up axis the picture must show upright, elevation used)
    for name, extent, axis, elevation in (('a figure standing on z', (0.4, 0.3, 1.0), 2, 15), ('a plate lying on z', (1.0, 0.8, 0.2), 2, 40),
                                          ('a y-up scan', (1.0, 0.95, 0.8), 1, 15), ('a long animal, thin across x', (0.3, 0.95, 1.0), 1, 15)):
        p, t = fx.box(6, 6, 6, extent)
        p = p + rng.uniform(-1e-3, 1e-3, p.shape)
        view, _ = viewpoint.camera(p, t)
        up = np.eye(3)[axis]
        # Upright: the up axis has no part across the image and points up in it; the camera is raised by the elevation.
        checks.true('viewpoint, %s: upright along %s, seen from %g degrees up' % (name, 'xyz'[axis], elevation),
                    abs(view[0] @ up) < 1e-12 and view[1] @ up > 0 and np.isclose(np.degrees(np.arcsin(view[2] @ up)), elevation),
                    '(rows %s)' % np.round(view, 3).tolist())
        checks.true('viewpoint, %s: a right-handed frame' % name, np.allclose(view @ view.T, np.eye(3)) and np.isclose(np.linalg.det(view), 1))
    # A box, flat top, seen 10 degrees from above: glyphs on the top face are drawn (all its inner vertices not
    # hidden), none on the bottom face.
    p, t = fx.box(10, 3, 8, (2.0, 0.5, 1.5))
    normals = np.zeros_like(p)
    for k in range(3):
        np.add.at(normals, t[:, k], np.cross(p[t[:, 1]] - p[t[:, 0]], p[t[:, 2]] - p[t[:, 0]]))
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    view, _ = viewpoint.camera(p, t, azimuth=-30.0, elevation=10.0)
    px, py, h, n, scale = render.project(p, normals, view, 400, 400)
    zbuf, _, _ = render.rasterise(px, py, h, t, 400, 400)
    along = np.zeros((len(p), 1, 3))
    along[:, 0, 0] = 0.03 * scale * 2.5
    arm = along @ view.T
    candidate = render.glyph_candidates(px, py, h, n, arm, np.ones(len(p), bool), zbuf, 400, 400)
    top = (np.abs(p[:, 1] - 0.25) < 1e-12) & (np.abs(p[:, 0]) < 0.95) & (np.abs(p[:, 2]) < 0.7)
    bottom = normals[:, 1] < -0.99
    checks.true('arrows on a top face seen 10 degrees from above are drawn, none on the bottom face',
                candidate[top].all() and not candidate[bottom].any(), '(%d of %d top vertices)' % (candidate[top].sum(), top.sum()))
    # Whole runs: a view direction with a minus, --up with a minus, an image in folders that do not exist yet; a
    # folder that cannot be made is named, with no traceback.
    field = os.path.join(workdir, 'f.ply')
    for number, extra in enumerate((['--view', '-1,0,0'], ['--view', '-0.2,-1,0.3', '--up', '-y'], ['--up', 'z', '--azimuth', '-120'])):
        out = os.path.join(workdir, 'new', 'folder %d' % number, 'picture.png')
        if os.path.exists(out):
            os.remove(out)
        run = subprocess.run(['/usr/bin/python3', script, field, out, *extra, '--size', '200'], capture_output=True, text=True)
        checks.true('render %s into a new folder' % ' '.join(extra), run.returncode == 0 and os.path.getsize(out) > 1000, run.stdout.strip() + run.stderr.strip())
    blocked = os.path.join(workdir, 'a file')
    open(blocked, 'w').close()
    for extra, words in ((['--up', 'w'], '--up wants x, y or z'), (['--view', '1,2'], '--view wants three numbers')):
        run = subprocess.run(['/usr/bin/python3', script, field, os.path.join(workdir, 'x.png'), *extra], capture_output=True, text=True)
        checks.true('render %s is refused' % ' '.join(extra), run.returncode != 0 and words in run.stderr and 'Traceback' not in run.stderr, run.stderr.strip())
    run = subprocess.run(['/usr/bin/python3', script, field, os.path.join(blocked, 'x.png')], capture_output=True, text=True)
    checks.true('an image under a file is refused, naming the folder', run.returncode != 0 and 'cannot create the folder' in run.stderr
                and 'Traceback' not in run.stderr, run.stderr.strip())


if __name__ == '__main__':
    main()
