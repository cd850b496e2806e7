#!/usr/bin/python3
"""Loads pages of scripts/view in headless Chromium: the page must report itself ready with no JavaScript error,
and its screenshot must show the mesh and arrow-coloured pixels (none when no arrows are shown); a page with
broken data must report an error. At laptop window sizes the first view must show the whole model beside the
control panel, not under it, and large; folded, the panel must shrink to its title row. The singularities of a
smoothest field show in their colours (none when hidden).

usage: view_browser_test.py TANFIELD SOURCE_DIR WORKDIR

Exits 77 (a skip for ctest) when no chromium is on PATH or three.js is not installed in node_modules/.
"""
import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys

import numpy as np

SKIP = 77
SIZE = (1000, 750)


def browser_flags(profile, size=SIZE):
    flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
             # WebGL without a GPU: Chromium's software renderer, which it no longer picks by itself.
             '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
             '--window-size=%d,%d' % size, '--hide-scrollbars', '--virtual-time-budget=20000']
    # Chromium's sandbox refuses to start as root; anyone else keeps it.
    if os.geteuid() == 0:
        flags.append('--no-sandbox')
    return flags


def chromium(browser, workdir, url, *action, size=SIZE):
    profile = os.path.join(workdir, 'profile')
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(profile)
    result = subprocess.run([browser, *browser_flags(profile, size), *action, url], capture_output=True, timeout=120)
    return result.stdout.decode('utf-8', 'replace'), result.stderr.decode('utf-8', 'replace')


def status(browser, workdir, url, size=SIZE, attributes=False):
    dom, _ = chromium(browser, workdir, url, '--dump-dom', size=size)
    found = re.search(r'<div id="status" data-state="([^"]*)"([^>]*)>([^<]*)</div>', dom)
    if not found:
        return ('missing', dom[-300:], {}) if attributes else ('missing', dom[-300:])
    if attributes:
        return found.group(1), found.group(3), dict(re.findall(r'data-([\w-]+)="([^"]*)"', found.group(2)))
    return found.group(1), found.group(3)


def screenshot(browser, workdir, url, name, size=SIZE):
    import matplotlib.image
    path = os.path.join(workdir, name)
    if os.path.exists(path):
        os.remove(path)
    chromium(browser, workdir, url, '--screenshot=' + path, size=size)
    if not os.path.exists(path):
        return None
    return (matplotlib.image.imread(path)[:, :, :3] * 255).astype(np.int64)


def arrow_pixels(image):
    """Pixels of the magnitude colours: saturated, not the green of the constraints, not the grey mesh."""
    hi, lo = image.max(axis=2), image.min(axis=2)
    saturated = (hi > 50) & ((hi - lo) > 0.45 * hi)
    green = (image[:, :, 1] > image[:, :, 0]) & (image[:, :, 1] > image[:, :, 2])
    return int((saturated & ~green).sum())


def view_script(source):
    """scripts/view as a module, for the files it inlines."""
    path = os.path.join(source, 'scripts', 'view')
    loader = importlib.machinery.SourceFileLoader('view', path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader('view', loader))
    loader.exec_module(module)
    return module


