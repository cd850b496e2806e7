#!/usr/bin/env python3
"""Writes the PLY fixtures of the mesh reader tests: one small mesh (an octahedron with dyadic coordinates,
so float and double files hold the same values) in the layouts that scanners and common tools write.
Each file reads as the same mesh as plain.ply (no normals) or plain_normals.ply (with normals).
Run from this directory: python3 make_fixtures.py"""

import struct

POS = [(1.5, 0.25, 0.0), (-1.25, 0.0, 0.5), (0.0, 2.25, -0.125), (0.375, -2.0, 0.0), (0.0, 0.5, 0.75), (-0.25, 0.0, -1.5)]
NRM = [(1.0, 0.0, 0.0), (-1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, -1.0, 0.0), (0.0, 0.5, 0.75), (0.25, -0.5, -1.0)]
TRI = [(0, 2, 4), (2, 1, 4), (1, 3, 4), (3, 0, 4), (2, 0, 5), (1, 2, 5), (3, 1, 5), (0, 3, 5)]
COL = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 128), (10, 20, 30, 40), (200, 100, 50, 0), (1, 2, 3, 4)]


def num(v):
    return repr(float(v)) if v != int(v) else str(int(v))


def write(name, header, body, eol='\n'):
    text = eol.join(header) + eol
    with open(name, 'wb') as f:
        f.write(text.encode('ascii'))
        f.write(body if isinstance(body, bytes) else body.replace('\n', eol).encode('ascii'))


def ascii_lines(rows):
    return ''.join(' '.join(str(x) for x in row) + '\n' for row in rows)


