#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small PLY files in every format and layout the readers handle
(ASCII, binary little- and big-endian, normals, other elements, lists of several count types, comments) plus the
PLY fixtures of the tests, constraint files, and OBJ, OFF and STL files (their first byte chooses the reader:
0 OBJ, 1 OFF, 2 STL).

    tests/fuzz/make_corpus.py OUT_DIR      -> OUT_DIR/ply/*, OUT_DIR/constraints/*, OUT_DIR/mesh_formats/*
"""
import os
import shutil
import struct
import sys


def header(fmt, elements, comments=()):
    lines = ['ply', 'format %s 1.0' % fmt] + ['comment ' + c for c in comments]
    for name, count, props in elements:
        lines.append('element %s %d' % (name, count))
        lines += ['property ' + p for p in props]
    return ('\n'.join(lines + ['end_header']) + '\n').encode()


TRI = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (1.0, 1.0, 0.5)]
FACES = [(0, 1, 2), (1, 3, 2)]
CODES = {'char': 'b', 'uchar': 'B', 'short': 'h', 'ushort': 'H', 'int': 'i', 'uint': 'I', 'float': 'f', 'double': 'd',
         'int8': 'b', 'uint8': 'B', 'int16': 'h', 'uint16': 'H', 'int32': 'i', 'uint32': 'I', 'float32': 'f', 'float64': 'd',
         'longlong': 'q', 'ulonglong': 'Q', 'int64': 'q', 'uint64': 'Q'}


def mesh(fmt, vtype='float', count='uchar', item='int', normals=False, extra=False):
    props = ['%s x' % vtype, '%s y' % vtype, '%s z' % vtype]
    if normals:
        props += ['%s nx' % vtype, '%s ny' % vtype, '%s nz' % vtype]
    elements = [('vertex', len(TRI), props)]
    if extra:
        elements.append(('edge', 2, ['int vertex1', 'int vertex2', 'list uchar float w', 'uchar red']))
    elements.append(('face', len(FACES), ['list %s %s vertex_indices' % (count, item)]))
    out = header(fmt, elements, ['seed'])
    order = '<' if fmt == 'binary_little_endian' else '>'
    for p in TRI:
        values = list(p) + ([0.0, 0.0, 1.0] if normals else [])
        if fmt == 'ascii':
            out += (' '.join(repr(v) for v in values) + '\n').encode()
        else:
            out += struct.pack(order + CODES[vtype] * len(values), *values)
    if extra:
        for a, b in [(0, 1), (1, 2)]:
            if fmt == 'ascii':
                out += b'%d %d 2 0.5 0.25 7\n' % (a, b)
            else:
                out += struct.pack(order + 'iiBffB', a, b, 2, 0.5, 0.25, 7)
    for f in FACES:
        if fmt == 'ascii':
            out += ('3 %d %d %d\n' % f).encode()
        else:
            out += struct.pack(order + CODES[count] + CODES[item] * 3, 3, *f)
    return out


def main():
    root = sys.argv[1]
    ply_dir, constraints_dir = os.path.join(root, 'ply'), os.path.join(root, 'constraints')
    os.makedirs(ply_dir, exist_ok=True)
    os.makedirs(constraints_dir, exist_ok=True)
    seeds = {}
    for fmt in ('ascii', 'binary_little_endian', 'binary_big_endian'):
        seeds['plain_%s' % fmt] = mesh(fmt)
        seeds['normals_%s' % fmt] = mesh(fmt, 'double', 'int', 'uint', normals=True)
        seeds['extra_%s' % fmt] = mesh(fmt, 'float32', 'uint8', 'int32', extra=True)
        seeds['wide_%s' % fmt] = mesh(fmt, 'float64', 'ushort', 'uint64')
    seeds['crlf_ascii'] = mesh('ascii').replace(b'\n', b'\r\n')
    seeds['obj_info'] = mesh('ascii').replace(b'comment seed', b'comment seed\nobj_info num_cols 3')
    for name, data in seeds.items():
        with open(os.path.join(ply_dir, name + '.ply'), 'wb') as f:
            f.write(data)
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'ply')
    for name in sorted(os.listdir(fixtures)):
        if name.endswith('.ply'):
            shutil.copy(os.path.join(fixtures, name), os.path.join(ply_dir, 'fixture_' + name))
    for name, text in {'one': '0 1 0 0\n', 'several': '0 1 0 0\n3 0 1 0\n2 0.5 -0.25 1e-3\n',
                       'layout': '0 1\n0 0 5\n0.1 0.2 0.3', 'numbers': '7 0x1p-2 +2 nan\n8 inf -0 1e-400\n',
                       'stop': '0 1 0 0\nheader\n'}.items():
        with open(os.path.join(constraints_dir, name + '.txt'), 'w') as f:
            f.write(text)

    formats_dir = os.path.join(root, 'mesh_formats')
    os.makedirs(formats_dir, exist_ok=True)
    obj = ''.join('v %r %r %r\n' % p for p in TRI) + 'vn 0 0 1\nvt 0 0\n' + 'f 1/1/1 2//1 3\nf -3 -1 -2\n'
    off = 'OFF\n%d %d 0\n' % (len(TRI), len(FACES)) + ''.join('%r %r %r\n' % p for p in TRI) + ''.join('3 %d %d %d\n' % f for f in FACES)
    stl = 'solid s\n' + ''.join('facet normal 0 0 1\nouter loop\n' + ''.join('vertex %r %r %r\n' % TRI[c] for c in f) + 'endloop\nendfacet\n' for f in FACES) + 'endsolid s\n'
    binary = b'solid binary'.ljust(80, b' ') + struct.pack('<I', len(FACES)) + b''.join(struct.pack('<12fH', 0, 0, 1, *(x for c in f for x in TRI[c]), 0) for f in FACES)
    for name, data in {'obj': b'\x00' + obj.encode(), 'off': b'\x01' + off.encode(), 'stl_ascii': b'\x02' + stl.encode(), 'stl_binary': b'\x02' + binary}.items():
        with open(os.path.join(formats_dir, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
