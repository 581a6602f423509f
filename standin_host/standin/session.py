# The session: opens screens on a stack, hands close values to the opener's
# callback and delivers keys to the screen on top, once the user has seen it.
from standin import activity, keys
from standin.mainloop import loop
from standin.selection import Selection


class Session(object):
    def __init__(self):
        self.dialog_stack = []
        self.callbacks = {}
        self.quit_value = None
        self.listeners = []
        # id(screen) -> the loop's mark from when the user first saw it.
        self.in_view = {}

    @property
    def current_dialog(self):
        return self.dialog_stack[-1] if self.dialog_stack else None

    def open(self, screen_class, *args, **kwargs):
        return self._open(None, screen_class, args, kwargs)

    def openWithCallback(self, callback, screen_class, *args, **kwargs):
        return self._open(callback, screen_class, args, kwargs)

    def _open(self, callback, screen_class, args, kwargs):
        # The screen is on top at once; its layout comes later, on the loop.
        screen = screen_class(self, *args, **kwargs)
        self.dialog_stack.append(screen)
        self.callbacks[id(screen)] = callback
        activity.tell("screen opened", screen=screen)
        loop.call_soon(screen.layoutFinished)
        self.changed()
        return screen

    def close(self, screen, *retval):
        if screen not in self.dialog_stack:
            return
        self.dialog_stack.remove(screen)
        self.in_view.pop(id(screen), None)
        screen.closed = True
        activity.tell("screen closed", screen=screen, value=retval[0] if retval else None)
        for function in list(screen.onClose):
            function()
        callback = self.callbacks.pop(id(screen))
        if callback is not None:
            loop.deliver(callback, *retval)
        self.changed()

    def quit(self, value):
        self.quit_value = value
        loop.quit(value)

    def shown(self):
        """What draws the screen tells: the screen on top is in the user's view."""
        if self.current_dialog is not None:
            self.in_view.setdefault(id(self.current_dialog), loop.mark())
            # A key typed once the screen is drawn came after it, also where
            # the loop runs its calls (a layout) before it next looks.
            loop.look_without_waiting()

    def hidden(self):
        """What draws the screen tells: no screen is in the user's view."""
        self.in_view.clear()

    def press(self, key, after=None):
        """Delivers a remote-control key to the screen on top. `after` is the
        loop's mark after which the key came (None: not known). A key that
        came before the screen on top was in the user's view is dropped, as
        a host drops what came while its loop was held: it was meant for
        what the user saw then, not for a question not yet seen."""
        screen = self.current_dialog
        if screen is None:
            return False
        seen = self.in_view.get(id(screen))
        if after is not None and (seen is None or after < seen):
            activity.tell("key dropped", key=key, screen=screen)
            return False
        fired = binding(screen, key)
        if isinstance(fired, tuple):
            getattr(first_list(screen), fired[1])()
        elif fired is not None:
            fired()
        self.changed()
        return fired is not None

    def changed(self):
        for listener in list(self.listeners):
            listener()


def first_list(screen):
    return next((element for element in screen.values() if isinstance(element, Selection)), None)


def binding(screen, key):
    """What `key` fires on `screen`: the callable its first action map that
    binds the key gives, else ("list", move) where the screen's list moves
    by itself; None when the key does nothing there."""
    for action_map in screen.actionMaps():
        for context, action in keys.KEYS.get(key, []):
            function = action_map.bound(context, action)
            if function is not None:
                return function
    move = keys.LIST_MOVES.get(key)
    if move is not None and first_list(screen) is not None:
        return ("list", move)
    return None
