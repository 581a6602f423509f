"""The terminal demo end to end, in a real terminal (tmux): the old date,
the download list, an install and the restart with the new date on the
same screen, the beta switch, an install from the USB stick, the box as
the browser's whole world (also from a clone under /tmp), the log, the
help line and key labels of each screen, and the exit; in German, also
where the locale is C or only the locale says so, at the smallest size;
bursts of keys, keys that come while an install holds the host, a
sequence split by a slow link, Home and End, paging, resizing, Ctrl-L and
small terminals, a start without a terminal or on one that cannot draw
it, bad options, Ctrl-C (also during an install, and a next run on the
kept box), a hang-up, and a slow download that shows its progress with
only what changed sent; the terminals end with the suite. DemoCommandTest runs
tools/demo.sh itself (the CTest `demo_command`): it builds in the tree
under test, so it runs once, on this machine's build."""
import ctypes
import curses
import errno
import glob
import imp
import itertools
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "terminal_host"), os.path.join(ROOT, "standin_host")]
import catalogue  # noqa: E402
import demo_fixtures  # noqa: E402
import demo_texts  # noqa: E402
import screen_view  # noqa: E402
from Components.Sources.List import List  # noqa: E402
from Screens.MessageBox import MessageBox  # noqa: E402
from Screens.Screen import Screen  # noqa: E402
from host_activity import Progress, wget_length  # noqa: E402
from standin.session import Session  # noqa: E402
from terminal import ESCAPE_WAIT, KeyReader  # noqa: E402
from text_cells import encode  # noqa: E402

# The module's interpreter runs the GUI (on a cross build an emulated one); the machine's the rest.
PYTHON = os.environ.get("DRIVERMANAGER_TEST_PYTHON", "/usr/bin/python2.7")
HOST_PYTHON = "/usr/bin/python2.7"
WORK_DIR = os.environ["DRIVERMANAGER_WORK_DIR"]
PACKAGES = os.environ["DRIVERMANAGER_DEMO_PACKAGES_DIR"]
# The tree under test, which tools/demo.sh builds in (DemoCommandTest only).
BUILD_DIR = os.environ.get("DRIVERMANAGER_BUILD_DIR", "")
PATIENCE = 60.0
STICK_PACKAGE = "vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz"
UNSAFE_PACKAGE = "vuplus-dvb-modules-vusolo2-3.14.28-20150306.tar.gz"
EXTRA = "/lib/modules/3.14.28-1.8/extra/"
GERMAN = os.path.join(ROOT, "plugin", "po", "de.po")
# Every line of the log: its time, whose line it is.
LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d\d\d \[(demo|host|plug-in|output|shown)\] ")
# The log's line on an install: the package, how it ended.
INSTALL_LINE = re.compile(u"\\[demo\\] install of (\\S+) into \\S+ took [0-9.]+ s: (.*)")
# A package of the demo's archive is about this big; at this rate its download takes seconds.
SLOW_RATE = 60000
SERVERS = itertools.count()
DROPPED_ENTER = (u"[host] key ok dropped: it came before the message box 'Drivers successfully installed !' "
                 u"was on the screen")
# A change of the attributes in tmux's capture of the screen (SGR).
SGR = re.compile(u"\x1b\\[([0-9;]*)m")
SGR_ATTRIBUTES = {1: "bold", 2: "dim", 4: "underline", 5: "blink", 7: "reverse"}
# Codes that end attributes: 22 ends bold and dim, 24 underline, ...
SGR_ENDS = {22: ("bold", "dim"), 24: ("underline",), 25: ("blink",), 27: ("reverse",)}


# A test's terminal running sleep: the pid of what runs in it, the test's folder.
TERMINAL_OF_A_TEST = """
import os, subprocess, sys, time
import test_terminal
test = test_terminal.DemoCase("start")
test.setUp()
test.start(command=["sleep", "600"])
pane = subprocess.check_output(test.tmux + ["display-message", "-p", "#{pane_pid}"]).strip()
sys.stdout.write("%s %s\\n" % (pane, test.work))
sys.stdout.flush()
time.sleep(600)
"""


def end_with_parent():
    # PR_SET_PDEATHSIG: the parent's end, however it comes, ends the server, which hangs up its terminals.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)


def ancestors(pid):
    """The processes that `pid` descends from, its parent first."""
    found = []
    while pid > 1:
        with open("/proc/%d/stat" % pid) as f:
            pid = int(f.read().rsplit(")", 1)[1].split()[1])
        found.append(pid)
    return found


