# The session: opens screens on a stack, hands close values to the opener's
# callback and delivers keys to the screen on top.
from standin import activity, keys
from standin.mainloop import loop
from standin.selection import Selection


class Session(object):
    def __init__(self):
        self.dialog_stack = []
        self.callbacks = {}
        self.quit_value = None
        self.listeners = []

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

    def press(self, key):
        """Delivers a remote-control key to the screen on top."""
        screen = self.current_dialog
        if screen is None:
            return False
        handled = self._dispatch(screen, key) or self._move_list(screen, key)
        self.changed()
        return handled

    def _dispatch(self, screen, key):
        for action_map in screen.actionMaps():
            for context, action in keys.KEYS.get(key, []):
                if action_map.action(context, action):
                    return True
        return False

    def _move_list(self, screen, key):
        move = keys.LIST_MOVES.get(key)
        lists = [element for element in screen.values() if isinstance(element, Selection)]
        if move is None or not lists:
            return False
        getattr(lists[0], move)()
        return True

    def changed(self):
        for listener in list(self.listeners):
            listener()
