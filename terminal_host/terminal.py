"""The terminal the demo draws on, through curses on the terminal's terminfo
entry: /dev/tty in cbreak mode, the alternate screen, colours where the
terminal has them, at each update only what changed sent; the terminal's
own key sequences turned into key names; text in the terminal's own
encoding (UTF-8 where the terminal shows it, whatever the locale says),
cut to fit with an ellipsis."""
import ctypes
import curses
import errno
import fcntl
import locale
import os
import re
import select
import struct
import termios
import threading
import time
import tty

from text_cells import ELLIPSES, encode, fit_spans

# Input bytes -> the stand-in host's key names, and the demo's own keys
# (home, end, quit, repaint), which no remote control has: what terminals
# of the ANSI kind send, whatever their terminfo entry says. PgUp and PgDn
# are the remote's left and right, which page a list on every screen.
SEQUENCES = {
    "\x1b[A": "up", "\x1b[B": "down", "\x1b[C": "right", "\x1b[D": "left",
    "\x1bOA": "up", "\x1bOB": "down", "\x1bOC": "right", "\x1bOD": "left",
    "\x1b[5~": "left", "\x1b[6~": "right",
    "\x1b[H": "home", "\x1bOH": "home", "\x1b[1~": "home", "\x1b[7~": "home",
    "\x1b[F": "end", "\x1bOF": "end", "\x1b[4~": "end", "\x1b[8~": "end",
    "\x1b[21~": "quit", "q": "quit",
    "\r": "ok", "\n": "ok", "\x1b": "exit", "\x7f": "exit", "\x08": "exit",
    "r": "red", "g": "green", "y": "yellow", "b": "blue", "\x0c": "repaint",
}
# The terminal's own sequences, by terminfo capability; in keypad mode it
# sends these.
KEY_CAPABILITIES = {"kcuu1": "up", "kcud1": "down", "kcub1": "left", "kcuf1": "right", "kpp": "left",
                    "knp": "right", "khome": "home", "kend": "end", "kf10": "quit", "kbs": "exit"}
ESCAPE = "\x1b"
# How long the rest of an escape sequence may take to arrive before a lone
# Esc counts as a key of its own: long enough for a slow SSH link, short
# enough that Esc still feels immediate. Once a sequence has begun (Esc [,
# Esc O) its end is waited for longer.
ESCAPE_WAIT = 0.25
SEQUENCE_WAIT = 1.0
# The colours of the colour keys' styles: (foreground, background, more).
COLOURS = {
    "red": (curses.COLOR_WHITE, curses.COLOR_RED, curses.A_BOLD),
    "green": (curses.COLOR_BLACK, curses.COLOR_GREEN, 0),
    "yellow": (curses.COLOR_BLACK, curses.COLOR_YELLOW, 0),
    "blue": (curses.COLOR_WHITE, curses.COLOR_BLUE, curses.A_BOLD),
}
# Styles drawn in reverse video, with colours or without.
REVERSED = ("bar", "chosen")
# The locale curses takes for a terminal that shows UTF-8 where the
# user's locale says otherwise.
UTF8_LOCALE = "C.UTF-8"
# The terminal's answer to "where is the cursor?".
CURSOR_REPORT = re.compile(r"\x1b\[(\d+);(\d+)R")
REPORT_PATIENCE = 0.5
# The terminal is gone (closed, hung up).
GONE = (errno.EIO, errno.ENXIO, errno.EBADF)


class TerminalMissing(Exception):
    """The demo cannot reach a terminal it can draw on; the message says why."""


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

    def __init__(self, sequences=SEQUENCES):
        self.sequences = sequences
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
            key = self.sequences.get(data[at:end])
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
    """The terminal, with its terminfo entry loaded: its descriptor."""
    try:
        fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
    except OSError as error:
        why = os.strerror(error.errno)
        if error.errno == errno.ENXIO:
            why += ": this process has no controlling terminal (started by setsid, su -c, a service or cron?)"
        raise TerminalMissing("cannot open the terminal /dev/tty (%s). Run the demo in a terminal of your own "
                              "(with su, use su --pty)." % why)
    term = os.environ.get("TERM", "")
    try:
        curses.setupterm(None, fd)
    except curses.error:
        os.close(fd)
        raise TerminalMissing("terminfo has no entry for the terminal type TERM=%s; set TERM to your terminal's "
                              "type (e.g. xterm-256color)" % term)
    if not curses.tigetstr("cup"):
        os.close(fd)
        raise TerminalMissing("the terminal type TERM=%s cannot place the cursor, which the demo needs; set TERM to "
                              "your terminal's type (e.g. xterm-256color)" % term)
    return fd


