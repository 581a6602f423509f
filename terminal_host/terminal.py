"""The terminal the demo draws on: /dev/tty in cbreak mode, the alternate
screen, key sequences turned into key names, text in the terminal's own
encoding (UTF-8 where the terminal shows it, whatever the locale says),
cut to fit with an ellipsis, in colour where the terminal has it."""
import errno
import fcntl
import locale
import os
import re
import select
import struct
import termios
import time
import tty

from text_cells import ELLIPSES, encode, fit_spans

# Input bytes -> the stand-in host's key names, and the demo's own keys
# (home, end, quit), which no remote control has.
SEQUENCES = {
    "\x1b[A": "up", "\x1b[B": "down", "\x1b[C": "right", "\x1b[D": "left",
    "\x1bOA": "up", "\x1bOB": "down", "\x1bOC": "right", "\x1bOD": "left",
    "\x1b[5~": "pageUp", "\x1b[6~": "pageDown",
    "\x1b[H": "home", "\x1bOH": "home", "\x1b[1~": "home", "\x1b[7~": "home",
    "\x1b[F": "end", "\x1bOF": "end", "\x1b[4~": "end", "\x1b[8~": "end",
    "\x1b[21~": "quit", "q": "quit",
    "\r": "ok", "\n": "ok", "\x1b": "exit", "\x7f": "exit", "\x08": "exit",
    "r": "red", "g": "green", "y": "yellow", "b": "blue",
}
ESCAPE = "\x1b"
# How long the rest of an escape sequence may take to arrive before a lone
# Esc counts as a key of its own: long enough for a slow SSH link, short
# enough that Esc still feels immediate. Once a sequence has begun (Esc [,
# Esc O) its end is waited for longer.
ESCAPE_WAIT = 0.25
SEQUENCE_WAIT = 1.0
# How each style of a span is drawn: (with colours, without).
STYLES = {
    "": ("", ""),
    "bar": ("7", "7"),
    "chosen": ("7", "7"),
    "red": ("1;37;41", ""),
    "green": ("30;42", ""),
    "yellow": ("30;43", ""),
    "blue": ("1;37;44", ""),
}
# The terminal's answer to "where is the cursor?".
CURSOR_REPORT = re.compile(r"\x1b\[(\d+);(\d+)R")
REPORT_PATIENCE = 0.5
# The terminal is gone (closed, hung up).
GONE = (errno.EIO, errno.ENXIO, errno.EBADF)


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
        patience = ESCAPE_WAIT if self.pending == ESCAPE else SEQUENCE_WAIT
        return max(0.0, self.since + patience - (now if now is not None else time.time()))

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


def is_utf8(encoding):
    return encoding.lower().replace("-", "").replace("_", "") == "utf8"


def locale_encoding():
    """The character encoding the locale gives the terminal."""
    return locale.getpreferredencoding() or "ascii"


def shows_utf8(cursor_column):
    """Whether the terminal took the two bytes of one UTF-8 letter, written
    in column 1, as one letter: the cursor stands in column 2."""
    return cursor_column == 2


def open_tty():
    try:
        return os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError as error:
        why = os.strerror(error.errno)
        if error.errno == errno.ENXIO:
            why += ": this process has no controlling terminal (started by setsid, su -c, a service or cron?)"
        raise TerminalMissing("cannot open the terminal /dev/tty (%s). Run the demo in a terminal of your own "
                              "(with su, use su --pty)." % why)


def has_colours():
    """Colours unless the terminal is a dumb one or the user asked for none
    (NO_COLOR, as many tools honour it)."""
    return os.environ.get("TERM", "dumb") not in ("dumb", "") and "NO_COLOR" not in os.environ


class Terminal(object):
    def __init__(self):
        self.fd = open_tty()
        self.saved = termios.tcgetattr(self.fd)
        self.keys = KeyReader()
        self.encoding = locale_encoding()
        self.encoding_source = "the locale"
        self.colours = has_colours()
        self.gone = False
        self.early_keys = []
        self.drawn_size = None

    @property
    def unicode(self):
        """Whether the terminal shows what is not ASCII."""
        return is_utf8(self.encoding)

    def __enter__(self):
        tty.setcbreak(self.fd)
        self.write("\x1b[?1049h\x1b[?25l")
        if not self.unicode:
            self._ask_for_utf8()
        return self

    def __exit__(self, *exc):
        self.write("\x1b[0m\x1b[?25h\x1b[?1049l")
        try:
            termios.tcsetattr(self.fd, termios.TCSADRAIN, self.saved)
        except termios.error:
            pass  # the terminal has gone: nothing to restore

    def _ask_for_utf8(self):
        """A locale without UTF-8 (LANG=C) says nothing about the terminal,
        which usually shows UTF-8 all the same: one letter is written as
        UTF-8 and the terminal asked where the cursor went. Without an
        answer the locale's encoding stays."""
        self.write("\x1b[H" + u"\xe4".encode("utf-8") + "\x1b[6n")
        answer, deadline = "", time.time() + REPORT_PATIENCE
        while not CURSOR_REPORT.search(answer) and not self.gone:
            wait = deadline - time.time()
            if wait <= 0 or not select.select([self.fd], [], [], wait)[0]:
                break
            answer += self._read()
        found = CURSOR_REPORT.search(answer)
        if found and shows_utf8(int(found.group(2))):
            self.encoding_source = "the terminal's answer (the locale has %s)" % self.encoding
            self.encoding = "utf-8"
        # Keys typed meanwhile are kept.
        self.early_keys = self.keys.feed(CURSOR_REPORT.sub("", answer, count=1))
        self.write("\x1b[H\x1b[2J")

    def write(self, text):
        while text and not self.gone:
            try:
                text = text[os.write(self.fd, text):]
            except OSError as error:
                if error.errno not in GONE:
                    raise
                self.gone = True

    def _read(self):
        try:
            data = os.read(self.fd, 4096)
        except OSError as error:
            if error.errno not in GONE:
                raise
            data = ""
        if not data:
            self.gone = True
        return data

    def size(self):
        """(columns, rows); 80x24 where the terminal does not say."""
        try:
            rows, columns = struct.unpack("hhhh", fcntl.ioctl(self.fd, termios.TIOCGWINSZ, "\0" * 8))[:2]
        except IOError:
            rows = columns = 0
        return columns or 80, rows or 24

    def read_keys(self):
        return self.keys.feed(self._read())

    def take_early_keys(self):
        """The keys typed while the terminal was asked about UTF-8."""
        keys, self.early_keys = self.early_keys, []
        return keys

    def key_wait(self):
        return self.keys.wait()

    def expired_keys(self):
        return self.keys.expire()

    def _sgr(self, style):
        return STYLES[style][0 if self.colours else 1]

    def _row(self, spans, fill, columns):
        ellipsis = ELLIPSES[self.unicode]
        out = []
        for text, style in fit_spans(spans, fill, columns, ellipsis):
            out.append("\x1b[0;%sm" % self._sgr(style) + encode(text, self.encoding))
        return "".join(out) + "\x1b[0m"

    def draw(self, lines):
        """Redraws every cell of the screen; each line is (spans, fill): the
        spans (unicode text, style) and the style of the rest of the row. A
        changed size clears first, as the terminal may have moved its old
        contents around."""
        columns, rows = self.size()
        start = "\x1b[2J" if self.drawn_size != (columns, rows) else ""
        self.drawn_size = (columns, rows)
        lines = (list(lines) + [([], "")] * rows)[:rows]
        self.write(start + "".join("\x1b[%d;1H" % (number + 1) + self._row(spans, fill, columns)
                                   for number, (spans, fill) in enumerate(lines)))
