"""The magnitude colour scale shared by scripts/render, scripts/view and scripts/glyphs: plasma without its palest
yellows (they vanish on a light surface), reached through a logarithmic, rank or linear position so that small
magnitudes get colours of their own. numpy only (matplotlib only for the colour stops).

A position t in [0, 1] per magnitude drives both the colour and, where lengths show the magnitude, the length
(with a floor, so that no arrow shrinks to a dot).
"""
import numpy as np

SCALES = ('log', 'rank', 'linear')
TITLES = {'log': '|field|, logarithmic', 'rank': '|field| by rank (equal shares per colour)',
          'linear': '|field|, linear'}
# Shortest arrow, as a fraction of the longest, when lengths show the magnitude.
LENGTH_FLOOR = 0.25


def stops(count=256):
    """count RGB rows in [0, 1], from the colour of the smallest position to that of the largest."""
    import matplotlib
    matplotlib.use('Agg')
    from matplotlib import colormaps
    return colormaps['plasma'](np.linspace(0.0, 0.85, count))[:, :3]


class Scale:
    """Positions of magnitudes on one of SCALES, fitted to the finite magnitudes given."""

    def __init__(self, magnitudes, kind='log'):
        if kind not in SCALES:
            raise ValueError('unknown colour scale %s (one of %s)' % (kind, ', '.join(SCALES)))
        self.kind = kind
        m = np.asarray(magnitudes, dtype=float)
        self.sorted = np.sort(m[np.isfinite(m)])
        self.largest = float(self.sorted[-1]) if len(self.sorted) else 0.0
        positive = self.sorted[self.sorted > 0]
        # The log scale starts at the 1st percentile of the non-zero magnitudes: the few smallest (near a zero of the
        # field) would otherwise stretch it over decades that hardly any arrow uses. Below it is its lowest colour.
        self.smallest = float(np.percentile(positive, 1)) if len(positive) else 0.0
        # Magnitudes equal to rounding (unit directions) get one colour, the scale's top, not a spread of noise.
        self.constant = len(positive) > 0 and float(positive[-1] - positive[0]) <= 1e-9 * self.largest

    def positions(self, magnitudes):
        """t in [0, 1] for each magnitude (0 for non-finite ones)."""
        m = np.asarray(magnitudes, dtype=float)
        t = np.zeros(m.shape)
        finite = np.isfinite(m)
        if not len(self.sorted) or self.largest <= 0:
            return t
        if self.constant:
            t[finite & (m > 0)] = 1.0
            return t
        if self.kind == 'linear':
            t[finite] = m[finite] / self.largest
        elif self.kind == 'rank':
            n = len(self.sorted)
            t[finite] = np.searchsorted(self.sorted, m[finite], 'left') / max(n - 1, 1)
        elif self.largest > self.smallest:
            low = np.log(self.smallest)
            t[finite] = (np.log(np.maximum(m[finite], self.smallest)) - low) / (np.log(self.largest) - low)
        else:
            t[finite] = 1.0
        return np.clip(t, 0.0, 1.0)

    def value_at(self, t):
        """The magnitude at position t (the inverse of positions, for the legend)."""
        if self.kind == 'linear' or not len(self.sorted):
            return t * self.largest
        if self.kind == 'rank':
            return float(self.sorted[int(round(t * (len(self.sorted) - 1)))])
        if self.largest > self.smallest:
            return float(np.exp(np.log(self.smallest) + t * (np.log(self.largest) - np.log(self.smallest))))
        return self.largest

    def ticks(self, count=5):
        """(t, label) pairs for a legend, evenly spaced in t; the log scale's first says that it holds all below."""
        if self.constant:
            return [(1.0, '%.3g (all)' % self.largest)]
        marks = []
        for t in np.linspace(0.0, 1.0, count):
            text = '%.3g' % self.value_at(t)
            if t == 0.0 and self.kind == 'log' and self.smallest > self.sorted[0]:
                text = '\u2264' + text
            marks.append((float(t), text))
        return marks

    def title(self):
        return TITLES[self.kind]


def lengths(t):
    """Arrow length factors for positions t: LENGTH_FLOOR for the smallest, 1 for the largest."""
    return LENGTH_FLOOR + (1.0 - LENGTH_FLOOR) * np.asarray(t, dtype=float)
