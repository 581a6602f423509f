# Where the host keeps things. Its plug-in folder is Plugins/ beside this
# package; DRIVERMANAGER_PLUGINS_DIR names another one, that of a box whose
# plug-ins are installed elsewhere.
import os

__all__ = ["SCOPE_PLUGINS", "resolveFilename", "fileExists"]

SCOPE_PLUGINS = 12

_PLUGIN_DIR = os.environ.get("DRIVERMANAGER_PLUGINS_DIR",
                             os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "Plugins"))


def resolveFilename(scope, base="", path_prefix=None):
    if scope != SCOPE_PLUGINS:
        raise ValueError("the stand-in host knows only SCOPE_PLUGINS")
    return os.path.join(_PLUGIN_DIR, base)


def fileExists(f, mode="r"):
    return os.access(f, os.W_OK if "w" in mode else os.R_OK)
