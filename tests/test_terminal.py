"""The terminal demo end to end, in a real terminal (tmux): the old date,
the download list, an install and the restart with the new date, the beta
switch, an install from the USB stick, and the exit; and in German."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = os.environ.get("DRIVERMANAGER_TEST_PYTHON", "/usr/bin/python2.7")
HOST_PYTHON = "/usr/bin/python2.7"
WORK_DIR = os.environ["DRIVERMANAGER_WORK_DIR"]
PACKAGES = os.environ["DRIVERMANAGER_DEMO_PACKAGES_DIR"]
PATIENCE = 60.0


class TerminalDemoTest(unittest.TestCase):
    def setUp(self):
        if not os.path.isdir(WORK_DIR):
            os.makedirs(WORK_DIR)
        self.box = tempfile.mkdtemp(prefix="demo-box-", dir=WORK_DIR)
        self.tmux = ["tmux", "-L", "drivermanager-test-%d" % os.getpid()]

    def start(self, *options):
        command = [HOST_PYTHON, os.path.join(ROOT, "tools", "sandbox.py"), "--box", self.box, "--",
                   PYTHON, os.path.join(ROOT, "terminal_host", "demo.py"), "--packages", PACKAGES] + list(options)
        subprocess.check_call(self.tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                                           " ".join("'%s'" % part for part in command) + "; echo demo exited $?; sleep 600"])

    def tearDown(self):
        subprocess.call(self.tmux + ["kill-server"])
        shutil.rmtree(self.box)

    def screen(self):
        return subprocess.check_output(self.tmux + ["capture-pane", "-p"])

    def wait_for(self, *texts):
        deadline = time.time() + PATIENCE
        while True:
            shown = self.screen()
            if all(text in shown for text in texts):
                return shown
            if time.time() > deadline:
                self.fail("never shown: %r\n--- screen\n%s" % (texts, shown))
            time.sleep(0.1)

    def keys(self, *keys):
        # One command: the keys arrive together, as quick presses do (y y within 500 ms).
        subprocess.check_call(self.tmux + ["send-keys"] + list(keys))

    def test_a_session_on_the_simulated_box(self):
        self.start()
        self.wait_for("Current drivers: 1.6.2014", "Install drivers from a local device")

        # The archive's packages for this box, newest first; one installed, then the restart.
        self.keys("Down", "Enter")
        shown = self.wait_for("Driver : 06.02.2014")
        order = [shown.index(t) for t in ("10.01.2015 ver. 2", "Driver : 10.01.2015\n", "Driver : 06.02.2014")]
        self.assertEqual(sorted(order), order)
        self.assertNotIn("01.01.2016", shown)
        self.keys("Enter")
        self.wait_for("Are you sure you want to install", "20150110_2.tar.gz")
        self.keys("Enter")
        self.wait_for("Reboot now ?")
        self.keys("Enter")
        self.wait_for("Current drivers: 10.1.2015")

        # The hidden switch to the beta folder.
        self.keys("Down", "Enter")
        self.wait_for("Driver : 06.02.2014")
        self.keys("y", "y")
        shown = self.wait_for("Driver : 24.12.2015 ver. b1")
        self.assertNotIn("06.02.2014", shown)
        self.keys("Escape")
        self.wait_for("Current drivers: 10.1.2015")

        # From the USB stick: refused names say so, the package is taken.
        self.keys("Up", "Enter")
        self.wait_for("Select a drivers to install", "usb/")
        self.keys("Down", "Enter")
        self.wait_for("notes.txt")
        for _ in range(8):
            self.keys("Down")
            time.sleep(0.2)
            if "\n vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz\n" in self.screen():
                break
        self.keys("Enter")
        self.wait_for("/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz")
        self.keys("Enter")
        self.wait_for("Reboot now ?")
        self.keys("Down", "Enter")
        # The report is not refreshed until the screen opens again.
        self.wait_for("Current drivers: 10.1.2015")

        self.keys("Escape")
        shown = self.wait_for("demo exited 0")
        self.assertIn("DriverManager demo ended", shown)
        self.assertIn("remove oops :-)", shown)

    def test_in_german(self):
        self.start("--lang", "de")
        self.wait_for("Aktuelle Treiber: 1.6.2014", "Treiber von einem lokalen Ger\xc3\xa4t installieren")
        self.keys("Escape")
        self.wait_for("demo exited 0")


if __name__ == "__main__":
    unittest.main()
