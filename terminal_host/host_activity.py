"""What the stand-in host does, for the person at the demo: a log line for
every command (its command line, exit status and time), every screen opened
and closed and every message box with its text; and one line for the
screen on what runs now, or how the last command ended."""
from Screens.MessageBox import MessageBox
from standin import activity
from terminal import unicode_text

KINDS = {MessageBox.TYPE_YESNO: "question", MessageBox.TYPE_INFO: "information",
         MessageBox.TYPE_WARNING: "warning", MessageBox.TYPE_ERROR: "error"}


def _one_line(text):
    return str(text).replace("\n", "\\n")


def _received(count, suffix):
    return "" if count is None else ", %d bytes%s" % (count, suffix)


def _what(command):
    return ("wget into %s" % command.output_file) if command.output_file else command.cmd


class HostActivity(object):
    def __init__(self, log):
        self.log = log
        self.running = []
        self.last = None
        activity.listeners.append(self.tell)

    def close(self):
        activity.listeners.remove(self.tell)

    def write(self, text):
        self.log.write("[host] %s\n" % text)

    def tell(self, kind, details):
        getattr(self, "_" + kind.replace(" ", "_"))(**details)

    def _screen_opened(self, screen):
        if isinstance(screen, MessageBox):
            self.write("message box (%s) opened: %s" % (KINDS.get(screen.type, screen.type), _one_line(screen.text)))
        else:
            self.write("screen opened: %s" % type(screen).__name__)

    def _screen_closed(self, screen, value):
        self.write("screen closed: %s, with %r" % (type(screen).__name__, value))

    def _command_started(self, command):
        self.running.append(command)
        self.write("command started: %s" % command.cmd)

    def _command_ended(self, command, status):
        self._done(command, "ended with exit status %d" % status)

    def _command_killed(self, command):
        self._done(command, "stopped")

    def _done(self, command, how):
        self.running.remove(command)
        # The size now: the plug-in may remove the file once it has read it.
        self.last = (command, how, command.bytes_written())
        self.write("command %s after %.2f s: %s" % (how, command.seconds(), command.cmd))

    def busy(self):
        return bool(self.running)

    def line(self):
        """What runs now (the command started last), or how the last one ended:
        the figures first, so that a narrow terminal cuts the command line."""
        if self.running:
            command = self.running[-1]
            received = _received(command.bytes_written(), " so far")
            return unicode_text("running %.1f s%s: %s" % (command.seconds(), received, _what(command)))
        if self.last is None:
            return u"no command has run yet"
        command, how, received = self.last
        return unicode_text("%s after %.1f s%s: %s" % (how, command.seconds(), _received(received, ""),
                                                       _what(command)))
