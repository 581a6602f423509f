"""The terminal demo end to end, in a real terminal (tmux): the old date,
the download list, an install and the restart with the new date, the beta
switch, an install from the USB stick, the box as the browser's whole
world, the log, and the exit; in German; bursts of keys, small terminals, a
start without a terminal, Ctrl-C, and a slow download that shows its bytes."""
import glob
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "terminal_host"))
from terminal import KeyReader  # noqa: E402

# The module's interpreter runs the GUI (on a cross build an emulated one); the machine's the rest.
PYTHON = os.environ.get("DRIVERMANAGER_TEST_PYTHON", "/usr/bin/python2.7")
HOST_PYTHON = "/usr/bin/python2.7"
WORK_DIR = os.environ["DRIVERMANAGER_WORK_DIR"]
PACKAGES = os.environ["DRIVERMANAGER_DEMO_PACKAGES_DIR"]
PATIENCE = 60.0
STICK_PACKAGE = "vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz"
# A package of the demo's archive is about this big; at this rate its download takes seconds.
SLOW_RATE = 60000
SERVERS = itertools.count()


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
        self.assertEqual(0.05, round(reader.wait(now=20.0), 3))
        self.assertEqual(["exit"], reader.expire(now=20.06))
        self.assertEqual((None, []), (reader.wait(), reader.expire()))

    def test_keys_and_sequences_in_one_read(self):
        cases = [("\x1b[5~\x1b[6~\r\x7fy", ["pageUp", "pageDown", "ok", "exit", "yellow"]),
                 ("\x1bOA\x1b[1;5A\x1bx", ["up", "exit"]),   # an unknown sequence is skipped; Esc then x
                 ("\x1b\x1b[B", ["exit", "down"])]
        for data, keys in cases:
            self.assertEqual(keys, KeyReader().feed(data, now=0.0), repr(data))


class HelpTest(unittest.TestCase):
    def test_help_lists_the_options_of_the_user_only(self):
        shown = subprocess.check_output([HOST_PYTHON, os.path.join(ROOT, "terminal_host", "demo.py"), "--help"])
        options = sorted(set(re.findall(r"(?<![\w-])--[a-z-]+", shown)))
        self.assertEqual(["--help", "--keep-box", "--lang", "--model", "--throttle"], options)


