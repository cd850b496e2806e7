"""The order in which scripts/view and scripts/glyphs pick arrows: every prefix spread evenly over the surface.
numpy only."""
import numpy as np


def spread_order(points, limit):
    """Vertex indices, coarse to fine: at each level of a voxel grid halving its cell size, the vertex nearest the
    centre of each cell that holds none chosen yet; within a level, cells in bit-reversed Morton order, which
    visits them as a low-discrepancy sequence, so every prefix is spread over the surface."""
    if not len(points) or limit <= 0:
        return np.zeros(0, np.int64)
    lo = points.min(axis=0)
    size = max(float((points.max(axis=0) - lo).max()), 1e-300) * (1 + 1e-9)
    taken = np.zeros(len(points), bool)
    chosen = []
    total = 0
    for level in range(0, 21):
        cells = 1 << level
        scaled = (points - lo) / size * cells
        cell = np.minimum(scaled.astype(np.int64), cells - 1)
        key = (cell[:, 0] * cells + cell[:, 1]) * cells + cell[:, 2]
        free = np.where(~taken & ~np.isin(key, key[taken]))[0]
        if len(free):
            offset = np.sum((scaled[free] - cell[free] - 0.5) ** 2, axis=1)
            by_cell = free[np.lexsort((offset, key[free]))]
            first = np.append(True, key[by_cell][1:] != key[by_cell][:-1])
            new = by_cell[first]
            # Morton code of the cell (x, y, z bits interleaved), then its bits reversed.
            code = np.zeros(len(new), np.int64)
            for bit in range(level):
                for axis in range(3):
                    code |= ((cell[new, axis] >> bit) & 1) << (3 * bit + axis)
            reversed_code = np.zeros(len(new), np.int64)
            for bit in range(3 * level):
                reversed_code |= ((code >> bit) & 1) << (3 * level - 1 - bit)
            new = new[np.argsort(reversed_code, kind='stable')]
            chosen.append(new)
            taken[new] = True
            total += len(new)
        if total >= min(limit, len(points)):
            break
    return np.concatenate(chosen)[:limit]
