# A folder browser over the real file system: the parent entry, folders,
# then files, each sorted by name.
import os

from Components.GUIComponent import GUIComponent
from standin.selection import Selection

PARENT = "<Parent directory>"


def _with_slash(path):
    return path if path.endswith("/") else path + "/"


class FileList(GUIComponent, Selection):
    def __init__(self, directory, showDirectories=True, showFiles=True, showMountpoints=True,
                 matchingPattern=None, useServiceRef=False, inhibitDirs=False, inhibitMounts=False,
                 isTop=False, enableWrapAround=False, additionalExtensions=None):
        Selection.__init__(self)
        self.showDirectories = showDirectories
        self.showFiles = showFiles
        self.matchingPattern = matchingPattern
        self.inhibitDirs = inhibitDirs or []
        self.list = []
        self.current_directory = None
        self.changeDir(directory)

    def entries(self):
        return self.list

    def changeDir(self, directory, select=None):
        """Lists `directory`; a folder that cannot be read lists as empty."""
        directory = _with_slash(os.path.normpath(directory)) if directory != "/" else "/"
        self.current_directory = directory
        # Each entry: (path or name, is a folder, text shown).
        entries = []
        if directory != "/":
            entries.append((_with_slash(os.path.dirname(directory.rstrip("/"))), True, PARENT))
        try:
            names = sorted(os.listdir(directory))
        except OSError:
            names = []
        folders = [n for n in names if os.path.isdir(directory + n)]
        files = [n for n in names if not os.path.isdir(directory + n)]
        if self.showDirectories:
            entries += [(directory + n + "/", True, n + "/") for n in folders
                        if directory + n + "/" not in self.inhibitDirs]
        if self.showFiles:
            entries += [(n, False, n) for n in files]
        self.list = entries
        self.index = 0
        if select is not None:
            for i, entry in enumerate(entries):
                if entry[0] == select:
                    self.index = i

    def getSelection(self):
        entry = self.current()
        return None if entry is None else (entry[0], entry[1])

    def getFilename(self):
        entry = self.current()
        return None if entry is None else entry[0]

    def getCurrentDirectory(self):
        return self.current_directory

    def canDescent(self):
        entry = self.current()
        return entry is not None and entry[1] and entry[0] is not None

    def descent(self):
        if self.canDescent():
            self.changeDir(self.current()[0], select=self.current_directory)
