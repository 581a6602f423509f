# The host's plug-in folder, as a package: Plugins.<Category>.<Name> is an
# installed plug-in, Plugins.Plugin the host's own module. A box whose
# plug-ins are installed in another folder (DRIVERMANAGER_PLUGINS_DIR) has
# them found there.
import os

from Tools.Directories import SCOPE_PLUGINS, resolveFilename

_installed = os.path.normpath(resolveFilename(SCOPE_PLUGINS))
if _installed not in [os.path.normpath(folder) for folder in __path__]:
    __path__.insert(0, _installed)


def category_path(category):
    """The folders of a category package: its folder in each plug-in folder."""
    return [os.path.join(folder, category) for folder in __path__]
