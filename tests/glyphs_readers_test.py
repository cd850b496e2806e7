#!/usr/bin/python3
"""Opens the arrows of scripts/glyphs with readers we did not write and checks what they see: the surface in grey,
one colour per arrow, colours from every part of the scale (the small magnitudes of the bunny's field included),
with --scale magnitude no arrow shorter than a fifth of the longest, unit normals at every vertex (the surface's
as the field file has them), and the singularity marks after the arrows in red and blue, one octahedron per
singular triangle. N-fields (files this test writes in tanfield's forms) get N glyphs per vertex, and a vertex
singularity its ring.

usage: glyphs_readers_test.py --reader meshio|vtk|open3d|meshlab TANFIELD SOURCE_DIR WORKDIR

  meshio   meshio.read on the binary and the ASCII file: points, triangles, the point data red, green, blue and
           nx, ny, nz
  vtk      VTK's vtkPLYReader: the RGB point scalars and the point normals
  open3d   Open3D's read_triangle_mesh: vertex colours (as floats in [0, 1]) and vertex normals
  meshlab  meshlabserver (under xvfb-run) loads the file and saves it with its vertex colours; the saved file,
           read by meshio, must hold the same points, triangles and colours

Exits 77 (a skip for ctest) when the reader is not installed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import numpy as np

SKIP = 77
sys.dont_write_bytecode = True  # no __pycache__ in scripts/
colourscale = None  # scripts/colourscale.py, imported once the source folder is known


def load(path, name):
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module


def skip(why):
    print('SKIP: ' + why)
    sys.exit(SKIP)


def read_meshio(path):
    import meshio
    mesh = meshio.read(path)
    colours = np.stack([mesh.point_data[c] for c in ('red', 'green', 'blue')], axis=1)
    # meshio 7.0 gives uchar properties as int8: the same bytes, read back as unsigned.
    assert colours.dtype.itemsize == 1, 'colours are not single bytes: %s' % colours.dtype
    normals = np.stack([mesh.point_data[c] for c in ('nx', 'ny', 'nz')], axis=1).astype(float) if 'nx' in mesh.point_data else None
    return (np.asarray(mesh.points, float), mesh.cells_dict['triangle'].astype(np.int64), colours.view(np.uint8).astype(np.int64),
            normals)


def read_vtk(path):
    from vtkmodules.vtkIOPLY import vtkPLYReader
    from vtkmodules.util.numpy_support import vtk_to_numpy
    reader = vtkPLYReader()
    reader.SetFileName(path)
    reader.Update()
    data = reader.GetOutput()
    scalars = data.GetPointData().GetScalars()
    assert scalars is not None and scalars.GetNumberOfComponents() == 3, 'VTK sees no RGB point colours'
    polys = vtk_to_numpy(data.GetPolys().GetData()).reshape(-1, 4)
    assert np.all(polys[:, 0] == 3)
    normals = data.GetPointData().GetNormals()
    return (vtk_to_numpy(data.GetPoints().GetData()).astype(float), polys[:, 1:].astype(np.int64), vtk_to_numpy(scalars).astype(np.int64),
            vtk_to_numpy(normals).astype(float) if normals is not None else None)


def read_open3d(path):
    import open3d
    mesh = open3d.io.read_triangle_mesh(path)
    assert mesh.has_vertex_colors(), 'Open3D sees no vertex colours'
    return (np.asarray(mesh.vertices, float), np.asarray(mesh.triangles, np.int64),
            np.round(np.asarray(mesh.vertex_colors) * 255).astype(np.int64),
            np.asarray(mesh.vertex_normals, float) if mesh.has_vertex_normals() else None)


def read_meshlab(path, workdir):
    saved = os.path.join(workdir, 'meshlab_saved.ply')
    if os.path.exists(saved):
        os.remove(saved)
    result = subprocess.run(['xvfb-run', '-a', 'meshlabserver', '-i', path, '-o', saved, '-m', 'vc', 'vn'],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and os.path.exists(saved), 'meshlabserver failed: ' + result.stdout[-500:] + result.stderr[-500:]
    print('  meshlabserver: ' + ' | '.join(l for l in result.stdout.splitlines() if 'loaded' in l or 'saved' in l))
    return read_meshio(saved)


def check(points, triangles, colours, normals, arrows, surface_vertices, magnitude_lengths, mark_vertices=0, surface_normals=None,
          spread_colours=True):
    """The shape of the file as a viewer sees it; returns failure texts. The last mark_vertices vertices are the
    singularity marks."""
    failures = []
    if len(triangles) == 0 or triangles.min() < 0 or triangles.max() >= len(points):
        failures.append('bad triangle indices')
    if normals is None or normals.shape != points.shape or not np.allclose(np.linalg.norm(normals, axis=1), 1, atol=1e-5):
        failures.append('the reader sees no unit normal at every vertex')
    elif surface_normals is not None and not np.allclose(normals[:surface_vertices], surface_normals, atol=1e-6):
        failures.append('the surface\'s normals are not the field file\'s')
    if mark_vertices:
        mark = colours[len(points) - mark_vertices:]
        red, blue = (np.round(np.array(c) * 255) for c in ((0.85, 0.1, 0.1), (0.1, 0.35, 0.9)))
        if not np.all(np.all(mark == red, axis=1) | np.all(mark == blue, axis=1)):
            failures.append('a singularity mark is neither red nor blue')
        points, colours = points[:len(points) - mark_vertices], colours[:len(colours) - mark_vertices]
    per_arrow, rest = divmod(len(points) - surface_vertices, arrows)
    if rest or per_arrow < 4:
        return ['%d vertices do not make %d arrows beside %d surface vertices' % (len(points), arrows, surface_vertices)]
    surface = colours[:surface_vertices]
    if surface_vertices and not np.all(surface == surface[0]):
        failures.append('the surface is not one colour')
    blocks = colours[surface_vertices:].reshape(arrows, per_arrow, 3)
    if not np.all(blocks == blocks[:, :1]):
        failures.append('an arrow has vertices of different colours')
    arrow_colours = blocks[:, 0]
    if surface_vertices and np.any(np.all(arrow_colours == surface[0], axis=1)):
        failures.append('an arrow has the surface colour')
    if not spread_colours:
        return failures + check_sizes(points[surface_vertices:].reshape(arrows, per_arrow, 3), magnitude_lengths)
    # Colours from every part of the scale: each arrow's colour placed on the colour map (its nearest stop), at
    # least 5% of the arrows in each quarter of it (a linear scale leaves 0.2% of the bunny's in the top quarter).
    stops = np.round(colourscale.stops() * 255)
    t = np.argmin(np.linalg.norm(arrow_colours[:, None, :] - stops[None, :, :], axis=2), axis=1) / (len(stops) - 1)
    shares = np.bincount(np.minimum((t * 4).astype(int), 3), minlength=4) / arrows
    print('  colour shares by quarter of the scale: %s, %d distinct colours' % (np.round(shares, 2), len(np.unique(arrow_colours, axis=0))))
    if shares.min() < 0.05:
        failures.append('colours bunch up: %s of the arrows per quarter of the scale' % np.round(shares, 2))
    return failures + check_sizes(points[surface_vertices:].reshape(arrows, per_arrow, 3), magnitude_lengths)


def check_sizes(p, magnitude_lengths):
    """Each glyph's size (its vertices' largest distance): none shrunk below a fifth of the largest when lengths show
    the magnitude, all equal when they do not."""
    failures = []
    size = np.linalg.norm(p[:, :, None, :] - p[:, None, :, :], axis=3).max(axis=(1, 2))
    print('  arrow sizes %.3g to %.3g' % (size.min(), size.max()))
    if magnitude_lengths and not size.min() >= 0.2 * size.max():
        failures.append('an arrow shrank to %.3g of the longest' % (size.min() / size.max()))
    if not magnitude_lengths and not size.min() > 0.99 * size.max():
        failures.append('arrows of constant length differ in size')
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--reader', choices=('meshio', 'vtk', 'open3d', 'meshlab'), required=True)
    parser.add_argument('tanfield')
    parser.add_argument('source')
    parser.add_argument('workdir')
    args = parser.parse_args()
    try:
        if args.reader in ('meshio', 'meshlab'):
            import meshio  # noqa: F401
        if args.reader == 'vtk':
            import vtkmodules.vtkIOPLY  # noqa: F401
        if args.reader == 'open3d':
            import open3d  # noqa: F401
    except ImportError as e:
        skip('%s (Debian packages python3-meshio, python3-vtk9, python3-open3d)' % e)
    if args.reader == 'meshlab' and not (shutil.which('meshlabserver') and shutil.which('xvfb-run')):
        skip('no meshlabserver or xvfb-run on PATH (Debian packages meshlab, xvfb, xauth)')
    sys.path.insert(0, os.path.join(args.source, 'scripts'))
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    global colourscale
    import colourscale
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    examples = os.path.join(args.source, 'examples')
    field = os.path.join(workdir, 'bunny_field.ply')
    run = subprocess.run([args.tanfield, '--in', os.path.join(examples, 'bunny.ply'), os.path.join(examples, 'bunny_constraints.txt'), '--out', field],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit('tanfield failed: ' + run.stderr)

    # The library's singular triangles of the same field (the .vtp's cell array): one octahedron each.
    run = subprocess.run([args.tanfield, '--in', os.path.join(examples, 'bunny.ply'), os.path.join(examples, 'bunny_constraints.txt'),
                          '--out', os.path.join(workdir, 'bunny_field.vtp')], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit('tanfield failed: ' + run.stderr)
    from vtkmodules.vtkIOXML import vtkXMLPolyDataReader
    from vtkmodules.util.numpy_support import vtk_to_numpy
    reader = vtkXMLPolyDataReader()
    reader.SetFileName(os.path.join(workdir, 'bunny_field.vtp'))
    reader.Update()
    index = vtk_to_numpy(reader.GetOutput().GetCellData().GetArray('index'))
    singular_triangles = int((np.isfinite(index) & (index != 0)).sum())
    surface_normals = vtk_to_numpy(reader.GetOutput().GetPointData().GetArray('normals')).astype(np.float32)
    glyphs_module = load(os.path.join(args.source, 'scripts', 'glyphs'), 'glyphs')
    octahedron, ring = len(glyphs_module.octahedron()[0]), len(glyphs_module.ring_template()[0])

    # A 4-field on a flat disk turning by a quarter turn around its centre vertex, where it is zero: unit crosses
    # (one colour), a ring at the centre and no octahedron.
    import viewer_fixtures
    disk, disk_triangles = viewer_fixtures.disk(6, 16)
    disk_normals = np.tile([0.0, 0.0, 1.0], (len(disk), 1))
    cross_field = os.path.join(workdir, 'cross_field.ply')
    viewer_fixtures.write_ply(cross_field, disk, disk_normals, disk_triangles, viewer_fixtures.winding_field(disk, 4, 0.25))

    # (name, field, options, surface vertices, lengths by magnitude, mark vertices, surface normals, colours spread)
    cases = [('binary, surface, constant length', field, [], 1839, False, singular_triangles * octahedron, surface_normals, True),
             ('binary, arrows only, length by magnitude', field, ['--no-surface', '--scale', 'magnitude'], 0, True, singular_triangles * octahedron, None, True),
             ('4-field, binary, surface', cross_field, [], len(disk), False, ring, disk_normals, False)]
    if args.reader == 'meshio':
        cases.append(('ascii, surface, length by magnitude', field, ['--ascii', '--scale', 'magnitude', '--arrows', '700'], 1839, True,
                      singular_triangles * octahedron, surface_normals, True))
    failures = 0
    for number, (name, source, options, surface_vertices, magnitude_lengths, mark_vertices, normals, spread_colours) in enumerate(cases):
        out = os.path.join(workdir, 'arrows_%d.ply' % number)
        glyphs = subprocess.run(['/usr/bin/python3', os.path.join(args.source, 'scripts', 'glyphs'), source, '-o', out, *options],
                                capture_output=True, text=True)
        if glyphs.returncode != 0:
            sys.exit('scripts/glyphs failed: ' + glyphs.stderr)
        arrows = int(re.search(r': (\d+) (arrows|4-fold crosses)', glyphs.stdout).group(1))
        print('%s (%s): %s' % (args.reader, name, glyphs.stdout.strip()))
        if args.reader == 'meshlab':
            seen = read_meshlab(out, workdir)
            expected = read_meshio(out)
            same = all(a.shape == b.shape and np.allclose(a, b, rtol=0, atol=1e-6) for a, b in zip(seen[:3], expected[:3]))
            problems = [] if same else ['what MeshLab saved differs from the file in points, triangles or colours']
        else:
            seen = {'meshio': read_meshio, 'vtk': read_vtk, 'open3d': read_open3d}[args.reader](out)
            problems = []
        problems += check(*seen, arrows, surface_vertices, magnitude_lengths, mark_vertices, normals if args.reader != 'meshlab' else None,
                          spread_colours)
        if name.startswith('4-field'):
            # Four shafts per vertex: four times the vertices of one arrow without a head.
            shaft = len(glyphs_module.arrow_template(head=False)[0])
            per_vertex = (len(seen[0]) - surface_vertices - mark_vertices) / max(arrows, 1)
            if per_vertex != 4 * shaft:
                problems.append('%g vertices per cross, not four headless shafts of %d' % (per_vertex, shaft))
            # A plain mesh: no header line that readers of tanfield's results take for an N-field's.
            with open(out, 'rb') as f:
                header = f.read(4096).split(b'end_header')[0].decode('ascii')
            if any(line.split()[:2] == ['comment', 'symmetry'] for line in header.splitlines()):
                problems.append('the glyph file says "comment symmetry", as an N-field result does')
        for p in problems:
            print('FAIL ' + p)
        print('ok' if not problems else 'FAILED')
        failures += len(problems)
    # The help text prints (argparse formats it, so a lone percent sign in it ended in a traceback), and bad
    # requests end with a message naming the cause and leave no file.
    if args.reader == 'meshio':
        script = os.path.join(args.source, 'scripts', 'glyphs')
        shown = subprocess.run(['/usr/bin/python3', script, '--help'], capture_output=True, text=True)
        ok = shown.returncode == 0 and 'usage:' in shown.stdout and '25% to 100%' in shown.stdout and not shown.stderr
        print('%s --help: %s' % ('ok  ' if ok else 'FAIL', shown.stderr.strip()[-300:] or 'usage printed'))
        failures += 0 if ok else 1
        for name, target, options, words in (('not a .ply name', os.path.join(workdir, 'a.txt'), [], 'name it .ply'),
                                             ('a folder that does not exist', os.path.join(workdir, 'missing', 'a.ply'), [], 'cannot write'),
                                             ('text output without its mesh', os.path.join(workdir, 'b.ply'), [], 'name the mesh')):
            source = field if name != 'text output without its mesh' else os.path.join(workdir, 'f.txt')
            if source.endswith('.txt'):
                open(source, 'w').write('0 0 0\n')
            bad = subprocess.run(['/usr/bin/python3', script, source, '-o', target, *options], capture_output=True, text=True)
            ok = bad.returncode != 0 and words in bad.stderr and 'Traceback' not in bad.stderr and not os.path.exists(target)
            print('%s %s: %s' % ('ok  ' if ok else 'FAIL', name, bad.stderr.strip()))
            failures += 0 if ok else 1
    print('%d failed' % failures)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
