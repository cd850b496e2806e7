#!/usr/bin/env python3
"""Largest difference between the vector fields of two tanfield output PLY files (binary little-endian, the nine
double vertex properties the tool writes), relative to the largest vector of the first:
    compare_fields.py reference.ply other.ply   ->  prints the relative difference and "identical" when the bytes agree
Standard library only."""
import array
import math
import sys


def read_field(path):
    with open(path, 'rb') as f:
        header = []
        while True:
            line = f.readline().decode('ascii').strip()
            header.append(line)
            if line == 'end_header':
                break
        if 'format binary_little_endian 1.0' not in header:
            sys.exit(path + ': expected a binary little-endian PLY')
        count = next(int(l.split()[2]) for l in header if l.startswith('element vertex'))
        properties = [l.split()[2] for l in header if l.startswith('property double')]
        if properties[:9] != ['x', 'y', 'z', 'nx', 'ny', 'nz', 'vf_0', 'vf_1', 'vf_2']:
            sys.exit(path + ': not a tanfield field')
        values = array.array('d')
        values.frombytes(f.read(8 * 9 * count))
        if sys.byteorder != 'little':
            values.byteswap()
        return values, count


def main():
    a, n = read_field(sys.argv[1])
    b, m = read_field(sys.argv[2])
    if n != m:
        sys.exit('vertex counts differ: %d and %d' % (n, m))
    largest = difference = 0.0
    same = True
    for i in range(n):
        o = 9 * i + 6
        u = a[o:o + 3]
        v = b[o:o + 3]
        if u != v:
            same = False
        largest = max(largest, math.sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]))
        d = (u[0] - v[0], u[1] - v[1], u[2] - v[2])
        difference = max(difference, math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]))
    print('%.2e%s' % (difference / largest if largest > 0 else difference, ' identical' if same else ''))


if __name__ == '__main__':
    main()
