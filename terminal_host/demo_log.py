"""The demo's log: one line for each thing that happened, with the time and
whose line it is: [demo] the demo itself, [host] the stand-in host,
[plug-in] what the plug-in prints (explained where a line says little),
[output] what the plug-in's tools write (tar's list of what it unpacked,
the reasons of a refused package), [shown] the texts the user saw.

The tools write to standard output and error, which the log takes through
a pipe: a thread writes what comes while the GUI waits for a tool, and
every line of the GUI first takes what the pipe holds, so the order stays
that in which things happened."""
import errno
import fcntl
import os
import select
import threading
import time

# The plug-in's lines that need a word of explanation.
EXPLANATIONS = {
    "oops": "the yellow key on the download screen: a second press within 500 ms switches the archive folder",
    "remove oops :-)": "the second yellow press: the download screen switches between the normal and the beta "
                       "folder and fetches its index",
    'self["title"] was not found in skin': "the screen has no title element; it works without one",
}
POLL = 0.2


def stamp():
    now = time.time()
    return time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % (int(now * 1000) % 1000)


class _Lines(object):
    """Text that arrives in pieces, given back a whole line at a time."""

    def __init__(self):
        self.partial = ""

    def add(self, data):
        lines = (self.partial + data).split("\n")
        self.partial = lines.pop()
        return lines

    def rest(self):
        rest, self.partial = self.partial, ""
        return [rest] if rest else []


class Log(object):
    def __init__(self, path):
        self.file = open(path, "a")
        self.lock = threading.RLock()
        self.pipe = None
        self.output = _Lines()
        self.printed = _Lines()
        self.watchers = []
        self.saved = None
        self.thread = None
        self.stopping = threading.Event()

    def line(self, tag, text):
        with self.lock:
            self._drain()
            self._write(tag, text)

    def _write(self, tag, text):
        if isinstance(text, unicode):
            text = text.encode("utf-8")
        self.file.write("%s [%s] %s\n" % (stamp(), tag, text))
        self.file.flush()
        for watcher in self.watchers:
            watcher(tag, text)

    # What the plug-in prints (sys.stdout and sys.stderr of the GUI).
    softspace = 0

    def write(self, data):
        with self.lock:
            for line in self.printed.add(data):
                explanation = EXPLANATIONS.get(line)
                self.line("plug-in", line + ("   (%s)" % explanation if explanation else ""))

    def flush(self):
        pass

    # What the tools write to the descriptors 1 and 2.
    def take_output(self):
        """Sends standard output and error into the log from now on."""
        reading, writing = os.pipe()
        fcntl.fcntl(reading, fcntl.F_SETFD, fcntl.FD_CLOEXEC)
        fcntl.fcntl(reading, fcntl.F_SETFL, fcntl.fcntl(reading, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.saved = (os.dup(1), os.dup(2))
        for fd in (1, 2):
            os.dup2(writing, fd)
        os.close(writing)
        self.pipe = reading
        self.thread = threading.Thread(target=self._pump)
        self.thread.daemon = True
        self.thread.start()

    def give_output_back(self):
        """Standard output and error as they were; what is left is logged."""
        if self.pipe is None:
            return
        for fd, saved in zip((1, 2), self.saved):
            os.dup2(saved, fd)
            os.close(saved)
        self.stopping.set()
        self.thread.join()
        with self.lock:
            self._drain()
            for line in self.output.rest():
                self._write("output", line)
            os.close(self.pipe)
            self.pipe = None

    def _pump(self):
        while not self.stopping.is_set():
            try:
                ready = select.select([self.pipe], [], [], POLL)[0]
            except select.error as error:
                # A signal for the GUI (a hang-up, Ctrl-C) may land in this thread.
                if error.args[0] != errno.EINTR:
                    raise
                continue
            with self.lock:
                if ready and not self._drain():
                    return

    def _drain(self):
        """Logs the whole lines the pipe holds; False at its end."""
        if self.pipe is None:
            return True
        while True:
            try:
                data = os.read(self.pipe, 65536)
            except OSError as error:
                if error.errno in (errno.EAGAIN, errno.EINTR):
                    return True
                raise
            if not data:
                return False
            for line in self.output.add(data):
                self._write("output", line)

    def close(self):
        self.give_output_back()
        with self.lock:
            for line in self.printed.rest():
                self._write("plug-in", line)
        self.file.close()
