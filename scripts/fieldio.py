"""Reads tanfield's results for scripts/render and scripts/view: a PLY mesh with x y z [nx ny nz] vf_0 vf_1 vf_2,
a VTK XML PolyData file (.vtp) with a 3-component point array, or the text output (one vector per line) together
with the mesh it was computed on. numpy only.

Every reader returns a Field: positions (V x 3), normals (V x 3, unit; area-weighted from the triangles when the
file has none), vectors (V x 3, or None for a plain mesh) and triangles (F x 3 int64), and index (F, the cell array
"index" of a .vtp, or None). Field.singularities() gives the index of every triangle: the file's, or computed as
tanfield computes it. Bad input raises FieldError with a message naming the file.
"""
import base64
import os
import re
import struct
import xml.etree.ElementTree as ET

import numpy as np


class FieldError(Exception):
    pass


class Field:
    def __init__(self, positions, normals, vectors, triangles, index=None):
        self.positions, self.normals, self.vectors, self.triangles, self.index = positions, normals, vectors, triangles, index

    def singularities(self):
        """The index of each triangle (F floats, NaN where a corner vector is zero): the file's, or computed."""
        if self.index is not None and len(self.index) == len(self.triangles):
            return self.index
        return triangle_indices(self.normals, self.triangles, self.vectors)


def dot(a, b):
    return np.einsum('ij,ij->i', a, b)


def rotate(a, b, u):
    """R(a -> b) u row by row for unit a, b: u + K u + K K u / (1 + a.b), K = b a^T - a b^T, as tanfield transports."""
    def k(w):
        return b * dot(a, w)[:, None] - a * dot(b, w)[:, None]
    ku = k(u)
    return u + ku + k(ku) / (1 + dot(a, b))[:, None]


def angle(u, v, n):
    """Signed angle from u to v about n, row by row."""
    return np.arctan2(dot(n, np.cross(u, v)), dot(u, v))


def triangle_indices(normals, triangles, vectors):
    """tanfield's singularities (tanfield.singularities, the .vtp's "index"): the field's turning along each triangle's
    edges, each vector carried to the next corner by the rotation between the unit vertex normals, plus that
    transport's holonomy around the triangle, over 2 pi; NaN where a corner's tangent vector is not longer than
    1e-12 of the longest or not finite."""
    n = unit(normals)
    v = vectors - n * dot(n, vectors)[:, None]
    length = np.linalg.norm(v, axis=1)
    finite = np.isfinite(length)
    longest = length[finite].max() if finite.any() else 0.0
    corner = length[triangles]
    bad = np.any(~np.isfinite(corner) | (corner <= 1e-12 * longest), axis=1) | (longest == 0)
    with np.errstate(invalid='ignore', divide='ignore'):
        ns = [n[triangles[:, k]] for k in range(3)]
        vs = [v[triangles[:, k]] for k in range(3)]
        carried = [rotate(ns[k], ns[(k + 1) % 3], vs[k]) for k in range(3)]
        turning = sum(angle(carried[k], vs[(k + 1) % 3], ns[(k + 1) % 3]) for k in range(3))
        # v0 carried around: its first step is carried[0].
        around = rotate(ns[2], ns[0], rotate(ns[1], ns[2], carried[0]))
        index = np.round((turning + angle(vs[0], around, ns[0])) / (2 * np.pi)) + 0.0
    index[bad | ~np.isfinite(index)] = np.nan
    return index


PLY_TYPES = {'char': 'i1', 'int8': 'i1', 'uchar': 'u1', 'uint8': 'u1', 'short': 'i2', 'int16': 'i2',
             'ushort': 'u2', 'uint16': 'u2', 'int': 'i4', 'int32': 'i4', 'uint': 'u4', 'uint32': 'u4',
             'float': 'f4', 'float32': 'f4', 'double': 'f8', 'float64': 'f8', 'longlong': 'i8', 'int64': 'i8',
             'ulonglong': 'u8', 'uint64': 'u8'}


def area_weighted_normals(positions, triangles):
    p = positions[triangles]
    cross = np.cross(p[:, 1] - p[:, 0], p[:, 2] - p[:, 0])
    normals = np.zeros_like(positions)
    for k in range(3):
        np.add.at(normals, triangles[:, k], cross)
    return normals


