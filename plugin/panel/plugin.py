# The panel's entry in the host's plug-in menu: it opens the main screen of
# the driver manager, whose plug-in path is the module package's folder.
import os

from Plugins.Plugin import PluginDescriptor

try:
    from Plugins.SystemPlugins.OrvanePanel.DriverManager import _
except ImportError:
    # The panel without its module package: nothing to translate with.
    def _(text):
        return text

MODULE_PACKAGE = "DriverManager"


def Plugins(path, **kwargs):
    plugin_path = os.path.join(path, MODULE_PACKAGE)

    def main(session, **kwargs):
        from Plugins.SystemPlugins.OrvanePanel.DriverManager.DriverManager import DriverManager
        session.open(DriverManager, plugin_path)

    return [PluginDescriptor(name=_("Orvane DriverManager"),
                             description=_("Install DVB drivers from the Vu+ website or a local device"),
                             where=PluginDescriptor.WHERE_PLUGINMENU, icon="plugin.png", fnc=main)]
