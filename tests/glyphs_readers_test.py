#!/usr/bin/python3
"""Opens the arrows of scripts/glyphs with readers we did not write and checks what they see: the surface in grey,
one colour per arrow, colours from every part of the scale (the small magnitudes of the bunny's field included),
and with --scale magnitude no arrow shorter than a fifth of the longest.

usage: glyphs_readers_test.py --reader meshio|vtk|open3d|meshlab TANFIELD SOURCE_DIR WORKDIR

  meshio   meshio.read on the binary and the ASCII file: points, triangles and the point data red, green, blue
  vtk      VTK's vtkPLYReader: the RGB point scalars
  open3d   Open3D's read_triangle_mesh: vertex colours (as floats in [0, 1])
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


def skip(why):
    print('SKIP: ' + why)
    sys.exit(SKIP)


def read_meshio(path):
    import meshio
    mesh = meshio.read(path)
    colours = np.stack([mesh.point_data[c] for c in ('red', 'green', 'blue')], axis=1)
    # meshio 7.0 gives uchar properties as int8: the same bytes, read back as unsigned.
    assert colours.dtype.itemsize == 1, 'colours are not single bytes: %s' % colours.dtype
    return np.asarray(mesh.points, float), mesh.cells_dict['triangle'].astype(np.int64), colours.view(np.uint8).astype(np.int64)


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
    return vtk_to_numpy(data.GetPoints().GetData()).astype(float), polys[:, 1:].astype(np.int64), vtk_to_numpy(scalars).astype(np.int64)


def read_open3d(path):
    import open3d
    mesh = open3d.io.read_triangle_mesh(path)
    assert mesh.has_vertex_colors(), 'Open3D sees no vertex colours'
    return (np.asarray(mesh.vertices, float), np.asarray(mesh.triangles, np.int64),
            np.round(np.asarray(mesh.vertex_colors) * 255).astype(np.int64))


def read_meshlab(path, workdir):
    saved = os.path.join(workdir, 'meshlab_saved.ply')
    if os.path.exists(saved):
        os.remove(saved)
    result = subprocess.run(['xvfb-run', '-a', 'meshlabserver', '-i', path, '-o', saved, '-m', 'vc'],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and os.path.exists(saved), 'meshlabserver failed: ' + result.stdout[-500:] + result.stderr[-500:]
    print('  meshlabserver: ' + ' | '.join(l for l in result.stdout.splitlines() if 'loaded' in l or 'saved' in l))
    return read_meshio(saved)


def check(points, triangles, colours, arrows, surface_vertices, magnitude_lengths):
    """The shape of the file as a viewer sees it; returns failure texts."""
    failures = []
    per_arrow, rest = divmod(len(points) - surface_vertices, arrows)
    if rest or per_arrow < 4:
        return ['%d vertices do not make %d arrows beside %d surface vertices' % (len(points), arrows, surface_vertices)]
    if len(triangles) == 0 or triangles.min() < 0 or triangles.max() >= len(points):
        failures.append('bad triangle indices')
    surface = colours[:surface_vertices]
    if surface_vertices and not np.all(surface == surface[0]):
        failures.append('the surface is not one colour')
    blocks = colours[surface_vertices:].reshape(arrows, per_arrow, 3)
    if not np.all(blocks == blocks[:, :1]):
        failures.append('an arrow has vertices of different colours')
    arrow_colours = blocks[:, 0]
    if surface_vertices and np.any(np.all(arrow_colours == surface[0], axis=1)):
        failures.append('an arrow has the surface colour')
    # Colours from every part of the scale: each arrow's colour placed on the colour map (its nearest stop), at
    # least 5% of the arrows in each quarter of it (a linear scale leaves 0.2% of the bunny's in the top quarter).
    stops = np.round(colourscale.stops() * 255)
    t = np.argmin(np.linalg.norm(arrow_colours[:, None, :] - stops[None, :, :], axis=2), axis=1) / (len(stops) - 1)
    shares = np.bincount(np.minimum((t * 4).astype(int), 3), minlength=4) / arrows
    print('  colour shares by quarter of the scale: %s, %d distinct colours' % (np.round(shares, 2), len(np.unique(arrow_colours, axis=0))))
    if shares.min() < 0.05:
        failures.append('colours bunch up: %s of the arrows per quarter of the scale' % np.round(shares, 2))
    p = points[surface_vertices:].reshape(arrows, per_arrow, 3)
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

    cases = [('binary, surface, constant length', [], 1839, False),
             ('binary, arrows only, length by magnitude', ['--no-surface', '--scale', 'magnitude'], 0, True)]
    if args.reader == 'meshio':
        cases.append(('ascii, surface, length by magnitude', ['--ascii', '--scale', 'magnitude', '--arrows', '700'], 1839, True))
    failures = 0
    for name, options, surface_vertices, magnitude_lengths in cases:
        out = os.path.join(workdir, 'arrows_%d.ply' % cases.index((name, options, surface_vertices, magnitude_lengths)))
        glyphs = subprocess.run(['/usr/bin/python3', os.path.join(args.source, 'scripts', 'glyphs'), field, '-o', out, *options],
                                capture_output=True, text=True)
        if glyphs.returncode != 0:
            sys.exit('scripts/glyphs failed: ' + glyphs.stderr)
        arrows = int(re.search(r': (\d+) arrows', glyphs.stdout).group(1))
        print('%s (%s): %s' % (args.reader, name, glyphs.stdout.strip()))
        if args.reader == 'meshlab':
            seen = read_meshlab(out, workdir)
            expected = read_meshio(out)
            same = all(a.shape == b.shape and np.allclose(a, b, rtol=0, atol=1e-6) for a, b in zip(seen, expected))
            problems = [] if same else ['what MeshLab saved differs from the file in points, triangles or colours']
        else:
            seen = {'meshio': read_meshio, 'vtk': read_vtk, 'open3d': read_open3d}[args.reader](out)
            problems = []
        problems += check(*seen, arrows, surface_vertices, magnitude_lengths)
        for p in problems:
            print('FAIL ' + p)
        print('ok' if not problems else 'FAILED')
        failures += len(problems)
    # Bad requests end with a message naming the cause and leave no file.
    if args.reader == 'meshio':
        script = os.path.join(args.source, 'scripts', 'glyphs')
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
