"""The terminal the demo draws on: /dev/tty in cbreak mode, the alternate
screen, key sequences turned into the host's key names."""
import fcntl
import os
import struct
import termios
import tty

# Input bytes -> the stand-in host's key names.
SEQUENCES = {
    "\x1b[A": "up", "\x1b[B": "down", "\x1b[C": "right", "\x1b[D": "left",
    "\x1bOA": "up", "\x1bOB": "down", "\x1bOC": "right", "\x1bOD": "left",
    "\x1b[5~": "pageUp", "\x1b[6~": "pageDown",
    "\r": "ok", "\n": "ok", "\x1b": "exit", "\x7f": "exit", "\x08": "exit",
    "r": "red", "g": "green", "y": "yellow", "b": "blue",
}


def parse_keys(data):
    """The key names in a chunk of input; unknown bytes are skipped."""
    keys, at = [], 0
    while at < len(data):
        for length in (3, 4, 2, 1):
            key = SEQUENCES.get(data[at:at + length])
            if key is not None and not (length == 1 and data[at] == "\x1b" and data[at + 1:at + 2] in ("[", "O")):
                keys.append(key)
                at += length
                break
        else:
            # An escape sequence we do not know: skip to its final byte.
            if data[at] == "\x1b" and data[at + 1:at + 2] in ("[", "O"):
                at += 2
                while at < len(data) and not ("@" <= data[at] <= "~"):
                    at += 1
            at += 1
    return keys


class Terminal(object):
    def __init__(self):
        self.fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
        self.saved = termios.tcgetattr(self.fd)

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
        return max(columns, 20) or 80, max(rows, 8) or 24

    def read_keys(self):
        return parse_keys(os.read(self.fd, 256))

    def draw(self, lines):
        """Redraws the whole screen; each line is (text, reverse video)."""
        width, _ = self.size()
        # One column short of the edge, so that the last line never scrolls.
        rows = [("\x1b[7m" if reverse else "") + text[:width - 1].ljust(width - 1) + "\x1b[0m"
                for text, reverse in lines]
        self.write("\x1b[H" + "\r\n".join(rows) + "\x1b[J")
