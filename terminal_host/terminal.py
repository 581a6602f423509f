"""The terminal the demo draws on: /dev/tty in cbreak mode, the alternate
screen, key sequences turned into the host's key names, text in the
terminal's own encoding, cut to fit with an ellipsis."""
import errno
import fcntl
import locale
import os
import struct
import termios
import time
import tty
import unicodedata

# Input bytes -> the stand-in host's key names.
SEQUENCES = {
    "\x1b[A": "up", "\x1b[B": "down", "\x1b[C": "right", "\x1b[D": "left",
    "\x1bOA": "up", "\x1bOB": "down", "\x1bOC": "right", "\x1bOD": "left",
    "\x1b[5~": "pageUp", "\x1b[6~": "pageDown",
    "\r": "ok", "\n": "ok", "\x1b": "exit", "\x7f": "exit", "\x08": "exit",
    "r": "red", "g": "green", "y": "yellow", "b": "blue",
}
ESCAPE = "\x1b"
# How long the rest of an escape sequence may take to arrive before the Esc
# counts as a key of its own (terminal libraries wait about as long).
ESCAPE_WAIT = 0.05
# The end of a text cut to fit: in a Unicode terminal, in any other.
ELLIPSES = {True: u"\u2026", False: u"..."}


class TerminalMissing(Exception):
    """The demo cannot reach a terminal; the message says why."""


def _sequence_end(data, at):
    """Where the escape sequence at `at` ends: an index past it, or None
    while it is still incomplete."""
    if at + 1 >= len(data):
        return None
    if data[at + 1] == "O":
        return at + 3 if at + 2 < len(data) else None
    if data[at + 1] != "[":
        return at + 1  # an Esc of its own, followed by another key
    end = at + 2
    while end < len(data) and not ("@" <= data[end] <= "~"):
        end += 1
    return end + 1 if end < len(data) else None


class KeyReader(object):
    """Turns input, as it arrives in pieces, into key names: a sequence split
    between two reads is put back together, and a lone Esc is told from the
    start of a sequence by the pause after it."""

    def __init__(self):
        self.pending = ""
        self.since = None

    def feed(self, data, now=None):
        self.pending += data
        self.since = now if now is not None else time.time()
        return self._parse(complete=False)

    def wait(self, now=None):
        """Seconds until what is pending counts as typed, or None."""
        if not self.pending:
            return None
        return max(0.0, self.since + ESCAPE_WAIT - (now if now is not None else time.time()))

    def expire(self, now=None):
        """The keys of a pending Esc once its pause is over."""
        if self.wait(now) != 0.0:
            return []
        return self._parse(complete=True)

    def _parse(self, complete):
        data, keys, at = self.pending, [], 0
        while at < len(data):
            if data[at] == ESCAPE:
                end = _sequence_end(data, at)
                if end is None and not complete:
                    break
                end = at + 1 if end is None else end
            else:
                end = at + 1
            key = SEQUENCES.get(data[at:end])
            if key is not None:
                keys.append(key)
            at = end
        self.pending = data[at:]
        return keys


def encoding():
    """The terminal's character encoding, as the locale gives it."""
    return locale.getpreferredencoding() or "ascii"


def unicode_text(value):
    """Any text of the host (bytes in UTF-8, or None) as unicode."""
    if value is None:
        return u""
    if isinstance(value, unicode):
        return value
    return str(value).decode("utf-8", "replace")


def cells(char):
    if unicodedata.combining(char):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def width(text):
    return sum(cells(c) for c in text)


def fit(text, columns, ellipsis=ELLIPSES[True]):
    """`text` cut to `columns` cells, ending in an ellipsis where it was cut,
    and padded with blanks to exactly that width."""
    if width(text) <= columns:
        return text + u" " * (columns - width(text))
    kept, used = [], width(ellipsis)
    for char in text:
        if used + cells(char) > columns:
            break
        kept.append(char)
        used += cells(char)
    return u"".join(kept) + ellipsis + u" " * (columns - used)


def open_tty():
    try:
        return os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError as error:
        why = os.strerror(error.errno)
        if error.errno == errno.ENXIO:
            why += ": this process has no controlling terminal (started by setsid, su -c, a service or cron?)"
        raise TerminalMissing("cannot open the terminal /dev/tty (%s). Run the demo in a terminal of your own "
                              "(with su, use su --pty)." % why)


class Terminal(object):
    def __init__(self):
        self.fd = open_tty()
        self.saved = termios.tcgetattr(self.fd)
        self.keys = KeyReader()
        self.encoding = encoding()
        self.unicode = "utf" in self.encoding.lower().replace("-", "")

    def __enter__(self):
        tty.setcbreak(self.fd)
        self.write("\x1b[?1049h\x1b[?25l")
        return self

    def __exit__(self, *exc):
        self.write("\x1b[0m\x1b[?25h\x1b[?1049l")
        termios.tcsetattr(self.fd, termios.TCSADRAIN, self.saved)

    def write(self, text):
        while text:
            text = text[os.write(self.fd, text):]

    def size(self):
        rows, columns = struct.unpack("hhhh", fcntl.ioctl(self.fd, termios.TIOCGWINSZ, "\0" * 8))[:2]
        # Drawn no smaller than this: a tinier terminal wraps the lines.
        return max(columns or 80, 20), max(rows or 24, 8)

    def read_keys(self):
        return self.keys.feed(os.read(self.fd, 4096))

    def key_wait(self):
        return self.keys.wait()

    def expired_keys(self):
        return self.keys.expire()

    def draw(self, lines):
        """Redraws the whole screen; each line is (unicode text, reverse video)."""
        width, _ = self.size()
        ellipsis = ELLIPSES[self.unicode]
        # One column short of the edge, so that the last line never scrolls.
        rows = [("\x1b[7m" if reverse else "") + fit(text, width - 1, ellipsis).encode(self.encoding, "replace") +
                "\x1b[0m" for text, reverse in lines]
        self.write("\x1b[H" + "\r\n".join(rows) + "\x1b[J")
