# What a plug-in declares: its plugin.py has Plugins(path=<its folder>, ...)
# return a list of these, one per entry in the host's menus.


class PluginDescriptor(object):
    # Where an entry is listed.
    WHERE_PLUGINMENU = "pluginmenu"
    WHERE_EXTENSIONSMENU = "extensionsmenu"
    WHERE_MAINMENU = "mainmenu"

    def __init__(self, name="Plugin", description="", where=(), icon=None, fnc=None):
        self.name = name
        self.description = description
        self.where = list(where) if isinstance(where, (list, tuple)) else [where]
        self.icon = icon  # a file in the plug-in's folder
        self.fnc = fnc  # fnc(session=session) when the user picks the entry
        self.path = None  # the plug-in's folder, set by the host when it loads it
