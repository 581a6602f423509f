from Screens.Screen import Screen


class TryQuitMainloop(Screen):
    """Ends the GUI's main loop with `retvalue` (2: restart the box)."""

    def __init__(self, session, retvalue=1, timeout=-1, default_yes=True):
        Screen.__init__(self, session)
        self.retvalue = retvalue
        session.quit(retvalue)
