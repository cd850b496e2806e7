#!/usr/bin/python3
"""Loads pages of scripts/view in headless Chromium: the page must report itself ready with no JavaScript error,
and its screenshot must show the mesh and arrow-coloured pixels (none when no arrows are shown); a page with
broken data must report an error.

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


def browser_flags(profile):
    flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
             # WebGL without a GPU: Chromium's software renderer, which it no longer picks by itself.
             '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
             '--window-size=%d,%d' % SIZE, '--hide-scrollbars', '--virtual-time-budget=20000']
    # Chromium's sandbox refuses to start as root; anyone else keeps it.
    if os.geteuid() == 0:
        flags.append('--no-sandbox')
    return flags


def chromium(browser, workdir, url, *action):
    profile = os.path.join(workdir, 'profile')
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(profile)
    result = subprocess.run([browser, *browser_flags(profile), *action, url], capture_output=True, timeout=120)
    return result.stdout.decode('utf-8', 'replace'), result.stderr.decode('utf-8', 'replace')


def status(browser, workdir, url):
    dom, _ = chromium(browser, workdir, url, '--dump-dom')
    found = re.search(r'<div id="status" data-state="([^"]*)"[^>]*>([^<]*)</div>', dom)
    return (found.group(1), found.group(2)) if found else ('missing', dom[-300:])


def screenshot(browser, workdir, url, name):
    import matplotlib.image
    path = os.path.join(workdir, name)
    if os.path.exists(path):
        os.remove(path)
    chromium(browser, workdir, url, '--screenshot=' + path)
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
    view = subprocess.run(['/usr/bin/python3', os.path.join(source, 'scripts', 'view'), field, '--constraints', constraints, '-o', page],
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
    # The same page with no arrows shown: the colour count must drop to (almost) nothing.
    bare = screenshot(browser, workdir, url + '#panel=0&arrows=0', 'bare.png')
    if bare is not None:
        arrows = arrow_pixels(bare)
        check('no arrow colours without arrows', arrows < 50, '(%d arrow-coloured pixels)' % arrows)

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
