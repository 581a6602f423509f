from Components.ActionMap import ActionMap


class Screen(dict):
    """A screen: named elements (self[name] = element), a title, and the
    callables of onLayoutFinish, run once when the host has laid it out."""

    def __init__(self, session, parent=None):
        dict.__init__(self)
        self.session = session
        self.parent = parent
        self.title = ""
        self.onLayoutFinish = []
        self.onClose = []
        self.closed = False
        self.laid_out = False

    def setTitle(self, title):
        self.title = title

    def close(self, *retval):
        self.session.close(self, *retval)

    def layoutFinished(self):
        """Runs the layout hooks once; a screen closed before its layout gets none."""
        if self.laid_out or self.closed:
            return
        self.laid_out = True
        for function in list(self.onLayoutFinish):
            function()

    def actionMaps(self):
        """The screen's key maps, the most urgent (lowest priority value) first."""
        maps = [element for element in self.values() if isinstance(element, ActionMap)]
        return sorted(maps, key=lambda m: m.prio)
