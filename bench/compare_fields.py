#!/usr/bin/env python3
"""Difference between the vector fields of two tanfield output PLY files (binary little-endian, the nine double
vertex properties the tool writes):
    compare_fields.py reference.ply other.ply
prints "MAX/L2" and "identical" when the fields' bytes agree: MAX is the largest vector difference over the largest
vector of the reference, L2 the 2-norm of the difference over the reference's 2-norm (all 3V components).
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
    largest = difference = total = squares = 0.0
    same = True
    for i in range(n):
        o = 9 * i + 6
        u = a[o:o + 3]
        v = b[o:o + 3]
        if u != v:
            same = False
        length = u[0] * u[0] + u[1] * u[1] + u[2] * u[2]
        d = (u[0] - v[0], u[1] - v[1], u[2] - v[2])
        gap = d[0] * d[0] + d[1] * d[1] + d[2] * d[2]
        largest = max(largest, length)
        difference = max(difference, gap)
        total += length
        squares += gap
    ratio = lambda a, b: math.sqrt(a / b) if b > 0 else math.sqrt(a)
    print('%.1e/%.1e%s' % (ratio(difference, largest), ratio(squares, total), ' identical' if same else ''))


if __name__ == '__main__':
    main()