def extra_pages(browser, workdir, source, check):
    """Pages of files this test writes: a wide box framed whole at laptop sizes, a 4-field's crosses and the ring of
    its zero vertex, and constraints after comment lines. Returns 0 (check counts the failures)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import viewer_fixtures as fx
    script = os.path.join(source, 'scripts', 'view')
    background = np.array([243, 243, 241])
    # A box three times as wide as it is high or deep (framed across, as fandisk, which was cut off at first): a field
    # across it, the tangent part of one vector.
    p, t = fx.box(12, 4, 4, (3.0, 1.0, 0.9))
    normals = np.zeros_like(p)
    for k in range(3):
        np.add.at(normals, t[:, k], np.cross(p[t[:, 1]] - p[t[:, 0]], p[t[:, 2]] - p[t[:, 0]]))
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    along = np.array([1.0, 0.3, 0.2]) - (normals @ np.array([1.0, 0.3, 0.2]))[:, None] * normals
    wide = os.path.join(workdir, 'wide.ply')
    fx.write_ply(wide, p, normals, t, along)
    page = os.path.join(workdir, 'wide.html')
    run = subprocess.run(['/usr/bin/python3', script, wide, '-o', page], capture_output=True, text=True)
    check('wide box page written', run.returncode == 0, run.stderr.strip())
    for size in ((1366, 768), (1280, 720), (1000, 750)):
        image = screenshot(browser, workdir, 'file://' + page + '#panel=invisible', 'wide_%dx%d.png' % size, size=size)
        if image is None:
            check('%dx%d: wide box screenshot' % size, False)
            continue
        model = np.abs(image - background).max(axis=2) > 12
        edge = int(model[0].sum() + model[-1].sum() + model[:, 0].sum() + model[:, -1].sum())
        rows, cols = np.where(model)
        check('%dx%d: the whole wide box in the window' % size, edge == 0 and len(rows) > 0,
              '(%d model pixels on the window\'s edge, columns %s to %s)' % (edge, cols.min() if len(cols) else '-', cols.max() if len(cols) else '-'))

    # A 4-field turning a half turn around the disk's centre vertex, where it is zero.
    p, t = fx.disk(8, 24)
    normals = np.tile([0.0, 0.0, 1.0], (len(p), 1))
    cross = os.path.join(workdir, 'cross.vtp')
    directions = fx.winding_field(p, 4, 0.5)
    fx.write_vtp(cross, p, normals, t, directions, np.linalg.norm(directions[:, 0], axis=1))
    # Into a folder that does not exist yet: it is made.
    shutil.rmtree(os.path.join(workdir, 'pages'), ignore_errors=True)
    page = os.path.join(workdir, 'pages', 'cross', 'cross.html')
    run = subprocess.run(['/usr/bin/python3', script, cross, '-o', page], capture_output=True, text=True)
    check('4-field page written: crosses and one singular vertex', run.returncode == 0 and '4-fold crosses' in run.stdout and
          '1 singular vertex (1 positive' in run.stdout, run.stdout.strip() + run.stderr.strip())
    state, text = status(browser, workdir, 'file://' + page)
    check('4-field page reports ready', state == 'ready', '(%s: %s)' % (state, text))
    shown = screenshot(browser, workdir, 'file://' + page + '#panel=0', 'cross.png')
    crosses = arrow_pixels(shown) if shown is not None else 0
    check('4-field page shows its crosses', crosses > 1000, '(%d cross-coloured pixels)' % crosses)

    def red(image):
        return int(((image[:, :, 0] > 150) & (image[:, :, 1] < 80) & (image[:, :, 2] < 80)).sum())
    for option, wanted in (('', True), ('&singular=0', False)):
        image = screenshot(browser, workdir, 'file://' + page + '#panel=0&arrows=0' + option, 'ring.png')
        count = red(image) if image is not None else 0
        check('the zero vertex\'s ring %s' % ('shown' if wanted else 'hidden'), count > 30 if wanted else count == 0, '(%d red pixels)' % count)
    # The legend in the panel says what the ring means.
    dom, _ = chromium(browser, workdir, 'file://' + page, '--dump-dom')
    legend = re.search(r'<div id="marks">(.*?)</div>\s*<div id="status"', dom, re.S)
    check('the page\'s legend names the ring and its index', legend is not None and 'swatch ring' in legend.group(1) and
          'a vertex where the field is zero of index +1/2 (1)' in legend.group(1), legend.group(1)[:300] if legend else dom[-300:])

    blocked = os.path.join(workdir, 'a file')
    open(blocked, 'w').close()
    run = subprocess.run(['/usr/bin/python3', script, cross, '-o', os.path.join(blocked, 'x.html')], capture_output=True, text=True)
    check('a page under a file is refused, naming the folder', run.returncode != 0 and 'cannot create the folder' in run.stderr and
          'Traceback' not in run.stderr, run.stderr.strip())

    # Constraints after comment lines: all read (by the library's reader), none dropped.
    if view_script(source).fieldio.library() is None:
        print('SKIP (of these checks only): no tanfield Python module to read constraint files with')
        return 0
    constraints = os.path.join(workdir, 'commented.txt')
    with open(constraints, 'w') as f:
        f.write('# four constraints\n746 0 1 0\n# more\n896 0 1 0\n1043 0 1 0\n239 0 1 0\n')
    bunny = os.path.join(workdir, 'bunny.vtp')
    run = subprocess.run(['/usr/bin/python3', script, bunny, '--constraints', constraints, '-o', os.path.join(workdir, 'commented.html')],
                         capture_output=True, text=True)
    check('constraints after comment lines all drawn', run.returncode == 0 and ', 4 constraints,' in run.stdout, run.stdout.strip() + run.stderr.strip())
    with open(constraints, 'w') as f:
        f.write('746 0 1 0\n896 0 1\n')
    run = subprocess.run(['/usr/bin/python3', script, bunny, '--constraints', constraints, '-o', os.path.join(workdir, 'bad.html')],
                         capture_output=True, text=True)
    check('a constraint file the library refuses or warns about is reported', run.returncode != 0 or 'commented.txt' in run.stderr,
          run.stderr.strip())
    return 0


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tanfield, source, workdir = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    browser = shutil.which('chromium') or shutil.which('chromium-browser')
    if not browser:
        print('SKIP: no chromium on PATH (Debian package chromium); the page viewer was not tested in a browser')
        sys.exit(SKIP)
    missing = [p for p in view_script(source).THREE_FILES if not os.path.exists(p)]
    if missing:
        print('SKIP: three.js is not installed (%s missing; scripts/setup installs it with npm); the page viewer was not tested in a browser' % missing[0])
        sys.exit(SKIP)
    os.makedirs(workdir, exist_ok=True)
    examples = os.path.join(source, 'examples')
    constraints = os.path.join(examples, 'bunny_constraints.txt')
    field = os.path.join(workdir, 'bunny.vtp')
    run = subprocess.run([tanfield, '--in', os.path.join(examples, 'bunny.ply'), constraints, '--out', field], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit('tanfield failed: ' + run.stderr)
    page = os.path.join(workdir, 'bunny.html')
    # scripts/view reads constraint files with tanfield's reader, its Python module (build/python beside the
    # scripts); a build without it (a sanitizer build's module needs its runtime preloaded) draws none.
    module = view_script(source).fieldio.library() is not None
    if not module:
        print('NOTE: the tanfield Python module is not built in %s: the pages are made without constraints' % os.path.join(source, 'build', 'python'))
    view = subprocess.run(['/usr/bin/python3', os.path.join(source, 'scripts', 'view'), field, *(['--constraints', constraints] if module else []), '-o', page],
                          capture_output=True, text=True)
    if view.returncode != 0:
        sys.exit('scripts/view failed: ' + view.stderr)
    print(view.stdout.strip())

    failures = 0

    def check(what, condition, detail=''):
        nonlocal failures
        print(('ok   %s %s' if condition else 'FAIL %s %s') % (what, detail))
        failures += 0 if condition else 1

    url = 'file://' + page
    state, text = status(browser, workdir, url)
    check('page reports ready', state == 'ready', '(%s: %s)' % (state, text))

    background = np.array([243, 243, 241])
    shown = screenshot(browser, workdir, url + '#panel=0', 'shown.png')
    check('screenshot taken', shown is not None)
    if shown is not None:
        drawn = int((np.abs(shown - background).max(axis=2) > 12).sum())
        check('screenshot shows the mesh', drawn > 0.05 * SIZE[0] * SIZE[1], '(%d of %d pixels differ from the background)' % (drawn, SIZE[0] * SIZE[1]))
        arrows = arrow_pixels(shown)
        check('screenshot shows arrows', arrows > 2000, '(%d arrow-coloured pixels)' % arrows)
        # Lengths by magnitude start at a floor: most of the bunny's vectors are below a third of the largest, so
        # lengths in proportion would leave a small part of these pixels.
        scaled = screenshot(browser, workdir, url + '#panel=0&lengths=magnitude', 'magnitude.png')
        if scaled is not None:
            kept = arrow_pixels(scaled) / max(arrows, 1)
            check('arrows by magnitude stay visible', kept > 0.4, '(%.0f%% of the constant-length arrows\' pixels)' % (100 * kept))
    # The same page with no arrows shown: the colour count must drop to (almost) nothing.
    bare = screenshot(browser, workdir, url + '#panel=0&arrows=0&singular=0', 'bare.png')
    if bare is not None:
        arrows = arrow_pixels(bare)
        check('no arrow colours without arrows', arrows < 50, '(%d arrow-coloured pixels)' % arrows)

    # Laptop windows: framed with the panel laid out but not drawn, no model pixel may lie under the panel, none on
    # the window's edge (the whole model is in view), and the model must fill most of the free height or width.
    for size in ((1366, 768), (1280, 720)):
        width, height = size
        state, _, data = status(browser, workdir, url + '#panel=invisible', size=size, attributes=True)
        panel = [int(v) for v in data.get('panel', '0,0,0,0').split(',')]
        check('%dx%d: page ready with its panel laid out' % size, state == 'ready' and panel[2] > 100 and panel[3] > 100, '(%s, panel %s)' % (state, panel))
        image = screenshot(browser, workdir, url + '#panel=invisible', 'laptop_%dx%d.png' % size, size=size)
        if image is None or panel[2] == 0:
            continue
        model = np.abs(image - background).max(axis=2) > 12
        left, top, w, h = panel
        under = int(model[top:top + h + 4, left:left + w + 4].sum())
        check('%dx%d: nothing of the model under the panel' % size, under == 0, '(%d model pixels in the panel\'s rectangle %s)' % (under, panel))
        edge = int(model[0].sum() + model[-1].sum() + model[:, 0].sum() + model[:, -1].sum())
        check('%dx%d: the whole model in the window' % size, edge == 0, '(%d model pixels on the window\'s edge)' % edge)
        rows, cols = np.where(model)
        if len(rows):
            free_width = width - (left + w)
            filled = max((rows.max() - rows.min()) / height, (cols.max() - cols.min()) / free_width)
            check('%dx%d: the model fills the free area' % size, filled > 0.75, '(%.0f%% of its height or width)' % (100 * filled))
        # Folded, the panel is its title row, and the model is framed in the window below it.
        state, _, data = status(browser, workdir, url + '#panel=folded', size=size, attributes=True)
        folded = [int(v) for v in data.get('panel', '0,0,0,0').split(',')]
        check('%dx%d: the folded panel is its title row' % size, state == 'ready' and 0 < folded[3] < 60 and folded[3] < panel[3] / 4, '(%s, panel %s)' % (state, folded))
    # The smoothest Killing field of the bunny has singular triangles on the side the camera sees.
    smooth = os.path.join(workdir, 'smooth.vtp')
    run = subprocess.run([tanfield, '--in', os.path.join(examples, 'bunny.ply'), '--smoothest', '--energy', '2', '--out', smooth], capture_output=True, text=True)
    smooth_page = os.path.join(workdir, 'smooth.html')
    view = subprocess.run(['/usr/bin/python3', os.path.join(source, 'scripts', 'view'), smooth, '-o', smooth_page], capture_output=True, text=True)
    check('smoothest page written', run.returncode == 0 and view.returncode == 0, run.stderr + view.stderr + view.stdout.strip())

    def singular_pixels(image):
        red = (image[:, :, 0] > 150) & (image[:, :, 1] < 80) & (image[:, :, 2] < 80)
        blue = (image[:, :, 2] > 150) & (image[:, :, 0] < 80) & (image[:, :, 1] < 150) & (image[:, :, 1] > 40)
        return int(red.sum()), int(blue.sum())
    for option, wanted in (('', True), ('&singular=0', False)):
        image = screenshot(browser, workdir, 'file://' + smooth_page + '#panel=0&arrows=0' + option, 'singular.png')
        red, blue = singular_pixels(image) if image is not None else (0, 0)
        check('singularities %s' % ('shown' if wanted else 'hidden'), red + blue > 20 if wanted else red + blue < 5,
              '(%d red, %d blue pixels)' % (red, blue))

    failures += extra_pages(browser, workdir, source, check)

    # A page whose mesh data is cut short must say so.
    with open(page, encoding='utf-8') as f:
        html = f.read()
    broken = os.path.join(workdir, 'broken.html')
    with open(broken, 'w', encoding='utf-8') as f:
        f.write(re.sub(r'(<script type="text/plain" id="triangles">)([^<]*)', lambda m: m.group(1) + m.group(2)[:len(m.group(2)) // 2 // 4 * 4 + 4], html))
    state, text = status(browser, workdir, 'file://' + broken)
    check('broken page reports an error', state == 'error', '(%s: %s)' % (state, text))

    print('%d failed' % failures)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