def unit(vectors):
    length = np.linalg.norm(vectors, axis=1, keepdims=True)
    length[length == 0] = 1
    return vectors / length


def check_triangles(path, triangles, count):
    if len(triangles) and (triangles.min() < 0 or triangles.max() >= count):
        raise FieldError('%s: a face names a vertex that does not exist' % path)


def read_ply(path):
    """The vertex and face elements of an ASCII or binary PLY file."""
    with open(path, 'rb') as f:
        data = f.read()
    if not data.startswith(b'ply'):
        raise FieldError('%s is not a PLY file' % path)
    end = re.search(rb'end_header\r?\n', data)
    if not end:
        raise FieldError('%s has no end_header' % path)
    fmt, elements = None, []
    for line in data[:end.start()].decode('ascii', 'replace').splitlines()[1:]:
        words = line.split()
        if not words or words[0] in ('comment', 'obj_info'):
            continue
        if words[0] == 'format':
            fmt = words[1]
        elif words[0] == 'element':
            elements.append((words[1], int(words[2]), []))
        elif words[0] == 'property' and elements:
            elements[-1][2].append(words[1:])
    if fmt not in ('ascii', 'binary_little_endian', 'binary_big_endian'):
        raise FieldError('%s: unknown PLY format %s' % (path, fmt))
    body = data[end.end():]
    columns, faces = {}, None
    if fmt == 'ascii':
        tokens = body.split()
        pos = 0
        for name, count, props in elements:
            if all(p[0] != 'list' for p in props):
                block = np.array(tokens[pos:pos + count * len(props)], dtype=float).reshape(count, len(props))
                pos += count * len(props)
                if name == 'vertex':
                    columns = {p[-1]: block[:, i] for i, p in enumerate(props)}
            elif name == 'face' and len(props) == 1 and count and int(tokens[pos]) == 3 and \
                    len(tokens) >= pos + 4 * count and np.all(np.array(tokens[pos:pos + 4 * count:4], dtype=np.int64) == 3):
                faces = np.array(tokens[pos:pos + 4 * count], dtype=np.int64).reshape(count, 4)[:, 1:]
                pos += 4 * count
            else:
                rows = []
                for _ in range(count):
                    row = []
                    for p in props:
                        if p[0] == 'list':
                            n = int(tokens[pos]); pos += 1
                            row.append([int(float(t)) for t in tokens[pos:pos + n]]); pos += n
                        else:
                            row.append(float(tokens[pos])); pos += 1
                    rows.append(row)
                faces = collect(path, name, props, rows, columns, faces)
    else:
        order = '<' if fmt == 'binary_little_endian' else '>'
        pos = 0
        for name, count, props in elements:
            if all(p[0] != 'list' for p in props):
                dtype = np.dtype([(p[-1], order + PLY_TYPES[p[0]]) for p in props])
                block = np.frombuffer(body, dtype=dtype, count=count, offset=pos)
                pos += count * dtype.itemsize
                if name == 'vertex':
                    columns = {p[-1]: block[p[-1]].astype(float) for p in props}
                continue
            if name == 'face' and len(props) == 1:
                ct, it = order + PLY_TYPES[props[0][1]], order + PLY_TYPES[props[0][2]]
                dtype = np.dtype([('n', ct), ('i', it, (3,))])
                if count and len(body) >= pos + count * dtype.itemsize:
                    block = np.frombuffer(body, dtype=dtype, count=count, offset=pos)
                    if np.all(block['n'] == 3):
                        faces = block['i'].astype(np.int64)
                        pos += count * dtype.itemsize
                        continue
            rows = []
            for _ in range(count):
                row = []
                for p in props:
                    if p[0] == 'list':
                        ct, it = order + PLY_TYPES[p[1]], order + PLY_TYPES[p[2]]
                        n = int(np.frombuffer(body, ct, 1, pos)[0]); pos += np.dtype(ct).itemsize
                        row.append(np.frombuffer(body, it, n, pos).astype(np.int64).tolist()); pos += n * np.dtype(it).itemsize
                    else:
                        t = order + PLY_TYPES[p[0]]
                        row.append(float(np.frombuffer(body, t, 1, pos)[0])); pos += np.dtype(t).itemsize
                rows.append(row)
            faces = collect(path, name, props, rows, columns, faces)

    def take(*names):
        return np.stack([columns[n] for n in names], axis=1) if all(n in columns for n in names) else None

    positions = take('x', 'y', 'z')
    if positions is None:
        raise FieldError('%s: the vertices have no x y z' % path)
    triangles = faces if faces is not None else np.zeros((0, 3), np.int64)
    check_triangles(path, triangles, len(positions))
    normals = take('nx', 'ny', 'nz')
    if normals is None:
        normals = area_weighted_normals(positions, triangles)
    return Field(positions, unit(normals), take('vf_0', 'vf_1', 'vf_2'), triangles)