class DemoCase(unittest.TestCase):
    def setUp(self):
        try:
            os.makedirs(WORK_DIR)
        except OSError:
            if not os.path.isdir(WORK_DIR):  # made by a suite running beside this one
                raise
        self.work = tempfile.mkdtemp(prefix="demo-", dir=WORK_DIR)
        # A server of its own for each test: one just told to end may still be going.
        self.tmux = ["tmux", "-u", "-L", "drivermanager-test-%d-%d" % (os.getpid(), next(SERVERS))]

    def tearDown(self):
        # A demo still running (a test that failed) is ended first: it removes its own box.
        with open(os.devnull, "w") as quiet:
            running = subprocess.call(self.tmux + ["has-session"], stderr=quiet) == 0
        if running:
            if u"demo exited" not in self.screen():
                self.keys("C-c")
                self.wait_until(lambda shown: u"demo exited" in shown, "the demo's end")
        subprocess.call(self.tmux + ["kill-server"])
        shutil.rmtree(self.work)

    def start(self, columns=80, rows=24, options=(), before=""):
        """The demo in a new terminal of columns x rows; afterwards the shell
        shows its exit status and whether the terminal is canonical again."""
        command = [HOST_PYTHON, os.path.join(ROOT, "terminal_host", "demo.py"), "--packages", PACKAGES,
                   "--work-dir", self.work, "--python", PYTHON] + list(options)
        line = ("LANG=C.UTF-8 %s%s; echo demo exited $?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon;"
                " sleep 600" % (before, " ".join("'%s'" % part for part in command)))
        subprocess.check_call(self.tmux + ["-f", "/dev/null", "new-session", "-d", "-x", str(columns),
                                           "-y", str(rows), line])

    def screen(self):
        # Lines wrapped by the terminal joined again, without the blanks that pad them.
        shown = subprocess.check_output(self.tmux + ["capture-pane", "-p", "-J"]).decode("utf-8")
        return u"\n".join(line.rstrip() for line in shown.splitlines()) + u"\n"

    def wait_until(self, condition, what):
        deadline = time.time() + PATIENCE
        while True:
            shown = self.screen()
            if condition(shown):
                return shown
            if time.time() > deadline:
                self.fail("never shown: %s\n--- screen\n%s" % (what, shown))
            time.sleep(0.1)

    def wait_for(self, *texts):
        return self.wait_until(lambda shown: all(text in shown for text in texts), repr(texts))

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
        # Wide enough for the heading's whole log path.
        self.start(columns=120)
        shown = self.wait_for(u"Current drivers: 1.6.2014", u"> \u2699 Install drivers from a local device",
                              u"  \u21e9 Download and install drivers from Vu+ website")
        path, _ = self.log()
        self.assertIn(u"log: " + os.path.relpath(path, ROOT), shown.splitlines()[0])

        # The archive's packages for this box, newest first; one installed, then the restart.
        self.keys("Down", "Enter")
        shown = self.wait_for(u"\u25aa Driver : 06.02.2014", u"ended with exit status 0 after")
        order = [shown.index(t) for t in (u"10.01.2015 ver. 2", u"Driver : 10.01.2015\n", u"Driver : 06.02.2014")]
        self.assertEqual(sorted(order), order)
        self.assertNotIn(u"01.01.2016", shown)
        self.keys("Enter")
        self.wait_for(u"Are you sure you want to install", u"20150110_2.tar.gz")
        self.keys("Enter")
        self.wait_for(u"Reboot now ?")
        self.keys("Enter")
        self.wait_for(u"Current drivers: 10.1.2015")

        # The hidden switch to the beta folder.
        self.keys("Down", "Enter")
        self.wait_for(u"Driver : 06.02.2014")
        self.keys("y", "y")
        shown = self.wait_for(u"Driver : 24.12.2015 ver. b1")
        self.assertNotIn(u"06.02.2014", shown)
        self.keys("Escape")
        self.wait_for(u"Current drivers: 10.1.2015")

        # The browser: the box's root holds the box's folders and nothing of the machine.
        self.keys("Up", "Enter")
        self.wait_for(u"Select a drivers to install", u"> <Parent directory>", u"usb/")
        self.keys("Enter")
        shown = self.wait_for(u"> media/")
        self.assertEqual([u"lib/", u"> media/", u"proc/", u"tmp/"],
                         [line.strip() for line in shown.splitlines()[4:8]])
        self.keys("Enter")
        self.wait_for(u"> <Parent directory>", u"usb/")
        # From the USB stick: refused names say so, the package is taken.
        self.keys("Down", "Enter")
        self.wait_for(u"notes.txt")
        self.keys("Down", "Down", "Down", "Down")
        self.wait_for(u"\n %s\n" % STICK_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"/media/usb/" + STICK_PACKAGE)
        self.keys("Enter")
        self.wait_for(u"Reboot now ?")
        self.keys("Down", "Enter")
        # The report is not refreshed until the screen opens again.
        self.wait_for(u"Current drivers: 10.1.2015")

        self.keys("Escape")
        self.wait_for(u"demo exited 0", u"DriverManager demo ended. The log: " + path)
        _, log = self.log()
        for line in [u"[host] screen opened: DriverManagerDownload",
                     u"[host] command ended with exit status 0 after ",
                     u"[host] message box (question) opened: Are you sure you want to install\\nfollowing drivers:\\n"
                     u"/media/usb/" + STICK_PACKAGE,
                     u"[host] screen closed: MessageBox, with True",
                     u"[demo] the box has restarted: the GUI starts anew",
                     u"dvb-bcm7356.ko",  # tar's list of what it unpacked
                     u"oops", u"remove oops :-)"]:
            self.assertIn(u"\n" + line, log)

    def test_in_german(self):
        self.start(options=("--lang", "de"))
        self.wait_for(u"Aktuelle Treiber: 1.6.2014", u"Treiber von einem lokalen Ger\xe4t installieren")
        self.keys("Escape")
        self.wait_for(u"demo exited 0")


