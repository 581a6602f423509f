# The host's one event loop: timers, command completions and calls posted by
# the host itself, all run on the thread that runs the loop.
import collections
import errno
import heapq
import itertools
import os
import select
import time


def owner_of(callback):
    """The object a bound-method callback belongs to, or None."""
    return getattr(callback, "im_self", None)


class MainLoop(object):
    def __init__(self):
        self._timers = []
        self._order = itertools.count()
        self._readers = {}
        # Descriptor -> the mark of the last look that found nothing to read there.
        self._empty = {}
        self._marks = itertools.count(1)
        self._calls = collections.deque()
        self.quit_value = None
        # What the timers are counted in: a test may put a clock of its own
        # here that moves only when told.
        self.clock = time.time

    # Work the loop runs.
    def call_soon(self, function, *args):
        self._calls.append((function, args))

    def deliver(self, callback, *args):
        """Runs a completion unless it belongs to a screen that has closed."""
        if getattr(owner_of(callback), "closed", False):
            return
        callback(*args)

    def add_timer(self, delay_ms, function):
        entry = [self.clock() + delay_ms / 1000.0, next(self._order), function]
        heapq.heappush(self._timers, entry)
        return entry

    def cancel_timer(self, entry):
        entry[2] = None

    def add_reader(self, fd, function):
        self._readers[fd] = function

    def remove_reader(self, fd):
        self._readers.pop(fd, None)
        self._empty.pop(fd, None)

    def mark(self):
        """A point in the loop's order of events, after every earlier one."""
        return next(self._marks)

    def look_without_waiting(self):
        """Looks at every descriptor read: one empty now gets a mark from
        now, so that what is read there later counts as after everything
        done so far."""
        self._look(0)

    def empty_mark(self, fd):
        """The mark of the last look that found nothing to read on `fd`
        (0: none did): what is read there now came after it."""
        return self._empty.get(fd, 0)

    def quit(self, value=0):
        self.quit_value = value

    # Running it.
    def iterate(self, wait):
        """One round: what is due now, or the first thing within `wait` seconds."""
        if self._calls:
            function, args = self._calls.popleft()
            function(*args)
            return True
        while self._timers and self._timers[0][2] is None:
            heapq.heappop(self._timers)
        if self._timers:
            wait = max(0.0, min(wait, self._timers[0][0] - self.clock()))
        ready = self._select(wait)
        for fd in ready:
            function = self._readers.get(fd)
            if function is not None:
                function()
        ran = bool(ready)
        now = self.clock()
        while self._timers and (self._timers[0][2] is None or self._timers[0][0] <= now):
            _, _, function = heapq.heappop(self._timers)
            if function is not None:
                function()
                ran = True
        return ran

    def _select(self, wait):
        if not self._readers:
            if wait > 0:
                time.sleep(wait)
            return []
        # A look that does not wait comes first: a descriptor empty now gets
        # a mark from now, so that what comes during the wait counts as later.
        return self._look(0) or (self._look(wait) if wait > 0 else [])

    def _look(self, wait):
        try:
            ready = select.select(list(self._readers), [], [], wait)[0]
        except select.error as error:
            if error.args[0] == errno.EINTR:
                return []
            raise
        mark = self.mark()
        for fd in self._readers:
            if fd not in ready:
                self._empty[fd] = mark
        return ready

    def run_pending(self):
        """Runs everything that is ready now, without waiting."""
        while self.iterate(0):
            pass

    def run_until(self, condition, limit=60.0):
        """Runs the loop until condition() holds; the limit only guards a hang."""
        deadline = time.time() + limit
        while not condition():
            if time.time() > deadline:
                raise AssertionError("the host loop waited %.0f s for a condition that never came" % limit)
            self.iterate(0.05)

    def run(self, extra_fd=None, on_extra=None):
        """Runs until quit() is called (at once when it already was); returns its value."""
        if extra_fd is not None:
            self.add_reader(extra_fd, on_extra)
        try:
            while self.quit_value is None:
                self.iterate(0.5)
        finally:
            if extra_fd is not None:
                self.remove_reader(extra_fd)
        value, self.quit_value = self.quit_value, None
        return value

    def idle(self):
        return not self._calls and not self._readers and all(t[2] is None for t in self._timers)


loop = MainLoop()