def collect(path, name, props, rows, columns, faces):
    """Takes the vertex columns or the faces out of records read one by one; returns the faces."""
    if name == 'vertex':
        for i, p in enumerate(props):
            if p[0] != 'list':
                columns[p[-1]] = np.array([r[i] for r in rows], dtype=float)
    elif name == 'face':
        index = [p[-1] for p in props].index(list_name(props))
        return rows_to_triangles(path, [r[index] for r in rows])
    return faces


def list_name(props):
    for p in props:
        if p[0] == 'list' and p[-1] in ('vertex_indices', 'vertex_index'):
            return p[-1]
    raise FieldError('the face element has no vertex_indices list')


def rows_to_triangles(path, polygons):
    """Polygons as triangle fans."""
    triangles = [(poly[0], poly[k], poly[k + 1]) for poly in polygons for k in range(1, len(poly) - 1)]
    return np.array(triangles, dtype=np.int64).reshape(-1, 3)


VTK_TYPES = {'Int8': 'i1', 'UInt8': 'u1', 'Int16': 'i2', 'UInt16': 'u2', 'Int32': 'i4', 'UInt32': 'u4',
             'Int64': 'i8', 'UInt64': 'u8', 'Float32': 'f4', 'Float64': 'f8'}


def read_vtp(path):
    """A VTK XML PolyData file, uncompressed: inline ascii or base64 arrays, or appended raw or base64 data."""
    with open(path, 'rb') as f:
        data = f.read()
    appended = b''
    start = data.find(b'<AppendedData')
    encoding = None
    if start >= 0:
        open_end = data.index(b'>', start) + 1
        close = data.rindex(b'</AppendedData>')
        encoding = re.search(rb'encoding="(\w+)"', data[start:open_end]).group(1).decode()
        raw = data[open_end:close]
        appended = raw[raw.index(b'_') + 1:]
        data = data[:open_end] + data[close:]
    try:
        root = ET.fromstring(data.decode('utf-8', 'replace'))
    except ET.ParseError as e:
        raise FieldError('%s is not a VTK XML file: %s' % (path, e))
    if root.tag != 'VTKFile' or root.get('type') != 'PolyData':
        raise FieldError('%s is not a VTK PolyData file' % path)
    if root.get('compressor'):
        raise FieldError('%s is compressed (%s); save it uncompressed' % (path, root.get('compressor')))
    order = '>' if root.get('byte_order') == 'BigEndian' else '<'
    header = np.dtype(order + VTK_TYPES[root.get('header_type', 'UInt32')])
    if encoding == 'base64':
        appended = appended.strip()

    def array(node):
        dtype = np.dtype(order + VTK_TYPES[node.get('type')])
        fmt = node.get('format')
        if fmt == 'ascii':
            values = np.array(node.text.split(), dtype=dtype)
        elif fmt == 'binary':
            blob = base64.b64decode(''.join(node.text.split()))
            size = int(np.frombuffer(blob, header, 1)[0])
            values = np.frombuffer(blob, dtype, size // dtype.itemsize, header.itemsize)
        elif fmt == 'appended':
            offset = int(node.get('offset'))
            if encoding == 'raw':
                size = int(np.frombuffer(appended, header, 1, offset)[0])
                values = np.frombuffer(appended, dtype, size // dtype.itemsize, offset + header.itemsize)
            else:
                head = base64.b64decode(appended[offset:offset + 4 * ((header.itemsize + 2) // 3)])
                size = int(np.frombuffer(head, header, 1)[0])
                blob = base64.b64decode(appended[offset:offset + 4 * ((header.itemsize + size + 2) // 3)])
                values = np.frombuffer(blob, dtype, size // dtype.itemsize, header.itemsize)
        else:
            raise FieldError('%s: unknown DataArray format %s' % (path, fmt))
        components = int(node.get('NumberOfComponents', '1'))
        return values.reshape(-1, components) if components > 1 else values

    piece = root.find('PolyData/Piece')
    if piece is None:
        raise FieldError('%s has no PolyData piece' % path)
    positions = array(piece.find('Points/DataArray')).astype(float).reshape(-1, 3)
    polys = piece.find('Polys')
    triangles = np.zeros((0, 3), np.int64)
    if polys is not None:
        arrays = {a.get('Name'): a for a in polys.findall('DataArray')}
        connectivity = array(arrays['connectivity']).astype(np.int64)
        offsets = array(arrays['offsets']).astype(np.int64)
        if len(offsets) and np.all(np.diff(np.concatenate([[0], offsets])) == 3):
            triangles = connectivity.reshape(-1, 3)
        else:
            starts = np.concatenate([[0], offsets[:-1]])
            triangles = rows_to_triangles(path, [connectivity[s:e].tolist() for s, e in zip(starts, offsets)])
    check_triangles(path, triangles, len(positions))
    point_data = piece.find('PointData')
    named = {a.get('Name'): a for a in point_data.findall('DataArray')} if point_data is not None else {}

    def pick(active, *fallbacks):
        for name in ([point_data.get(active)] if point_data is not None else []) + list(fallbacks):
            if name in named and int(named[name].get('NumberOfComponents', '1')) == 3:
                return array(named[name]).astype(float)
        return None

    vectors = pick('Vectors', 'field')
    normals = pick('Normals', 'normals', 'Normals')
    if normals is None:
        normals = area_weighted_normals(positions, triangles)
    # tanfield's cell array of singularities, when there is one triangle per cell.
    index = None
    cell_data = piece.find('CellData')
    for node in cell_data.findall('DataArray') if cell_data is not None else []:
        if node.get('Name') == 'index' and int(node.get('NumberOfComponents', '1')) == 1:
            values = array(node).astype(float)
            if len(values) == len(triangles):
                index = values
    return Field(positions, unit(normals), vectors, triangles, index)


def read_text(path, count):
    try:
        vectors = np.loadtxt(path, dtype=float, ndmin=2)
    except ValueError as e:
        raise FieldError('%s: not a text field of three numbers per line (%s)' % (path, e))
    if vectors.shape != (count, 3):
        raise FieldError('%s has %d lines of %d numbers, the mesh has %d vertices' % (path, vectors.shape[0], vectors.shape[1] if vectors.ndim == 2 else 0, count))
    return vectors


def read_mesh(path):
    extension = os.path.splitext(path)[1].lower()
    if extension == '.vtp':
        return read_vtp(path)
    return read_ply(path)


def read_field(path, mesh=None):
    """The field in path: a .ply or .vtp result, or a text result with the mesh it belongs to."""
    if not os.path.exists(path):
        raise FieldError('%s does not exist' % path)
    extension = os.path.splitext(path)[1].lower()
    if extension in ('.ply', '.vtp'):
        field = read_mesh(path)
        if field.vectors is None:
            raise FieldError('%s carries no field (vf_0 vf_1 vf_2, or a 3-component point array)' % path)
        if mesh:
            raise FieldError('--mesh is only for text output; %s holds its own mesh' % path)
        return field
    if not mesh:
        raise FieldError('%s is text output: name the mesh it belongs to with --mesh' % path)
    if not os.path.exists(mesh):
        raise FieldError('%s does not exist' % mesh)
    field = read_mesh(mesh)
    field.vectors = read_text(path, len(field.positions))
    return field
