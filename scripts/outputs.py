"""Where scripts/render and scripts/view write: the output's folder, created when it does not exist yet."""
import os


def make_folder(path):
    """Creates the folder of the file path names when it is missing; returns None, or the reason it cannot be made
    (a text naming the folder)."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(folder):
        return None
    try:
        os.makedirs(folder)
    except OSError as e:
        return 'cannot create the folder %s for %s: %s' % (folder, path, e.strerror or e)
    return None
