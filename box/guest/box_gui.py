"""The box's GUI service: the stand-in host with its plug-in menu, on the
emulated box. What the screen shows goes out on the control port as text
lines, one frame (a JSON line) at each change, drawn as the terminal demo
draws them; the remote control's keys come in on it, one key name a line.
Its exit status is the main loop's quit value (2: reboot the box), which
the start script acts on."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import host_activity  # noqa: E402
import screen_view  # noqa: E402
from standin import keys  # noqa: E402
from standin.mainloop import loop  # noqa: E402
from standin.plugins import plugin_menu  # noqa: E402
from standin.session import Session  # noqa: E402

PORT_NAME = "box.control"
COLUMNS, ROWS = 80, 24
KEY_NAMES = set(keys.KEYS)


def control_port():
    """The virtio console port that the emulator names box.control."""
    ports = "/sys/class/virtio-ports"
    for entry in sorted(os.listdir(ports)):
        with open(os.path.join(ports, entry, "name")) as f:
            if f.read().strip() == PORT_NAME:
                return os.path.join("/dev", entry)
    raise SystemExit("gui: no control port %s" % PORT_NAME)


def read_boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


class PluginBrowser(object):
    """The host's plug-in menu, shown when no plug-in screen is open: the
    entries by name, OK opens the selected one."""

    def __init__(self, session):
        self.session = session
        self.entries = plugin_menu()
        self.index = 0

    def press(self, key):
        if key in ("up", "down") and self.entries:
            self.index = (self.index + (1 if key == "down" else -1)) % len(self.entries)
        elif key == "ok" and self.entries:
            self.entries[self.index].fnc(session=self.session)

    def lines(self):
        rows = [u"%s %s" % (u">" if i == self.index else u" ", entry.name.decode("utf-8"))
                for i, entry in enumerate(self.entries)]
        return [u" Plugin browser", u""] + (rows or [u"  (no plug-ins)"])


class ConsoleLog(object):
    """The host's lines on the box's console, tagged as in the demo's log."""

    def line(self, tag, text):
        if isinstance(text, unicode):
            text = text.encode("utf-8")
        sys.stdout.write("[%s] %s\n" % (tag, text))
        sys.stdout.flush()


class Gui(object):
    def __init__(self, port):
        self.port = port
        self.pending = ""
        self.session = Session()
        self.browser = PluginBrowser(self.session)
        self.host = host_activity.HostActivity(ConsoleLog())
        self.boot_id = read_boot_id()
        self.shown = None

    def on_input(self):
        data = os.read(self.port, 4096)
        self.pending += data
        while "\n" in self.pending:
            key, self.pending = self.pending.split("\n", 1)
            self.press(key.strip())

    def press(self, key):
        if key not in KEY_NAMES:
            sys.stdout.write("gui: unknown key %r\n" % key)
        elif self.session.dialog_stack:
            self.session.press(key)
        else:
            self.browser.press(key)

    def frame(self):
        """The screen's rows as the terminal demo draws them: (spans, fill)."""
        heading = u"box %s" % os.environ.get("DRIVERMANAGER_BOX_MODEL", "")
        rows = screen_view.render(self.session, COLUMNS, ROWS, heading, self.host.line())
        if not self.session.dialog_stack:
            browser = [([(line, "")], "") for line in self.browser.lines()]
            rows = rows[:2] + browser + rows[2 + len(browser):]
        return rows

    def send_changes(self):
        """A frame: the rows with their styles, for a terminal, and their
        texts alone, for the tests."""
        rows = self.frame()
        if rows != self.shown:
            self.shown = rows
            lines = [u"".join(text for text, _ in spans) for spans, _ in rows]
            message = json.dumps({"boot_id": self.boot_id, "screen": lines, "rows": rows}) + "\n"
            os.write(self.port, message)

    def run(self):
        loop.add_reader(self.port, self.on_input)
        while loop.quit_value is None:
            self.send_changes()
            loop.iterate(0.1 if self.host.busy() else 0.5)
        self.host.close()
        return loop.quit_value


def main():
    port = os.open(control_port(), os.O_RDWR | os.O_NOCTTY)
    status = Gui(port).run()
    sys.stdout.write("gui: the main loop ended with %r\n" % status)
    return status if isinstance(status, int) else 1


if __name__ == "__main__":
    sys.exit(main())
