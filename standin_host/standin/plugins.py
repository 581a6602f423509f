"""The host's plug-in menu: each installed plug-in folder's plugin.py
declares its entries, Plugins(path=<that folder>) returning a list of
PluginDescriptor; picking an entry calls its fnc(session=session)."""
import importlib
import os

from Plugins.Plugin import PluginDescriptor
from Tools.Directories import SCOPE_PLUGINS, resolveFilename

CATEGORIES = ("SystemPlugins", "Extensions")


def installed_plugins():
    """(module name, folder) of each installed plug-in, by category, then name."""
    root = resolveFilename(SCOPE_PLUGINS)
    for category in CATEGORIES:
        folder = os.path.join(root, category)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if os.path.isfile(os.path.join(folder, name, "plugin.py")):
                yield "Plugins.%s.%s.plugin" % (category, name), os.path.join(folder, name)


def descriptors(where):
    """The entries that the installed plug-ins declare for `where`."""
    found = []
    for module_name, folder in installed_plugins():
        for descriptor in importlib.import_module(module_name).Plugins(path=folder):
            descriptor.path = folder
            if where in descriptor.where:
                found.append(descriptor)
    return found


def plugin_menu():
    return descriptors(PluginDescriptor.WHERE_PLUGINMENU)

