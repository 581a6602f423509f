# Where the host keeps things. DRIVERMANAGER_PLUGIN_DIR names the plug-in
# directory; by default the stand-in's own.
import os

__all__ = ["SCOPE_PLUGINS", "resolveFilename", "fileExists"]

SCOPE_PLUGINS = 12

_PLUGIN_DIR = os.environ.get("DRIVERMANAGER_PLUGIN_DIR",
                             os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "plugins"))


def resolveFilename(scope, base="", path_prefix=None):
    if scope != SCOPE_PLUGINS:
        raise ValueError("the stand-in host knows only SCOPE_PLUGINS")
    return os.path.join(_PLUGIN_DIR, base)


def fileExists(f, mode="r"):
    return os.access(f, os.W_OK if "w" in mode else os.R_OK)