def terminal_sequences():
    """The key table for this terminal: its own sequences (terminfo) before
    those of the ANSI kind."""
    table = dict(SEQUENCES)
    for capability, key in KEY_CAPABILITIES.items():
        sequence = curses.tigetstr(capability)
        if sequence:
            table[sequence] = key
    return table


def _start_curses(fd):
    """curses on the terminal `fd`. Python's curses starts on C's stdout
    as it is at that moment (it has no newterm): for that call it is a
    stream on the terminal, so that descriptor 1 stays what it was, the
    log's, which the plug-in's tools inherit."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fdopen.restype = ctypes.c_void_p
    libc.fdopen.argtypes = [ctypes.c_int, ctypes.c_char_p]
    stream = libc.fdopen(os.dup(fd), "w")
    if not stream:
        raise OSError(ctypes.get_errno(), "cannot open a stream on the terminal")
    stdout = ctypes.c_void_p.in_dll(libc, "stdout")
    saved, stdout.value = stdout.value, stream
    try:
        return curses.initscr()
    finally:
        stdout.value = saved


def _set_ctype(name):
    """Takes the locale `name` for characters (curses' too); False if there is none."""
    try:
        locale.setlocale(locale.LC_CTYPE, name)
    except locale.Error:
        return False
    return True


class Terminal(object):
    """The terminal drawn through curses. Within `with`: the alternate
    screen in cbreak mode, the cursor hidden, keypad mode (the terminal
    sends the key sequences its terminfo entry names); afterwards the
    terminal as it was, or with `keep_screen` the screen as it is for the
    next program to draw on."""

    def __init__(self):
        self.fd = open_tty()
        self.keys = KeyReader(terminal_sequences())
        # The user's locale, where it is there, for curses' letters too.
        _set_ctype("")
        self.encoding = locale.nl_langinfo(locale.CODESET) or "ascii"
        self.encoding_source = "the locale"
        self.colours = False
        self.gone = False
        self.keep_screen = False
        self.screen = None
        self.styles = {}
        # What is on the screen and at which size; a thread may draw too.
        self.lines = None
        self.drawn_size = None
        self.lock = threading.RLock()

    @property
    def unicode(self):
        """Whether the terminal shows what is not ASCII."""
        return is_utf8(self.encoding)

    def __enter__(self):
        # Asked before curses starts: curses takes the locale's letters then.
        if not self.unicode:
            self._ask_for_utf8()
        self.screen = _start_curses(self.fd)
        curses.noecho()
        curses.cbreak()
        self.screen.keypad(True)
        self.screen.leaveok(True)
        # The keys are the demo's to read: pending ones hold back no update.
        curses.typeahead(-1)
        try:
            curses.curs_set(0)
        except curses.error:
            pass  # a terminal that cannot hide its cursor shows it
        self.colours = curses.has_colors() and "NO_COLOR" not in os.environ
        self.styles = self._styles()
        return self

    def __exit__(self, *exc):
        try:
            if self.keep_screen:
                curses.reset_shell_mode()
            else:
                curses.endwin()
        except curses.error:
            if self._reachable():
                raise
            # The terminal has gone: nothing to restore.

    def _styles(self):
        """The curses attributes of each style of a span: the colour keys'
        colours where the terminal has them (NO_COLOR: none, as many tools
        honour it), bars and choices in reverse video."""
        styles = dict.fromkeys([""] + list(COLOURS), curses.A_NORMAL)
        styles.update(dict.fromkeys(REVERSED, curses.A_REVERSE))
        if not self.colours:
            return styles
        curses.start_color()
        # The rest in the terminal's own colours, a light background or a dark one.
        curses.use_default_colors()
        for number, (style, (foreground, background, more)) in enumerate(sorted(COLOURS.items()), 1):
            curses.init_pair(number, foreground, background)
            styles[style] = curses.color_pair(number) | more
        return styles

    def _ask_for_utf8(self):
        """A locale without UTF-8 (LANG=C) says nothing about the terminal,
        which usually shows UTF-8 all the same: one letter is written as
        UTF-8 on the alternate screen and the terminal asked where the
        cursor went (its terminfo's u7). Without an answer, or without a
        UTF-8 locale for curses, the locale's encoding stays."""
        query = curses.tigetstr("u7")
        if not query:
            return
        saved = termios.tcgetattr(self.fd)
        tty.setcbreak(self.fd)
        try:
            self._write((curses.tigetstr("smcup") or "") + curses.tparm(curses.tigetstr("cup"), 0, 0) +
                        u"\xe4".encode("utf-8") + query)
            answer, deadline = "", time.time() + REPORT_PATIENCE
            while not CURSOR_REPORT.search(answer) and not self.gone:
                wait = deadline - time.time()
                if wait <= 0 or not select.select([self.fd], [], [], wait)[0]:
                    break
                # Keys typed meanwhile are lost: no screen was shown yet that they could be meant for.
                answer += self._read()
        finally:
            termios.tcsetattr(self.fd, termios.TCSADRAIN, saved)
        found = CURSOR_REPORT.search(answer)
        if found and shows_utf8(int(found.group(2))) and _set_ctype(UTF8_LOCALE):
            self.encoding_source = "the terminal's answer (the locale has %s)" % self.encoding
            self.encoding = "utf-8"

    def _write(self, data):
        while data and not self.gone:
            try:
                data = data[os.write(self.fd, data):]
            except OSError as error:
                if error.errno not in GONE:
                    raise
                self.gone = True

    def _reachable(self):
        """Whether the terminal is still there (not closed, not hung up)."""
        try:
            os.write(self.fd, "")
        except OSError as error:
            if error.errno not in GONE:
                raise
            self.gone = True
        return not self.gone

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

    def key_wait(self):
        return self.keys.wait()

    def expired_keys(self):
        return self.keys.expire()

    def repaint(self):
        """Every cell is sent again at the next draw (Ctrl-L)."""
        with self.lock:
            self.screen.clearok(True)
            self.lines = None

    def draw(self, lines):
        """Shows `lines`, each (spans, fill): the spans (unicode text, style)
        and the style of the rest of the row. curses sends only what changed
        since the last draw; a changed size clears first, as the terminal
        may have moved its old contents around."""
        with self.lock:
            columns, rows = self.size()
            if (columns, rows) != self.drawn_size:
                curses.resizeterm(rows, columns)
                self.screen.clearok(True)
                self.drawn_size = (columns, rows)
            elif lines == self.lines:
                return
            self.lines = lines
            for row, (spans, fill) in enumerate((list(lines) + [([], "")] * rows)[:rows]):
                self._put_row(row, fit_spans(spans, fill, columns, ELLIPSES[self.unicode]), row == rows - 1)
            try:
                self.screen.refresh()
            except curses.error:
                if self._reachable():
                    raise

    def draw_line(self, row, line):
        """Shows `line` instead of the row `row` of what is on the screen."""
        with self.lock:
            if self.lines is not None and row < len(self.lines):
                self.draw(self.lines[:row] + [line] + self.lines[row + 1:])

    def _put_row(self, row, spans, last_row):
        self.screen.move(row, 0)
        for number, (text, style) in enumerate(spans):
            attribute = self.styles[style]
            if last_row and number == len(spans) - 1:
                # curses refuses to move the cursor past the bottom right cell: its letter is inserted there.
                self.screen.addstr(encode(text[:-1], self.encoding), attribute)
                self.screen.insstr(encode(text[-1:], self.encoding), attribute)
            else:
                self.screen.addstr(encode(text, self.encoding), attribute)
