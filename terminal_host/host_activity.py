"""What the stand-in host does, for the person at the demo: a log line for
every command (its command line, exit status, time and output), every
screen opened and closed and every message box with its text; and one line
for the screen on what runs now (a download's share, rate and time left),
or how the last command ended."""
import collections
import re
import time

from Screens.MessageBox import MessageBox
from demo_texts import decimal, say
from standin import activity
from text_cells import unicode_text

KINDS = {MessageBox.TYPE_YESNO: "question", MessageBox.TYPE_INFO: "information",
         MessageBox.TYPE_WARNING: "warning", MessageBox.TYPE_ERROR: "error"}
# wget's line on the length the server announced, in any of its languages:
# "Length: 262400 (256K) [application/x-gzip]", in German "L\xe4nge: 842 [text/html]";
# "Length: unspecified [text/html]" has none.
WGET_LENGTH = re.compile(r"^[^\s:]+:\s+(\d+)\s+(?:\([^)\n]*\)\s+)?\[[^\]\n]*\]\s*$", re.M)
# The rate is that of the last few seconds, measured once they span at least a moment.
RATE_WINDOW = 3.0
RATE_MINIMUM_SPAN = 0.3
UNITS = [(1 << 20, u"MiB"), (1 << 10, u"KiB")]


def wget_length(output):
    """The length in bytes that wget's output announces, or None."""
    found = WGET_LENGTH.search(output)
    return int(found.group(1)) if found else None


def size_text(count):
    for unit, name in UNITS:
        if count >= unit:
            return u"%s %s" % (decimal(count / float(unit)), name)
    return u"%d B" % count


def duration_text(seconds):
    seconds = int(seconds + 0.999)
    if seconds < 60:
        return say(u"{seconds} s", seconds=seconds)
    return say(u"{minutes} min {seconds} s", minutes=seconds // 60, seconds=seconds % 60)


def _one_line(text):
    return str(text).replace("\n", "\\n")


def _what(command):
    return say(u"wget into {file}", file=unicode_text(command.output_file)) if command.output_file else \
        unicode_text(command.cmd)


class Progress(object):
    """How far a command writing a file has got: its bytes, the length wget
    announced, the rate over the last seconds."""

    def __init__(self, command):
        self.command = command
        self.samples = collections.deque()
        self.total = None
        self.pieces_read = 0  # of wget's output, looked through for the length

    def sample(self, now):
        received = self.command.bytes_written() or 0
        self.samples.append((now, received))
        while len(self.samples) > 2 and now - self.samples[1][0] >= RATE_WINDOW:
            self.samples.popleft()
        if self.total is None and len(self.command.output) > self.pieces_read:
            self.pieces_read = len(self.command.output)
            self.total = wget_length("".join(self.command.output))
        return received

    def rate(self):
        (start, first), (end, last) = self.samples[0], self.samples[-1]
        return (last - first) / (end - start) if end - start >= RATE_MINIMUM_SPAN else None

    def line(self, now):
        received = self.sample(now)
        rate = self.rate()
        rate_text = say(u", {rate}/s", rate=size_text(rate)) if rate is not None else u""
        if self.total is None:
            return say(u"{received} so far, length unknown{rate}: {what}", received=size_text(received),
                       rate=rate_text, what=_what(self.command))
        left = u""
        if rate:
            left = say(u", {left} left", left=duration_text(max(0, self.total - received) / rate))
        percent = 100 * received // self.total if self.total else 100
        return say(u"{percent}% of {total} ({received}){rate}{left}: {what}", percent=percent,
                   total=size_text(self.total), received=size_text(received), rate=rate_text, left=left,
                   what=_what(self.command))


class HostActivity(object):
    def __init__(self, log):
        self.log = log
        self.running = []
        self.progress = {}
        self.last = None
        activity.listeners.append(self.tell)

    def close(self):
        activity.listeners.remove(self.tell)

    def write(self, text):
        self.log.line("host", text)

    def tell(self, kind, details):
        getattr(self, "_" + kind.replace(" ", "_"))(**details)

    def _screen_opened(self, screen):
        if isinstance(screen, MessageBox):
            self.write("message box (%s) opened: %s" % (KINDS.get(screen.type, screen.type), _one_line(screen.text)))
        else:
            self.write("screen opened: %s" % type(screen).__name__)

    def _screen_closed(self, screen, value):
        self.write("screen closed: %s, with %r" % (type(screen).__name__, value))

    def _key_dropped(self, key, screen):
        shown = ("the message box %r" % str(screen.text).split("\n")[0] if isinstance(screen, MessageBox)
                 else type(screen).__name__)
        self.write("key %s dropped: it came before %s was on the screen" % (key, shown))

    def _command_started(self, command):
        self.running.append(command)
        if command.output_file:
            self.progress[command] = Progress(command)
        self.write("command started: %s" % command.cmd)

    def _command_ended(self, command, status):
        self._done(command, status)

    def _command_killed(self, command):
        self._done(command)

    def _done(self, command, status=None):
        """`status`: None when the command was stopped."""
        self.running.remove(command)
        self.progress.pop(command, None)
        # The size now: the plug-in may remove the file once it has read it.
        self.last = (command, status, command.bytes_written())
        self.write("command %s after %.2f s: %s" % ("ended with exit status %d" % status if status is not None
                                                    else "stopped", command.seconds(), command.cmd))
        for line in "".join(command.output).splitlines():
            if line.strip():
                self.write("  | %s" % line)

    def busy(self):
        return bool(self.running)

    def line(self):
        """What runs now (the command started last), or how the last one ended:
        the figures first, so that a narrow terminal cuts the command line."""
        now = time.time()
        if self.running:
            command = self.running[-1]
            if command in self.progress:
                return self.progress[command].line(now)
            return say(u"running {seconds} s: {what}", seconds=decimal(command.seconds()), what=_what(command))
        if self.last is None:
            return say(u"no command has run yet")
        command, status, received = self.last
        how = (u"stopped after {seconds} s{received}: {what}" if status is None
               else u"ended with exit status {status} after {seconds} s{received}: {what}")
        return say(how, status=status, seconds=decimal(command.seconds()),
                   received=u"" if received is None else say(u", {received}", received=size_text(received)),
                   what=_what(command))