def write_script(path, text):
    """An executable shell script: a stand-in for a tool."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + textwrap.dedent(text))
    os.chmod(path, 0o755)


def open_for_writing(fifo):
    """A descriptor for writing into `fifo` once a reader has it open, else None."""
    try:
        return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        if error.errno != errno.ENXIO:
            raise
        return None


def set_attributes(attributes, codes):
    """Changes the set `attributes` as the SGR codes "1;37;41" do."""
    for code in [int(c) for c in codes.split(";") if c] or [0]:
        if code == 0:
            attributes.clear()
        elif code in SGR_ATTRIBUTES:
            attributes.add(SGR_ATTRIBUTES[code])
        elif code in SGR_ENDS:
            attributes.difference_update(SGR_ENDS[code])
        elif 30 <= code <= 49:
            kind = "fg" if code < 40 else "bg"
            attributes.difference_update([a for a in attributes if a.startswith(kind)])
            if code % 10 != 9:
                attributes.add("%s%d" % (kind, code % 10))


class KeyReaderTest(unittest.TestCase):
    def test_sequences_split_between_reads_are_put_back_together(self):
        reader = KeyReader()
        burst = "\x1b[B" * 100
        keys = []
        for start in range(0, len(burst), 7):
            keys += reader.feed(burst[start:start + 7], now=0.0)
        self.assertEqual(["down"] * 100, keys)
        self.assertEqual("", reader.pending)

    def test_a_lone_esc_is_told_from_a_sequence_by_the_pause_after_it(self):
        reader = KeyReader()
        self.assertEqual([], reader.feed("\x1b", now=10.0))
        self.assertEqual([], reader.expire(now=10.01))
        self.assertEqual(["up"], reader.feed("[A", now=10.02))
        self.assertEqual([], reader.feed("\x1b", now=20.0))
        self.assertEqual(ESCAPE_WAIT, round(reader.wait(now=20.0), 3))
        self.assertEqual([], reader.expire(now=20.08))   # a slow link: the rest may still come
        self.assertEqual(["down"], reader.feed("[B", now=20.09))
        self.assertEqual([], reader.feed("\x1b", now=30.0))
        self.assertEqual(["exit"], reader.expire(now=30.0 + ESCAPE_WAIT))
        self.assertEqual((None, []), (reader.wait(), reader.expire()))
        # Once a sequence has begun, its end is waited for longer than a lone Esc.
        self.assertEqual([], reader.feed("\x1b[", now=40.0))
        self.assertEqual([], reader.expire(now=40.0 + ESCAPE_WAIT + 0.1))
        self.assertEqual(["right"], reader.feed("6~", now=40.5))

    def test_keys_and_sequences_in_one_read(self):
        cases = [("\x1b[5~\x1b[6~\r\x7fy", ["left", "right", "ok", "exit", "yellow"]),
                 ("\x1b[H\x1bOF\x1b[1~\x1b[4~q\x1b[21~", ["home", "end", "home", "end", "quit", "quit"]),
                 ("\x1bOA\x1b[1;5A\x1bx", ["up", "exit"]),   # an unknown sequence is skipped; Esc then x
                 ("\x1b\x1b[B", ["exit", "down"]), ("\x0c", ["repaint"])]
        for data, keys in cases:
            self.assertEqual(keys, KeyReader().feed(data, now=0.0), repr(data))


class TextsTest(unittest.TestCase):
    def test_wget_tells_the_length_in_its_own_words_in_any_language(self):
        cases = [("Length: 262508 (256K) [application/gzip]\nSaving to: 'x'\n", 262508),
                 ("HTTP-Anforderung gesendet ... 200 OK\nL\xc3\xa4nge: 842 [text/html]\n", 842),
                 ("Length: unspecified [text/html]\n", None),
                 ("--2026-12-24 21:07:20--  http://127.0.0.1:8008/a 200 [x]\n", None),
                 ("", None)]
        for output, length in cases:
            self.assertEqual(length, wget_length(output), repr(output))

    def test_progress_of_a_download_whose_length_is_unknown_shows_bytes_and_rate(self):
        class Download(object):
            output_file, output, written = "/tmp/a.tar.gz", ["Length: unspecified [text/html]\n"], 0

            def bytes_written(self):
                return self.written

        download = Download()
        progress = Progress(download)
        for now, written in [(0.0, 0), (1.0, 51200), (2.0, 102400)]:
            download.written = written
            line = progress.line(now)
        self.assertEqual(u"100.0 KiB so far, length unknown, 50.0 KiB/s: wget into /tmp/a.tar.gz", line)
        download.output = ["Length: 204800 (200K) [application/gzip]\n"]
        progress = Progress(download)
        for now, written in [(0.0, 0), (2.0, 102400)]:
            download.written = written
            line = progress.line(now)
        self.assertEqual(u"50% of 200.0 KiB (100.0 KiB), 50.0 KiB/s, 2 s left: wget into /tmp/a.tar.gz", line)

    def test_a_terminal_without_the_letters_gets_them_spelt(self):
        self.assertEqual("Ger\xe4t schlie\xdfen", encode(u"Ger\xe4t schlie\xdfen", "latin-1"))
        self.assertEqual("Geraet schliessen ... Oe, e, ?", encode(u"Ger\xe4t schlie\xdfen \u2026 \xd6, \xe9, \u2699",
                                                              "ascii"))
        self.assertEqual("^v move  <> PgUp PgDn page", encode(u"\u2191\u2193 move  \u2190\u2192 PgUp PgDn page", "ascii"))

    def test_the_demo_speaks_every_language_of_the_plug_in_with_the_same_fields(self):
        catalogues = sorted(os.path.splitext(name)[0] for name in os.listdir(os.path.join(ROOT, "plugin", "po"))
                            if name.endswith(".po"))
        self.assertEqual(["en"] + catalogues, demo_texts.LANGUAGES)
        fields = re.compile(r"\{(\w+)\}")
        for language, table in demo_texts.TRANSLATIONS.items():
            for text, translation in table.items():
                self.assertEqual(sorted(fields.findall(text)), sorted(fields.findall(translation)), translation)

    def test_the_reasons_the_browser_refuses_a_file(self):
        cases = [("vuplus-dvb-modules-vusolo2-3.14.28-20150305.tgz", "the name does not end in .tar.gz"),
                 ("vuplus-dvb-modules-vuduo2-3.14.28-20150305.tar.gz",
                  "the name is not that of a package for this box (vuplus-dvb-modules-vusolo2...)"),
                 ("vuplus-dvb-modules-vusolo2-3.9.6-20150305.tar.gz",
                  "the name does not carry the box's kernel version 3.14.28")]
        for name, reason in cases:
            self.assertEqual(reason, demo_fixtures.why_refused(name, "solo2"))


class LanguageTest(unittest.TestCase):
    def test_the_demo_speaks_the_language_the_plug_in_speaks(self):
        # The plug-in's own translation function, with its compiled catalogues.
        plugin = imp.load_source("plugin_package", os.path.join(os.environ["DRIVERMANAGER_PACKAGE_DIR"], "__init__.py"))
        cases = [({"LANG": "de_DE.UTF-8"}, "de"), ({"LANGUAGE": "de"}, "de"), ({"LANGUAGE": "fr:de"}, "de"),
                 ({"LANGUAGE": "en:de"}, "de"), ({"LANGUAGE": "C:de"}, "en"), ({"LANGUAGE": "C.UTF-8:de"}, "de"),
                 ({"LC_ALL": "C", "LANG": "de_DE.UTF-8"}, "en"), ({"LC_MESSAGES": "de_AT", "LANG": "en_GB.UTF-8"}, "de"),
                 ({"LANG": "german"}, "de"), ({"LANG": "C.UTF-8"}, "en"), ({"LANG": "POSIX"}, "en"), ({}, "en")]
        saved = dict((name, os.environ.get(name)) for name in demo_texts.LANGUAGE_VARIABLES)
        self.addCleanup(set_variables, saved)
        spoken = []
        for case, _ in cases:
            set_variables(dict((name, case.get(name)) for name in demo_texts.LANGUAGE_VARIABLES))
            spoken.append((case, "de" if plugin._("Exit") == "Beenden" else "en", demo_texts.language_of(os.environ)))
        # (the settings, the plug-in's language, the demo's)
        self.assertEqual([(case, language, language) for case, language in cases], spoken)


def set_variables(values):
    """Sets each variable to its value, or unsets it for None."""
    for name, value in values.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


class SmallestSizeTest(unittest.TestCase):
    def test_every_message_box_of_the_plug_in_is_whole_at_the_smallest_size_in_each_language(self):
        # Every text of the catalogue stands for a message box; one that ends in a line break gets a path
        # after it, the longest of the demo's box.
        longest = max(["/media/usb/" + demo_fixtures.package_name(device, demo_fixtures.KERNEL, stamp)
                       for device, _ in demo_fixtures.MODELS.values()
                       for stamp in [demo_fixtures.STICK_STAMP, demo_fixtures.UNSAFE_STAMP]] +
                      ["/tmp/" + demo_fixtures.package_name(device, demo_fixtures.KERNEL, stamp)
                       for device, _ in demo_fixtures.MODELS.values()
                       for stamp in demo_fixtures.NORMAL_STAMPS + demo_fixtures.BETA_STAMPS], key=len)
        texts = [text for text, (translation, _) in catalogue.messages(GERMAN).items() for text in (text, translation)]
        # Every box that is not whole, with what it shows: all of them, not the first alone.
        cut = [shown for text in texts for kind in (MessageBox.TYPE_YESNO, MessageBox.TYPE_ERROR)
               for shown in [box_at_smallest_size(text + (longest if text.endswith("\n") else ""), kind)]
               if shown is not None]
        self.assertEqual([], cut)


class ListEdgeTest(unittest.TestCase):
    def test_a_list_longer_than_the_window_tells_at_its_edges_how_many_entries_are_out_of_view(self):
        session = Session()
        screen = session.open(Screen)
        screen["menu"] = List([(str(n), "entry %d" % n, "what entry %d is" % n, None, None) for n in range(6)])

        def edges():
            lines = [u"".join(t for t, _ in spans) for spans, _ in screen_view.render(session, *screen_view.MINIMUM_SIZE
                                                                                      + (u"", u""))]
            return [(line.split()[0], line.split()[-1]) for line in lines if re.search(u"[\u2191\u2193]\\d$", line)]

        # The first three show, the third without its second line: three are below.
        self.assertEqual([(u"entry", u"\u21933")], edges())
        screen["menu"].setIndex(5)
        # The last three show, the fourth by its second line alone: three are above.
        self.assertEqual([(u"what", u"\u21913")], edges())


def box_at_smallest_size(text, kind):
    """None if a message box of `text` is whole at the smallest size, else what it shows."""
    session = Session()
    session.open(MessageBox, text, kind).setTitle("Orvane Treiber-Manager")
    columns, rows = screen_view.MINIMUM_SIZE
    lines = [u"".join(t for t, _ in spans) for spans, _ in screen_view.render(session, columns, rows, u"", u"")]
    whole = not screen_view.too_small(session, columns, rows) and box_text(lines) == without_blanks(text.decode("utf-8"))
    return None if whole else (text, lines)


def without_blanks(text):
    return u"".join(text.split())


def box_text(lines):
    """The text of the message box the lines show, without its blanks (a
    line may break anywhere in a path); None without the answers."""
    inside = [line.strip()[2:-2] for line in lines if line.strip().startswith(u"| ")]
    return without_blanks(u"".join(inside[:-1])) if inside and u"> " in inside[-1] else None


class OptionsTest(unittest.TestCase):
    def demo(self, *options):
        process = subprocess.Popen([HOST_PYTHON, os.path.join(ROOT, "terminal_host", "demo.py"), "--packages", PACKAGES]
                                   + list(options), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        return process.returncode, out + err

    def test_help_lists_the_options_of_the_user_only(self):
        status, shown = self.demo("--help")
        self.assertEqual(0, status)
        options = sorted(set(re.findall(r"(?<![\w-])--[a-z-]+", shown)))
        self.assertEqual(["--help", "--keep-box", "--lang", "--model", "--throttle"], options)

    def test_bad_options_are_refused_before_anything_runs(self):
        cases = [(["--throttle", "-5"], "argument --throttle: '-5' is no whole number of bytes a second above 0"),
                 (["--throttle", "0"], "argument --throttle: '0' is no whole number of bytes a second above 0"),
                 (["--throttle", "fast"], "argument --throttle: 'fast' is no whole number of bytes a second above 0"),
                 (["--lang", "fr"], "argument --lang: invalid choice: 'fr' (choose from 'en', 'de')"),
                 (["--model", "duo3"], "argument --model: invalid choice: 'duo3'")]
        for options, message in cases:
            status, shown = self.demo(*options)
            self.assertEqual((2, True), (status, message in shown), shown)


    def test_a_terminal_type_that_cannot_draw_the_demo_is_refused_before_anything_runs(self):
        cases = [("dumb", "demo: the terminal type TERM=dumb cannot place the cursor, which the demo needs; set TERM "
                          "to your terminal's type (e.g. xterm-256color)"),
                 ("no-such-terminal", "demo: terminfo has no entry for the terminal type TERM=no-such-terminal; "
                                      "set TERM to your terminal's type (e.g. xterm-256color)")]
        for term, message in cases:
            pid, fd = pty.fork()
            if pid == 0:
                os.environ["TERM"] = term
                os.execv(HOST_PYTHON, [HOST_PYTHON, os.path.join(ROOT, "terminal_host", "demo.py"), "--packages",
                                       PACKAGES, "--check"])
            shown = ""
            while True:
                try:
                    data = os.read(fd, 4096)
                except OSError:  # the terminal's other end is closed
                    data = ""
                if not data:
                    break
                shown += data
            os.close(fd)
            self.assertEqual((1, message), (os.waitpid(pid, 0)[1] >> 8, shown.strip()), term)


class DemoCase(unittest.TestCase):
    def setUp(self):
        try:
            os.makedirs(WORK_DIR)
        except OSError:
            if not os.path.isdir(WORK_DIR):  # made by a suite running beside this one
                raise
        self.work = tempfile.mkdtemp(prefix="demo-", dir=WORK_DIR)
        # A server of its own for each test: one just told to end may still be going. Its commands never
        # start one (-N): the server is this process's child, see start_server.
        self.name = "drivermanager-test-%d-%d" % (os.getpid(), next(SERVERS))
        self.tmux = ["tmux", "-u", "-N", "-L", self.name]
        self.server = None

    def tearDown(self):
        # A demo still running (a test that failed) is ended first: it removes its own box.
        try:
            if self.server_runs():
                with open(os.devnull, "w") as quiet:
                    running = subprocess.call(self.tmux + ["has-session"], stderr=quiet) == 0
                if running and u"demo exited" not in self.screen():
                    self.keys("C-c")
                    self.wait_until(lambda shown: u"demo exited" in shown, "the demo's end")
        finally:
            if self.server_runs():
                self.stop_server()
            shutil.rmtree(self.work)

    def server_runs(self):
        return self.server is not None and self.server.poll() is None

    def start_server(self):
        """The terminals' server, as a child of this process, not a daemon:
        when the suite is stopped (ctest's timeout, a stop on failure, which
        end the test's processes and theirs), it and all that runs in its
        terminals end with it; so they do when this process ends in any
        other way."""
        with open(os.devnull, "r+") as nothing:
            self.server = subprocess.Popen(["tmux", "-u", "-L", self.name, "-f", "/dev/null", "-D"], stdin=nothing,
                                           stdout=nothing, stderr=nothing, preexec_fn=end_with_parent)
            self.wait_until(lambda answered: answered, "the terminals' server",
                            lambda: subprocess.call(self.tmux + ["list-sessions"], stdout=nothing, stderr=nothing) == 0)

    def stop_server(self):
        """Ends the server: its terminals hang up."""
        subprocess.call(self.tmux + ["kill-server"])
        self.server.wait()

    def start(self, columns=80, rows=24, options=(), before="", root=ROOT, command=None, record=False):
        """The demo in a new terminal of columns x rows; afterwards the shell
        shows its exit status and whether the terminal is canonical again.
        With `record`, what the demo writes to the terminal is kept for
        `recorded`."""
        if command is None:
            command = [HOST_PYTHON, os.path.join(root, "terminal_host", "demo.py"), "--packages", PACKAGES,
                       "--work-dir", self.work, "--python", PYTHON] + list(options)
        line = ("LANG=C.UTF-8 %s%s; echo demo exited $?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon;"
                " sleep 600" % (before, " ".join("'%s'" % part for part in command)))
        if not self.server_runs():
            self.start_server()
        if record:
            # From the first byte on: the terminal's command waits until the recording runs.
            line = "%s wait-for recording; %s" % (" ".join(self.tmux), line)
        # Started in the checkout: a sandbox binds it back when it lies under /tmp, with what it holds
        # (the packages, the working folder), also for a demo of another checkout.
        subprocess.check_call(self.tmux + ["new-session", "-d", "-c", ROOT, "-x", str(columns),
                                           "-y", str(rows), line])
        if record:
            subprocess.check_call(self.tmux + ["pipe-pane", "-o", "cat >> '%s'" % self.recording()])
            subprocess.check_call(self.tmux + ["wait-for", "-S", "recording"])

    def terminfo_string(self, capability):
        """A capability of the terminal type of the terminal the demo runs in."""
        term = subprocess.check_output(self.tmux + ["show-options", "-gv", "default-terminal"]).strip()
        curses.setupterm(term, sys.stderr.fileno())
        return curses.tigetstr(capability)

    def recording(self):
        return os.path.join(self.work, "terminal-output")

    def recorded(self, until):
        """What the demo wrote to the terminal, once it holds `until`."""
        def read():
            with open(self.recording()) as f:
                return f.read()
        return self.wait_until(lambda output: until in output, "%r in the terminal's output" % until, read)

    def screen(self, escapes=False):
        # Lines wrapped by the terminal joined again, without the blanks that pad them.
        shown = subprocess.check_output(self.tmux + ["capture-pane", "-p", "-J"] + (["-e"] if escapes else []))
        return u"\n".join(line.rstrip() for line in shown.decode("utf-8").splitlines()) + u"\n"

    def cells(self):
        """The screen as lines of (letter, attributes) cells: the attributes
        the terminal draws each letter with (bold, reverse, fg1, bg2, ...)."""
        lines, attributes = [], set()
        for line in self.screen(escapes=True).splitlines():
            cells, at = [], 0
            for found in itertools.chain(SGR.finditer(line), [None]):
                end = found.start() if found else len(line)
                cells += [(letter, frozenset(attributes)) for letter in line[at:end]]
                if found:
                    set_attributes(attributes, found.group(1))
                    at = found.end()
            lines.append(cells)
        return lines

    def attributes_of(self, text):
        """The attributes of the first letter of `text` where the screen shows it."""
        for cells in self.cells():
            letters = u"".join(letter for letter, _ in cells)
            if text in letters:
                return cells[letters.index(text)][1]
        self.fail("not shown: %r" % text)

    def wait_until(self, condition, what, look=None):
        deadline = time.time() + PATIENCE
        while True:
            shown = (look or self.screen)()
            if condition(shown):
                return shown
            if time.time() > deadline:
                self.fail("never shown: %s\n--- screen\n%s" % (what, shown))
            time.sleep(0.1)

    def wait_for(self, *texts):
        return self.wait_until(lambda shown: all(text in shown for text in texts), repr(texts))

    def wait_for_help(self, help_line):
        """Waits until the screen's last line is `help_line`."""
        return self.wait_until(lambda shown: shown.splitlines()[-1].strip() == help_line, repr(help_line))

    def keys(self, *keys):
        # One command: the keys arrive together, as quick presses do (y y within 500 ms).
        subprocess.check_call(self.tmux + ["send-keys"] + list(keys))

    def log(self):
        logs = glob.glob(os.path.join(self.work, "box-*.log"))
        self.assertEqual(1, len(logs), logs)
        with open(logs[0]) as f:
            return logs[0], f.read().decode("utf-8")


class SessionTest(DemoCase):
    def test_a_session_on_the_simulated_box(self):
        # Wide enough for the heading's whole log path and every help item.
        self.start(columns=120, record=True)
        shown = self.wait_for(u"Current drivers: 1.6.2014", u"> \u2699 Install drivers from a local device",
                              u"  \u21e9 Download and install drivers from Vu+ website")
        path, _ = self.log()
        self.assertIn(u"log: " + os.path.relpath(path, ROOT), shown.splitlines()[0])
        # The main screen's green key, labelled OK, closes it like red, yellow and Esc.
        self.wait_for_help(u"Enter open  Esc r g y close  \u2191\u2193 move  \u2190\u2192 PgUp PgDn page  "
                           u"Home End first/last  q quit")

        # The archive's packages for this box, newest first; one installed, then the restart.
        self.keys("Down", "Enter")
        shown = self.wait_for(u"\u25aa Driver : 06.02.2014", u"ended with exit status 0 after")
        order = [shown.index(t) for t in (u"10.01.2015 ver. 2", u"Driver : 10.01.2015\n", u"Driver : 06.02.2014")]
        self.assertEqual(sorted(order), order)
        self.assertNotIn(u"01.01.2016", shown)
        self.wait_for_help(u"Enter g download  Esc r back  y y beta folder  \u2191\u2193 move  "
                           u"\u2190\u2192 PgUp PgDn page  Home End first/last  q quit")
        self.keys("Enter")
        shown = self.wait_for(u"Are you sure you want to install", u"20150110_2.tar.gz")
        self.assertNotIn(u"[r]", shown, "no label of a key that does nothing on the question")
        self.wait_for_help(u"Enter answer  Esc answer no  \u2191\u2193 \u2190\u2192 PgUp PgDn choose  q quit")
        self.keys("Enter")
        self.wait_for(u"Reboot now ?")
        self.keys("Enter")
        self.wait_for(u"Current drivers: 10.1.2015")

        # The hidden switch to the beta folder, and the help line says how back.
        self.keys("Down", "Enter")
        self.wait_for(u"Driver : 06.02.2014")
        self.keys("y", "y")
        shown = self.wait_for(u"Driver : 24.12.2015 ver. b1", u"y y normal folder")
        self.assertNotIn(u"06.02.2014", shown)
        self.keys("Escape")
        self.wait_for(u"Current drivers: 10.1.2015")

        # The browser: the box's root holds the box's folders and nothing of the machine.
        self.keys("Up", "Enter")
        self.wait_for(u"Select a drivers to install", u"> <Parent directory>", u"usb/")
        self.wait_for_help(u"Enter open or take  Esc r back  g take  \u2191\u2193 move  \u2190\u2192 PgUp PgDn page  "
                           u"Home End first/last  q quit")
        self.keys("Enter")
        shown = self.wait_for(u"> media/")
        self.assertEqual([u"lib/", u"> media/", u"proc/", u"tmp/"],
                         [line.strip() for line in shown.splitlines()[4:8]])
        self.keys("Enter")
        self.wait_for(u"> <Parent directory>", u"usb/")
        # From the USB stick: refused names say so, the package is taken; the title line names the folder.
        self.keys("Down", "Enter")
        shown = self.wait_for(u"notes.txt")
        self.assertTrue(shown.splitlines()[2].endswith(u" /media/usb/"), shown)
        self.keys("Down", "Down")
        self.wait_for(u"> notes.txt")
        self.keys("g")
        self.wait_for(u"\n no valid drivers\n")
        self.keys("Down", "Down")
        self.wait_for(u"\n %s\n" % STICK_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"/media/usb/" + STICK_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"Reboot now ?")
        self.keys("Down", "Enter")
        # The report is not refreshed until the screen opens again.
        self.wait_for(u"Current drivers: 10.1.2015")

        # A package named right that the plug-in refuses to install; End, then one up.
        self.keys("Up", "Enter")
        self.wait_for(u"> <Parent directory>", u"usb/")
        self.keys("Down", "Enter")
        self.wait_for(u"notes.txt")
        self.keys("End")
        self.wait_for(u"> vuplus-dvb-modules-vusolo2-3.9.6-20150305.tar.gz")
        self.keys("Up")
        self.wait_for(u"\n %s\n" % UNSAFE_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"/media/usb/" + UNSAFE_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"Installation of drivers failed !!!")
        self.wait_for_help(u"Enter Esc close  q quit")
        self.keys("Enter")
        self.wait_for(u"Current drivers: 10.1.2015")

        self.keys("Escape")
        self.wait_for(u"demo exited 0", u"DriverManager demo ended. The log: " + path)
        # The shell's screen came back once, at the end: the restart kept the demo's.
        self.assertEqual(1, self.recorded(until="demo exited").count(self.terminfo_string("rmcup")))
        _, log = self.log()
        for line in log.splitlines():
            self.assertRegexpMatches(line, LOG_LINE)
        self.assertRegexpMatches(log, u" \\[demo\\] installed into the box: .*orvanepanel-drivermanager 1\\.0\\+git")
        for line in [                     u"[host] screen opened: DriverManagerDownload",
                     u"[host] command ended with exit status 0 after ",
                     u"[host]   | Length: ",  # wget's own words
                     u"[host] message box (question) opened: Are you sure you want to install\\nfollowing drivers:\\n"
                     u"/media/usb/" + STICK_PACKAGE,
                     u"[host] screen closed: MessageBox, with True",
                     u"[demo] install of /tmp/vuplus-dvb-modules-vusolo2-3.14.28-20150110_2.tar.gz into %s took "
                     % EXTRA,
                     u"[demo] install of /media/usb/%s into %s took " % (STICK_PACKAGE, EXTRA),
                     u"[demo] the box has restarted: the GUI starts anew",
                     u"[output] dvb-bcm7356.ko\n",  # tar's list of what it unpacked
                     u"[plug-in] oops   (the yellow key on the download screen: a second press within 500 ms",
                     u"[plug-in] remove oops :-)   (the second yellow press",
                     u"[demo] the browser refused /media/usb/notes.txt: the name does not end in .tar.gz; "
                     u"its status line says: no valid drivers",
                     u"[shown] title: Orvane DriverManager; status line: Current drivers: 10.1.2015; "
                     u"key labels: [r] Exit   [g] OK",
                     u"[demo] the plug-in was closed\n"]:
            self.assertIn(u" " + line, log)
        installs = re.findall(INSTALL_LINE, log)
        self.assertEqual([u"installed"] * 2, [result for _, result in installs[:2]])
        self.assertEqual(u"/media/usb/" + UNSAFE_PACKAGE, installs[2][0])
        self.assertRegexpMatches(installs[2][1], u"^failed, refused: \\S")

    def test_in_german_where_the_locale_is_c_from_a_clone_under_tmp(self):
        # Only the demo's own parts: the plug-in comes from the packages of this build.
        clone = tempfile.mkdtemp(prefix="drivermanager-clone-", dir="/tmp")
        self.addCleanup(shutil.rmtree, clone)
        for folder in ("terminal_host", "standin_host", "tools"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(clone, folder),
                            ignore=shutil.ignore_patterns("*.pyc"))
        # Wide enough for every help item, not for the log's path: outside the clone, in a deep folder.
        outer, self.work = self.work, os.path.join(self.work, "a-folder-deep-enough-that-the-heading-cannot-show-it")
        os.mkdir(self.work)
        self.addCleanup(shutil.rmtree, outer)
        self.start(columns=140, options=("--lang", "de"), before="LANG=C ", root=clone)
        shown = self.wait_for(u"Aktuelle Treiber: 1.6.2014", u"Treiber von einem lokalen Ger\xe4t installieren",
                              u" DriverManager-Vorf\xfchrung  Protokoll: ", u"Box solo2, Kernel 3.14.28-1.8",
                              u"\n noch kein Befehl gelaufen\n")
        # Where the path does not fit, its start gives way, not the box, the kernel or the log's name.
        path, _ = self.log()
        heading = shown.splitlines()[0]
        self.assertTrue(heading.endswith(u"  Box solo2, Kernel 3.14.28-1.8"), heading)
        self.assertIn(u"/" + os.path.basename(path) + u"  Box", heading)
        self.wait_for_help(u"Enter \xf6ffnen  Esc r g y schlie\xdfen  \u2191\u2193 bewegen  "
                           u"\u2190\u2192 Bild\u2191 Bild\u2193 bl\xe4ttern  Pos1 Ende Anfang/Ende  q beenden")
        english = [u"log:", u"box ", u"kernel", u"no command", u"open", u"close", u"move", u"page", u"quit",
                   u"first", u"Home"]
        self.assertEqual([], [text for text in english if text in shown])

        # The browser's box ends at its fixed paths: its /tmp shows nothing of the clone.
        self.keys("Up", "Enter")
        self.wait_for(u"> <\xdcbergeordneter Ordner>", u"usb/")
        self.keys("Enter")
        self.wait_for(u"> media/")
        self.keys("Down", "Down", "Enter")
        shown = self.wait_until(lambda shown: shown.splitlines()[2].endswith(u" /tmp/"), "the box's /tmp")
        self.assertEqual([u"> <\xdcbergeordneter Ordner>"], [line.strip() for line in shown.splitlines()[4:-5]
                                                              if line.strip()])
        self.assertNotIn(os.path.basename(clone), shown)

        # The stand-in host's own answers.
        self.keys("Escape", "Up", "Enter")
        self.wait_for(u"> <\xdcbergeordneter Ordner>", u"usb/")
        self.keys("Down", "Enter")
        self.wait_for(u"notes.txt")
        self.keys("Down", "Down", "Down", "Down", "Enter")
        shown = self.wait_for(u"/media/usb/" + STICK_PACKAGE, u"> Ja       Nein")
        self.assertNotIn(u"yes", shown)
        self.keys("Escape")
        self.wait_for(u"Aktuelle Treiber: 1.6.2014")
        self.keys("F10")
        # The terminal's own screen again, where the locale's ASCII is all there is.
        self.wait_for(u"DriverManager-Vorfuehrung beendet. Protokoll: ", u"demo exited 0")
        _, log = self.log()
        self.assertIn(u", UTF-8 by the terminal's answer (the locale has ANSI_X3.4-1968), ", log)


    def test_in_the_locales_language_at_the_smallest_size_each_question_is_whole(self):
        # The language as the user has set it, no --lang: the demo speaks the plug-in's.
        self.start(*screen_view.MINIMUM_SIZE, before="LANGUAGE=de ")
        shown = self.wait_for(u"Aktuelle Treiber: 1.6.2014", u"q beenden")
        self.assertTrue(shown.startswith(u" DriverManager-Vorf\xfchrung  Protokoll: "), shown)
        self.keys("Enter")
        self.wait_for(u"> <\xdcbergeordneter Ordner>", u"usb/")
        self.keys("Down", "Enter")
        self.wait_for(u"notes.txt")
        self.keys(*["Down"] * 4)
        self.wait_for(u"> vuplus-dvb-modules-vusolo2-3")
        self.keys("Enter")
        german = catalogue.messages(GERMAN)
        questions = [german["Are you sure you want to install\nfollowing drivers:\n"][0] + "/media/usb/" + STICK_PACKAGE,
                     german["Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?"][0]]
        for question in questions:
            self.wait_until(lambda shown: box_text(shown.splitlines()) == without_blanks(question.decode("utf-8")),
                            "the whole question: %s" % question)
            self.assertIn(u"> Ja", self.screen())
            self.keys("Enter" if question is questions[0] else "Down")
        self.wait_for(u"Ja     > Nein")
        self.keys("Enter")
        self.wait_until(lambda shown: u"> Nein" not in shown, "the question answered")
        _, log = self.log()
        self.assertIn(u", language de, ", log)
        self.assertEqual([u"installed"], [result for _, result in re.findall(INSTALL_LINE, log)])


class KeysAndTerminalsTest(DemoCase):
    def test_a_burst_of_keys_a_slow_link_and_home_and_end_stay_on_the_screen_they_started_on(self):
        self.start()
        self.wait_for(u"Current drivers: 1.6.2014")
        self.keys("Down", "Enter")
        self.wait_for(u"> \u25aa Driver : 10.01.2015 ver. 2", u"[g] Download")
        # An arrow key whose bytes a slow link delivers 100 ms apart is still an arrow key.
        subprocess.check_call(self.tmux + ["send-keys", "-H", "1b"])
        time.sleep(0.1)
        subprocess.check_call(self.tmux + ["send-keys", "-H", "5b", "42"])
        self.wait_for(u"> \u25aa Driver : 10.01.2015\n", u"[g] Download")
        self.keys("End")
        self.wait_for(u"> \u25aa Driver : 06.02.2014")
        self.keys("Home")
        self.wait_for(u"> \u25aa Driver : 10.01.2015 ver. 2")
        # OK after the burst takes the last package: only if no key of it left the screen.
        self.keys(*(["Down"] * 300 + ["Enter"]))
        self.wait_for(u"Are you sure you want to install", u"20140206.tar.gz")
        _, log = self.log()
        self.assertEqual(1, log.count(u"screen closed: DriverManagerDownload"), log)

    def held_tar(self):
        """A tar that waits while the FIFO it names is there, so that the
        install holds the host as long as the test likes: the demo's PATH
        to put first, and the FIFO."""
        tools, hold = os.path.join(self.work, "tools"), os.path.join(self.work, "hold")
        os.mkdir(tools)
        write_script(os.path.join(tools, "tar"), """\
            [ -p '%s' ] && read _ < '%s'
            PATH=${PATH#*:} exec tar "$@"
            """ % (hold, hold))
        return "PATH=%s:$PATH " % tools, hold

    def test_keys_pressed_while_an_install_holds_the_host_answer_no_question_not_yet_seen(self):
        path, hold = self.held_tar()
        # Wide enough for the whole line on the install.
        self.start(columns=160, before=path)
        self.wait_for(u"Current drivers: 1.6.2014")
        os.mkfifo(hold)
        self.open_install_question()
        self.keys("Enter")
        shown = self.wait_for(u"installing for ", u" s, no key counts meanwhile: /media/usb/" +
                              STICK_PACKAGE + u" into " + EXTRA)
        self.assertNotIn(u"Are you sure", shown)
        # Enter while the install runs, then the install ends: the key came before the next question was shown.
        self.keys("Enter")
        release = self.wait_until(lambda fd: fd is not None, "tar waiting", lambda: open_for_writing(hold))
        os.write(release, "\n")
        os.close(release)
        os.remove(hold)
        self.wait_until(lambda log: log.count(DROPPED_ENTER) == 1, "the key dropped", lambda: self.log()[1])
        self.wait_for(u"Reboot now ?", u"> yes")
        self.keys("Down", "Enter")
        self.wait_for(u"Current drivers: 1.6.2014")
        # Enter twice at the install question: the second came before the reboot question was shown.
        self.open_install_question()
        self.keys("Enter", "Enter")
        self.wait_until(lambda log: log.count(DROPPED_ENTER) == 2, "the second key dropped", lambda: self.log()[1])
        self.wait_for(u"Reboot now ?", u"> yes")
        self.keys("Down", "Enter")
        self.wait_for(u"Current drivers: 1.6.2014")
        _, log = self.log()
        self.assertNotIn(u"the box has restarted", log)
        self.assertEqual([u"installed"] * 2, [result for _, result in re.findall(INSTALL_LINE, log)])

    def test_an_install_cut_short_is_told_and_the_next_run_starts_on_the_box_kept(self):
        path, hold = self.held_tar()
        self.start(options=["--keep-box"], before=path)
        self.wait_for(u"Current drivers: 1.6.2014")
        os.mkfifo(hold)
        self.open_install_question()
        self.keys("Enter")
        self.wait_for(u"installing for ")
        # Ctrl-C once tar waits, so that it reaches tar too (the terminal's foreground) and cuts the install.
        waiting = self.wait_until(lambda fd: fd is not None, "tar waiting", lambda: open_for_writing(hold))
        self.keys("C-c")
        self.wait_for(u"demo exited 130")
        os.close(waiting)
        _, log = self.log()
        self.assertRegexpMatches(log, u"\\[demo\\] install of /media/usb/%s into %s took [0-9.]+ s: interrupted by "
                                      u"Ctrl-C; the plug-in says: failed[^;]*; %s now holds dvb-bcm7356\\.ko "
                                      u"\\(1\\.6\\.2014\\)\n" % (STICK_PACKAGE, EXTRA, EXTRA))
        os.remove(hold)
        self.stop_server()
        self.start(options=["--keep-box"])
        self.wait_for(u"Current drivers: 1.6.2014")
        self.keys("q")
        self.wait_for(u"demo exited 0")
        _, log = self.log()
        self.assertEqual(2, log.count(u"[demo] DriverManager demo on "), "both runs in the kept box's log")
        self.assertIn(u"[demo] the box an earlier run kept: %s holds dvb-bcm7356.ko (1.6.2014)\n" % EXTRA, log)

    def open_install_question(self):
        """From the main screen, the question whether to install the stick's package."""
        self.keys("Enter")
        self.wait_for(u"> <Parent directory>", u"usb/")
        self.keys("Down", "Enter")
        self.wait_for(u"notes.txt")
        self.keys(*["Down"] * 4)
        self.wait_for(u"\n %s\n" % STICK_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"Are you sure you want to install", u"> yes")

    def test_small_terminals_keep_the_selection_and_the_answers_and_draw_dialogs_opaque(self):
        self.start(*screen_view.MINIMUM_SIZE)
        self.wait_for(u"> \u2699 Install drivers from a local")
        self.keys("Down")
        shown = self.wait_for(u"> \u21e9 Download and install drivers")
        self.assertIn(u"\u2026", shown.splitlines()[0], "a heading cut to the width ends in an ellipsis")
        self.keys("Enter")
        self.wait_for(u"> \u25aa Driver : 10.01.2015 ver. 2")
        self.keys("Down", "Down")
        self.wait_for(u"> \u25aa Driver : 06.02.2014")
        self.keys("Enter")
        shown = self.wait_for(u"Are you sure you want to install", u"> yes", u" no ")
        self.assertDialogOpaque(shown)
        self.assertIn("reverse", self.attributes_of(u"> yes"), "the chosen answer in reverse video")
        # The question is whole, path and all; a column less and it is not shown at all, nor does a key answer it.
        self.assertEqual(without_blanks(u"Are you sure you want to install following drivers: /tmp/vuplus-dvb-modules-"
                                        u"vusolo2-3.14.28-20140206.tar.gz"), box_text(shown.splitlines()))
        subprocess.check_call(self.tmux + ["resize-window", "-x", "39", "-y", "14"])
        self.wait_for(u"The terminal has", u"39x14", u"40x14.")
        self.keys("Enter")
        self.wait_until(lambda log: u"[host] key ok dropped: it came before the message box 'Are you sure you want to "
                                    u"install'" in log, "the key dropped", lambda: self.log()[1])
        subprocess.check_call(self.tmux + ["resize-window", "-x", "40", "-y", "14"])
        self.wait_for(u"Are you sure you want to install", u"> yes", u" no ")
        self.keys("Down")
        self.wait_for(u"  yes     > no")
        self.assertIn("reverse", self.attributes_of(u"> no"))
        subprocess.check_call(self.tmux + ["resize-window", "-x", "60", "-y", "15"])
        shown = self.wait_until(lambda shown: len(shown.splitlines()[0]) > 40, "the wider terminal")
        self.assertDialogOpaque(self.wait_for(u"  yes     > no", u"Are you sure you want to install"))
        self.keys("Enter")
        self.wait_for(u"> \u21e9 Download and install drivers")
        # PgDn pages by the six entries the browser shows here, and its status line follows.
        self.keys("Up", "Enter")
        self.wait_for(u"> <Parent directory>", u"usb/")
        self.keys("Down", "Enter")
        self.wait_for(u"notes.txt")
        self.keys("PageDown")
        self.wait_for(u"> vuplus-dvb-modules-vusolo2-3.14.28-20150306.tar.gz",
                      u"\n vuplus-dvb-modules-vusolo2-3.14.28-20150306.tar.gz\n")

    def assertDialogOpaque(self, shown):
        lines = shown.splitlines()
        top = [i for i, line in enumerate(lines) if line.strip().startswith(u"+-")]
        self.assertEqual(2, len(top), shown)
        for line in lines[top[0]:top[1] + 1]:
            self.assertRegexpMatches(line.strip(), u"^[+|].*[+|]$", shown)
        for row in (top[0] - 1, top[1] + 1):
            if 2 <= row < len(lines) - 1:
                self.assertEqual(u"", lines[row].strip(), "the row beside the dialog is blank\n" + shown)

    def test_resizing_leaves_no_stale_cell_and_a_too_small_terminal_gets_a_note(self):
        self.start()
        self.wait_for(u"Current drivers: 1.6.2014", u"q quit")
        # Every cell with its colours and attributes: the colour keys in theirs, the bars in reverse video.
        before = self.cells()
        for text, attribute in [(u"[r]", "bg1"), (u"[g]", "bg2"), (u" Enter open", "reverse"),
                                (u"> \u2699 Install drivers", "reverse")]:
            self.assertIn(attribute, self.attributes_of(text), text)
        self.assertEqual(frozenset(), self.attributes_of(u" Current drivers"))
        subprocess.check_call(self.tmux + ["resize-window", "-x", "40", "-y", "14"])
        self.wait_until(lambda shown: shown.splitlines()[0].endswith(u"\u2026") and len(shown.splitlines()) == 14,
                        "the narrow screen")
        subprocess.check_call(self.tmux + ["resize-window", "-x", "20", "-y", "6"])
        self.wait_for(u"The terminal has", u"20x6", u"40x14.")
        # No key counts while the note is shown: Enter would open the browser.
        self.keys("Enter")
        self.wait_until(lambda log: u"[host] key ok dropped" in log, "the key dropped", lambda: self.log()[1])
        subprocess.check_call(self.tmux + ["resize-window", "-x", "80", "-y", "24"])
        self.wait_until(lambda shown: shown == before, "the first screen again, cell for cell",
                        self.cells)
        # Another program writes over the screen; Ctrl-L draws every cell again.
        with open(subprocess.check_output(self.tmux + ["display-message", "-p", "#{pane_tty}"]).strip(), "w") as tty:
            tty.write("\x1b[5;3Hwritten over the screen")
        self.wait_for(u"written over the screen")
        self.keys("C-l")
        self.wait_until(lambda shown: shown == before, "the first screen again after Ctrl-L", self.cells)
        self.keys("q")
        self.wait_for(u"DriverManager demo ended.", u"demo exited 0")

    def test_what_runs_in_the_terminals_ends_when_the_suite_is_stopped(self):
        # ctest ends a test that it stops, on a timeout or a failure elsewhere, with all that descends from it.
        self.start(command=["sleep", "600"])
        pane = int(subprocess.check_output(self.tmux + ["display-message", "-p", "#{pane_pid}"]))
        self.assertIn(os.getpid(), ancestors(pane))
        self.stop_server()
        # A test's process killed alone takes its terminals along too.
        child = subprocess.Popen([HOST_PYTHON, "-c", TERMINAL_OF_A_TEST], cwd=os.path.dirname(os.path.abspath(__file__)),
                                 stdout=subprocess.PIPE)
        pane, work = child.stdout.readline().split()
        self.addCleanup(shutil.rmtree, work)
        child.kill()
        child.wait()
        self.wait_until(lambda gone: gone, "the end of what ran in the terminal",
                        lambda: not os.path.exists("/proc/%s" % pane))

    def test_a_start_without_a_terminal_prints_its_cause(self):
        self.start(before="setsid -w ")
        self.wait_for(u"demo: cannot open the terminal /dev/tty (No such device or address: this process has "
                      u"no controlling terminal", u"demo exited 1")

    def test_a_slow_download_shows_its_progress_and_ctrl_c_ends_the_demo_cleanly(self):
        self.start(options=["--throttle", str(SLOW_RATE), "--keep-box"], record=True)
        self.wait_for(u"Current drivers: 1.6.2014")
        self.keys("Down", "Enter")
        self.wait_for(u"Driver : 06.02.2014")
        self.keys("Enter")
        # The share of the length wget was told, the bytes, the rate, the time left.
        progress = re.compile(u"\n ([0-9]+)% of 256\\.[0-9] KiB \\([0-9.]+ (?:B|KiB)\\), [0-9.]+ KiB/s, [0-9]+ s left: "
                              u"wget into /tmp/vuplus-")

        def share(shown):
            found = progress.search(shown)
            return int(found.group(1)) if found else -1

        shown = self.wait_until(lambda shown: share(shown) >= 0, "the download's progress")
        first = share(shown)
        # Green and OK do nothing during a download: their label and help go.
        self.assertEqual(([u"[r] Exit"], u"Esc r back"), (re.findall(u"\\[[rg]\\] \\w+", shown),
                                                         shown.splitlines()[-1].split(u"  ")[0].strip()))
        self.wait_until(lambda shown: share(shown) > first, "more than %d%%" % first)
        self.keys("C-c")
        path, _ = self.log()
        # The shell's stty runs last: its mode line shows the demo has ended.
        shown = self.wait_until(lambda shown: re.search(u"^-?icanon$", shown, re.M), "the terminal's mode")
        self.assertIn(u"\nDriverManager demo interrupted. The log: %s\n" % path, shown)
        self.assertIn(u"\ndemo exited 130\nicanon\n", shown, "the terminal is canonical again")
        # Each step of the progress changed its figures on the screen, nothing else.
        self.assertEqual(1, self.recorded(until="demo exited").count("Please wait, downloading drivers"))
        _, log = self.log()
        self.assertNotIn(u"Traceback", shown + log)
        self.assertIn(u" [host] command stopped after ", log)
        self.assertIn(u" [demo] interrupted: Ctrl-C\n", log)
        box = path[:-len(".log")]
        self.assertIn(u"The simulated box is kept in " + box, shown)
        self.assertIn(STICK_PACKAGE, os.listdir(box + "/media/usb"))

    def test_a_hang_up_ends_the_demo_cleanly(self):
        self.start()
        self.wait_for(u"Current drivers: 1.6.2014")
        path, _ = self.log()
        # Closing the terminal: the demo gets its hang-up and finds the terminal gone.
        self.stop_server()
        log = self.wait_until(lambda log: u" [demo] interrupted: the terminal hung up\n" in log, "the hang-up's line",
                              lambda: self.log()[1])
        self.assertNotIn(u"Traceback", log)
        self.wait_until(lambda gone: gone, "the box removed", lambda: not os.path.exists(path[:-len(".log")]))


class DemoCommandTest(DemoCase):
    """tools/demo.sh itself, on the tree under test."""

    def command(self, *options):
        return ["env", "DRIVERMANAGER_BUILD_DIR=" + BUILD_DIR, "bash", os.path.join(ROOT, "tools", "demo.sh"),
                "--work-dir", self.work] + list(options)

    def test_bad_options_are_found_before_the_build(self):
        self.start(command=self.command("--throttle", "-5"))
        shown = self.wait_for(u"argument --throttle: '-5' is no whole number of bytes a second above 0",
                              u"demo exited 2")
        self.assertNotIn(u"building", shown)

    def test_a_start_says_what_it_builds_then_opens_the_plug_in(self):
        self.start(command=self.command())
        self.wait_for(u"Current drivers: 1.6.2014")
        self.keys("q")
        shown = self.wait_for(u"demo exited 0")
        said = [u"demo: building the module and the simulated box's packages (%s/local-archive/packages/) ..."
                % BUILD_DIR, u"demo: built in ", u"DriverManager demo ended."]
        self.assertEqual([True] * 3, [text in shown for text in said], shown)
        order = [shown.index(text) for text in said]
        self.assertEqual(sorted(order), order, shown)


def load_tests(loader, tests, pattern):
    """Every test but those of the demo command, which its own CTest names."""
    suite = unittest.TestSuite()
    for case in tests:
        for test in case:
            if not isinstance(test, DemoCommandTest):
                suite.addTest(test)
    return suite


if __name__ == "__main__":
    unittest.main()