class KeysAndTerminalsTest(DemoCase):
    def test_a_burst_of_keys_stays_on_the_screen_it_started_on(self):
        self.start()
        self.wait_for(u"Current drivers: 1.6.2014")
        self.keys("Down", "Enter")
        self.wait_for(u"Driver : 06.02.2014", u"[g] Download")
        # OK after the burst takes the last package: only if no key of it left the screen.
        self.keys(*(["Down"] * 300 + ["Enter"]))
        self.wait_for(u"Are you sure you want to install", u"20140206.tar.gz")
        _, log = self.log()
        self.assertEqual(1, log.count(u"screen closed: DriverManagerDownload"), log)

    def test_small_terminals_keep_the_selection_and_the_answers_and_draw_dialogs_opaque(self):
        self.start(40, 10)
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
        self.keys("Down")
        self.wait_for(u"  yes     > no")
        subprocess.check_call(self.tmux + ["resize-window", "-x", "60", "-y", "15"])
        shown = self.wait_until(lambda shown: len(shown.splitlines()[0]) > 40, "the wider terminal")
        self.assertDialogOpaque(self.wait_for(u"  yes     > no", u"Are you sure you want to install"))
        self.keys("Enter")
        self.wait_for(u"> \u21e9 Download and install drivers")

    def assertDialogOpaque(self, shown):
        lines = shown.splitlines()
        top = [i for i, line in enumerate(lines) if line.strip().startswith(u"+-")]
        self.assertEqual(2, len(top), shown)
        for line in lines[top[0]:top[1] + 1]:
            self.assertRegexpMatches(line.strip(), u"^[+|].*[+|]$", shown)
        for row in (top[0] - 1, top[1] + 1):
            if 2 <= row < len(lines) - 1:
                self.assertEqual(u"", lines[row].strip(), "the row beside the dialog is blank\n" + shown)

    def test_a_start_without_a_terminal_prints_its_cause(self):
        self.start(before="setsid -w ")
        self.wait_for(u"demo: cannot open the terminal /dev/tty (No such device or address: this process has "
                      u"no controlling terminal", u"demo exited 1")

    def test_a_slow_download_shows_its_bytes_and_ctrl_c_ends_the_demo_cleanly(self):
        self.start(options=["--throttle", str(SLOW_RATE), "--keep-box"])
        self.wait_for(u"Current drivers: 1.6.2014")
        self.keys("Down", "Enter")
        self.wait_for(u"Driver : 06.02.2014")
        self.keys("Enter")
        progress = re.compile(u"running [0-9.]+ s, ([0-9]+) bytes so far: wget into /tmp/vuplus-")

        def received(shown):
            found = progress.search(shown)
            return int(found.group(1)) if found else 0

        first = received(self.wait_until(lambda shown: received(shown) > 0, "bytes received"))
        self.wait_until(lambda shown: received(shown) > first, "more bytes than %d" % first)
        self.keys("C-c")
        path, _ = self.log()
        # The shell's stty runs last: its mode line shows the demo has ended.
        shown = self.wait_until(lambda shown: re.search(u"^-?icanon$", shown, re.M), "the terminal's mode")
        self.assertIn(u"\nDriverManager demo interrupted. The log: %s\n" % path, shown)
        self.assertIn(u"\ndemo exited 130\nicanon\n", shown, "the terminal is canonical again")
        _, log = self.log()
        self.assertNotIn(u"Traceback", shown + log)
        self.assertIn(u"\n[host] command stopped after ", log)
        box = path[:-len(".log")]
        self.assertIn(u"The simulated box is kept in " + box, shown)
        self.assertIn(STICK_PACKAGE, os.listdir(box + "/media/usb"))


if __name__ == "__main__":
    unittest.main()
