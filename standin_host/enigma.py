# The host's timer. Its owner keeps it: once nobody holds the timer, it
# stops, as the screen that made it goes.
import weakref

from standin.mainloop import loop


class _CallbackList(object):
    def __init__(self):
        self._callbacks = []

    def get(self):
        return self._callbacks


class eTimer(object):
    def __init__(self):
        self.timeout = _CallbackList()
        self._entry = None
        self._single_shot = False
        self._interval = 0

    def start(self, msec, singleShot=False):
        self.stop()
        self._interval = msec
        self._single_shot = singleShot
        self._entry = loop.add_timer(msec, self._fire_callback())

    def stop(self):
        if self._entry is not None:
            loop.cancel_timer(self._entry)
            self._entry = None

    def isActive(self):
        return self._entry is not None

    def _fire_callback(self):
        timer = weakref.ref(self)
        return lambda: timer() is not None and timer()._fire()

    def _fire(self):
        # Repeats until stopped, unless started as a single shot.
        self._entry = None if self._single_shot else loop.add_timer(self._interval, self._fire_callback())
        for callback in list(self.timeout.get()):
            loop.deliver(callback)