def main():
    V, F = len(POS), len(TRI)

    # The twins: ASCII doubles, "int" counts and "uint" indices.
    write('plain.ply', ['ply', 'format ascii 1.0', f'element vertex {V}', 'property double x', 'property double y', 'property double z',
                        f'element face {F}', 'property list int uint vertex_indices', 'end_header'],
          ascii_lines([[num(c) for c in p] for p in POS]) + ascii_lines([[3, *t] for t in TRI]))
    write('plain_normals.ply', ['ply', 'format ascii 1.0', f'element vertex {V}'] + [f'property double {n}' for n in ('x', 'y', 'z', 'nx', 'ny', 'nz')] +
          [f'element face {F}', 'property list int uint vertex_indices', 'end_header'],
          ascii_lines([[num(c) for c in p + n] for p, n in zip(POS, NRM)]) + ascii_lines([[3, *t] for t in TRI]))

    # MeshLab-like: little-endian floats with normals, colour and quality; faces with uchar/int indices and per-face texcoords.
    body = b''.join(struct.pack('<6f4Bf', *p, *n, *c, 0.5 * i) for i, (p, n, c) in enumerate(zip(POS, NRM, COL)))
    for i, t in enumerate(TRI):
        body += struct.pack('<B3i', 3, *t) + struct.pack('<B6f', 6, *[0.125 * (i + k) for k in range(6)]) + struct.pack('<3B', i, 2 * i, 3 * i)
    write('meshlab_binary_le.ply', ['ply', 'format binary_little_endian 1.0', 'comment VCGLIB generated', f'element vertex {V}'] +
          [f'property float {n}' for n in ('x', 'y', 'z', 'nx', 'ny', 'nz')] +
          ['property uchar red', 'property uchar green', 'property uchar blue', 'property uchar alpha', 'property float quality',
           f'element face {F}', 'property list uchar int vertex_indices', 'property list uchar float texcoord',
           'property uchar red', 'property uchar green', 'property uchar blue', 'end_header'], body)

    # Open3D-like: ASCII doubles with normals and colours, uchar/uint indices.
    write('open3d_ascii.ply', ['ply', 'format ascii 1.0', 'comment Created by Open3D', f'element vertex {V}'] +
          [f'property double {n}' for n in ('x', 'y', 'z', 'nx', 'ny', 'nz')] + ['property uchar red', 'property uchar green', 'property uchar blue',
          f'element face {F}', 'property list uchar uint vertex_indices', 'end_header'],
          ascii_lines([[num(x) for x in p + n] + list(c[:3]) for p, n, c in zip(POS, NRM, COL)]) + ascii_lines([[3, *t] for t in TRI]))

    # VTK-like: big-endian floats, comment and obj_info, uchar/int indices.
    body = b''.join(struct.pack('>3f', *p) for p in POS) + b''.join(struct.pack('>B3i', 3, *t) for t in TRI)
    write('vtk_big_endian.ply', ['ply', 'format binary_big_endian 1.0', 'comment VTK generated PLY File',
                                 'obj_info vtkPolyData points and polygons: vtk4.0', f'element vertex {V}',
                                 'property float x', 'property float y', 'property float z', f'element face {F}',
                                 'property list uchar int vertex_indices', 'end_header'], body)

    # Blender-like, with CRLF line ends throughout: floats with normals, texture coordinates and colours.
    write('blender_crlf_ascii.ply', ['ply', 'format ascii 1.0', 'comment Created by Blender 3.6.0 - www.blender.org', f'element vertex {V}'] +
          [f'property float {n}' for n in ('x', 'y', 'z', 'nx', 'ny', 'nz', 's', 't')] +
          ['property uchar red', 'property uchar green', 'property uchar blue', 'property uchar alpha',
           f'element face {F}', 'property list uchar uint vertex_indices', 'end_header'],
          ascii_lines([[num(x) for x in p + n] + ['0.25', '0.75'] + list(c) for p, n, c in zip(POS, NRM, COL)]) + ascii_lines([[3, *t] for t in TRI]),
          eol='\r\n')

    # meshio-like: sized type names (float64, uint8, int32), little endian.
    body = b''.join(struct.pack('<3d', *p) for p in POS) + b''.join(struct.pack('<B3i', 3, *t) for t in TRI)
    write('sized_types_binary_le.ply', ['ply', 'format binary_little_endian 1.0', 'comment written by meshio v5.3.4', f'element vertex {V}',
                                        'property float64 x', 'property float64 y', 'property float64 z', f'element face {F}',
                                        'property list uint8 int32 vertex_indices', 'end_header'], body)

    # Old scanner: big-endian doubles, properties interleaved with confidence and intensity, normals.
    body = b''
    for i, (p, n) in enumerate(zip(POS, NRM)):
        body += struct.pack('>f', 0.25 * i) + struct.pack('>dd', p[0], n[0]) + struct.pack('>dd', p[1], n[1]) + struct.pack('>f', 1.0 - 0.125 * i) + struct.pack('>dd', p[2], n[2])
    body += b''.join(struct.pack('>i3I', 3, *t) for t in TRI)
    write('scanner_big_endian.ply', ['ply', 'format binary_big_endian 1.0', 'comment scanned by RangeScan 2.1', 'obj_info num_cols 3',
                                     'obj_info num_rows 2', f'element vertex {V}', 'property float confidence', 'property double x', 'property double nx',
                                     'property double y', 'property double ny', 'property float intensity', 'property double z', 'property double nz',
                                     f'element face {F}', 'property list int uint vertex_indices', 'end_header'], body)

    # Extra elements: edges between vertex and face, materials after face; obj_info and comments.
    edges = [(0, 2), (2, 1), (1, 3), (3, 0)]
    write('edges_materials_ascii.ply', ['ply', 'format ascii 1.0', 'comment made for the element tests', 'obj_info generated', f'element vertex {V}',
                                        'property float x', 'property float y', 'property float z', f'element edge {len(edges)}',
                                        'property int vertex1', 'property int vertex2', 'property uchar red', 'property uchar green', 'property uchar blue',
                                        f'element face {F}', 'property list uchar int vertex_indices', 'element material 2',
                                        'property uchar ambient_red', 'property float ambient_coeff', 'property list uchar char name', 'end_header'],
          ascii_lines([[num(c) for c in p] for p in POS]) + ascii_lines([[*e, 9, 8, 7] for e in edges]) + ascii_lines([[3, *t] for t in TRI]) +
          ascii_lines([[255, 0.5, 3, 97, 98, 99], [0, 1, 0]]))

    # Faces whose index list is named "vertex_index".
    write('vertex_index_ascii.ply', ['ply', 'format ascii 1.0', f'element vertex {V}', 'property float x', 'property float y', 'property float z',
                                     f'element face {F}', 'property list uchar int vertex_index', 'end_header'],
          ascii_lines([[num(c) for c in p] for p in POS]) + ascii_lines([[3, *t] for t in TRI]))

    # Little endian, int counts and int indices, extra vertex properties of the other integer types.
    body = b''.join(struct.pack('<h3dHqQb', -i, *p, i, -7 * i, 7 * i, -i) for i, p in enumerate(POS)) + b''.join(struct.pack('<i3i', 3, *t) for t in TRI)
    write('int_counts_binary_le.ply', ['ply', 'format binary_little_endian 1.0', f'element vertex {V}', 'property short flags', 'property double x',
                                       'property double y', 'property double z', 'property ushort id', 'property longlong stamp', 'property uint64 serial',
                                       'property int8 tag', f'element face {F}', 'property list int int vertex_indices', 'end_header'], body)


if __name__ == '__main__':
    main()
