# A folder browser over the real file system: the parent entry, folders,
# then files, each sorted by name. The storage devices are the box's root
# and the folders in /media/; with showMountpoints their overview lies above
# the top folder of each, and a browser started without a folder shows it.
import os
import re

from Components.GUIComponent import GUIComponent
from standin.selection import Selection

PARENT = "<Parent directory>"
MEDIA = "/media/"

# The folders every browser is kept to (None: the whole file system), and
# folders inside them that are none of it; a simulated box sets its own
# with set_world.
_world = [None, []]


def set_world(paths, outside=()):
    """Keeps every listing to `paths`, the folders that lead to them and
    what lies below them: a box whose whole file system is these paths.
    The folders `outside` (what a sandbox binds in for itself) and those
    that lead to them are not part of it."""
    _world[0] = None if paths is None else [_with_slash(os.path.normpath(p)) for p in paths]
    _world[1] = [_with_slash(os.path.normpath(p)) for p in outside]


def _with_slash(path):
    return path if path.endswith("/") else path + "/"


def _outside(path):
    """Whether `path` is in a folder outside the world, or holds nothing but
    the way to one (the folders made to reach it)."""
    path = _with_slash(path)
    if any(path.startswith(p) for p in _world[1]):
        return True
    leads_there = any(p.startswith(path) for p in _world[1])
    if not leads_there or any(w.startswith(path) for w in _world[0] or []):
        return False
    try:
        names = os.listdir(path)
    except OSError:
        return False
    return all(_outside(path + name) for name in names)


def _in_world(path):
    world = _world[0]
    path = _with_slash(path)
    if _outside(path):
        return False
    return world is None or any(path.startswith(p) or p.startswith(path) for p in world)


def _names(directory):
    """The names in `directory` that the world holds: all of them inside one
    of its paths, above them only the next step towards each."""
    world = _world[0]
    if world is None or any(directory.startswith(p) for p in world):
        names = os.listdir(directory)
    else:
        steps = set(p[len(directory):].split("/")[0] for p in world if p.startswith(directory))
        names = [n for n in steps if os.path.lexists(directory + n)]
    return sorted(n for n in names if not _outside(directory + n))


def _folders(paths):
    return [_with_slash(os.path.normpath(p)) for p in paths or []]


class FileList(GUIComponent, Selection):
    def __init__(self, directory, showDirectories=True, showFiles=True, showMountpoints=True,
                 matchingPattern=None, inhibitDirs=False, inhibitMounts=False, isTop=False, enableWrapAround=False):
        Selection.__init__(self)
        self.showDirectories = showDirectories
        self.showFiles = showFiles
        self.showMountpoints = showMountpoints
        self.matchingPattern = re.compile(matchingPattern) if matchingPattern else None
        self.inhibitDirs = _folders(inhibitDirs)
        self.inhibitMounts = _folders(inhibitMounts)
        self.top = _with_slash(os.path.normpath(directory)) if isTop and directory is not None else None
        self.enableWrapAround = enableWrapAround
        self.list = []
        self.current_directory = None
        self.changeDir(directory)

    def entries(self):
        return self.list

    def moveBy(self, step):
        if self.enableWrapAround and self.count() and not 0 <= self.index + step < self.count():
            self.setIndex((self.index + step) % self.count())
        else:
            Selection.moveBy(self, step)

    def mountpoints(self):
        """The storage devices: the box's root and each folder in /media/."""
        try:
            names = sorted(os.listdir(MEDIA))
        except OSError:
            names = []
        devices = ["/"] + [MEDIA + n + "/" for n in names if os.path.isdir(MEDIA + n)]
        return [d for d in devices if d not in self.inhibitMounts and _in_world(d)]

    def changeDir(self, directory, select=None):
        """Lists `directory` (None: the storage devices); a folder that
        cannot be read lists as empty."""
        if directory is None:
            self.current_directory = None
            self._show([(device, True, device) for device in self.mountpoints()], select)
            return
        directory = _with_slash(os.path.normpath(directory)) if directory != "/" else "/"
        self.current_directory = directory
        # Each entry: (path or name, is a folder, text shown).
        climbs = directory != self.top and (directory != "/" or self.showMountpoints)
        entries = [self._parent(directory)] if climbs else []
        try:
            names = _names(directory)
        except OSError:
            names = []
        folders = [n for n in names if os.path.isdir(directory + n)]
        files = [n for n in names if not os.path.isdir(directory + n)]
        if self.showDirectories:
            entries += [(directory + n + "/", True, n + "/") for n in folders
                        if directory + n + "/" not in self.inhibitDirs]
        if self.showFiles:
            entries += [(n, False, n) for n in files
                        if self.matchingPattern is None or self.matchingPattern.search(n)]
        self._show(entries, select)

    def _parent(self, directory):
        if self.showMountpoints and directory in self.mountpoints():
            return (None, True, PARENT)
        return (_with_slash(os.path.dirname(directory.rstrip("/"))), True, PARENT)

    def _show(self, entries, select):
        self.list = entries
        self.index = 0
        for i, entry in enumerate(entries):
            if select is not None and entry[0] == select:
                self.index = i

    def getSelection(self):
        entry = self.current()
        return None if entry is None else (entry[0], entry[1])

    def getFilename(self):
        entry = self.current()
        return None if entry is None else entry[0]

    def getCurrentDirectory(self):
        return self.current_directory

    def _leads_to_devices(self, entry):
        return entry[0] is None and entry[2] is PARENT and self.showMountpoints

    def canDescent(self):
        entry = self.current()
        return entry is not None and entry[1] and (entry[0] is not None or self._leads_to_devices(entry))

    def descent(self):
        if not self.canDescent():
            return
        entry = self.current()
        self.changeDir(None if self._leads_to_devices(entry) else entry[0], select=self.current_directory)
