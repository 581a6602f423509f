"""DriverManager on an emulated box (tools/box.sh ARCH builds it): a real
kernel loads the driver modules that the plug-in installed, after a real
reboot. The plug-in is driven through the box's GUI service as a user
does (keys in, the screens' texts out, over the control port), the box's
console tells what the kernel loaded (each module's build stamp) and lets
the tests run commands on the box.

    test_box.py ARCH [unittest arguments]"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "box"))
import image  # noqa: E402
import vm  # noqa: E402

ARCH = None
BOX = None
# Whatever goes wrong, no qemu or server outlives the suite.
MACHINES = []


def setUpModule():
    global BOX
    BOX = vm.facts(ARCH)


def tearDownModule():
    for machine in MACHINES:
        machine.stop()


def date_text(stamp):
    """The main screen's date of a stamp: day.month.year without zeros."""
    return "%d.%d.%d" % (int(stamp[6:8]), int(stamp[4:6]), int(stamp[0:4]))


def package(stamp):
    return "vuplus-dvb-modules-%s-%s-%s.tar.gz" % (BOX["device"], BOX["kernel_version"], stamp)


class BoxCase(unittest.TestCase):
    """A box of its own, on a copy of the built disk."""

    @classmethod
    def setUpClass(cls):
        runs = os.path.join(ROOT, "build", "box", ARCH, "runs")
        if not os.path.isdir(runs):
            os.makedirs(runs)
        cls.work = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=runs)
        cls.disk = os.path.join(cls.work, "disk.img")
        shutil.copy(os.path.join(ROOT, "build", "box", ARCH, "disk.img"), cls.disk)
        cls.machine = vm.Machine(ARCH, cls.work, disk=cls.disk)
        MACHINES.append(cls.machine)
        cls.boot_ids = []

    @classmethod
    def tearDownClass(cls):
        cls.machine.stop()
        MACHINES.remove(cls.machine)
        # The console is kept: what the box showed, for the reader of a failure.
        shutil.copy(os.path.join(cls.work, "console.log"), os.path.join(cls.work, "..", cls.__name__ + ".log"))
        shutil.rmtree(cls.work)

    # The console.
    def booted(self, start=0):
        """Waits for the box to have started, its root as the machine was
        told at the start-up scripts; returns (boot counter, boot_id)."""
        found = self.machine.wait_console(r"^box: boot (\d+), boot_id (\S+), root (\w+)$", "the boot counter", start)
        self.assertEqual(self.machine.root, found.group(3), "the root's state at the start-up scripts")
        self.machine.wait_console(r"^box: started$", "the end of the start", start + found.end())
        return int(found.group(1)), found.group(2)

    def loaded(self, start):
        """What the kernel loaded at the boot from `start`: module -> build stamp."""
        end = self.machine.wait_console(r"^box: started$", "the end of the start", start).end()
        return dict(re.findall(r"^box: loaded (\S+) (\S+)$", self.machine.console.text[start:start + end], re.M))

    def assertLoaded(self, stamp, start):
        names = [module.replace("-", "_") for module in BOX["modules"]]
        loaded = self.loaded(start)
        self.assertEqual(dict((name, stamp) for name in names), loaded)
        self.assertFromExtra(loaded)
        self.assertEqual(stamp, self.machine.check("cat /sys/module/%s/version" % names[0]))

    def assertFromExtra(self, loaded):
        """What the kernel loaded is what extra/ holds: no module was taken
        from anywhere else in the kernel's folder (a staging folder left)."""
        for name, stamp in sorted(loaded.items()):
            module = [m for m in BOX["modules"] if m.replace("-", "_") == name][0]
            path = "/lib/modules/%s/extra/%s.ko" % (BOX["release"], module)
            self.assertEqual(stamp, self.machine.check("modinfo -F version " + path),
                             "%s loaded from elsewhere than %s; modules.dep:\n%s" % (
                                 name, path, self.machine.check("grep -e dvb /lib/modules/*/modules.dep")))

    # The screens.
    def open_plugin(self, boot_id):
        """From the plug-in menu to the main screen; returns it."""
        self.machine.wait_screen(u"Plugin browser", u"> Orvane DriverManager", boot_id=boot_id)
        self.machine.keys("ok")
        return self.machine.wait_screen(u"Current drivers: ", u"Install drivers from a local device",
                                        boot_id=boot_id)

    def select(self, text):
        """Moves down until the selected line ends with `text`."""
        for _ in range(40):
            screen = self.machine.screen()
            chosen = [line for line in screen.splitlines() if line.startswith(u"> ")]
            if chosen and chosen[0].rstrip().endswith(text):
                return
            start = len(self.machine.control.text)
            self.machine.keys("down")
            self.machine.control.wait(lambda new: "\n" in new, "the screen after a key", start)
        self.fail("%r never selected:\n%s" % (text, self.machine.screen()))

    def install_and_reboot(self, name, boot_id):
        """Answers the confirmation of `name` and the reboot question with
        yes; returns the console's position before the reboot."""
        self.machine.wait_screen(u"Are you sure you want to install", name, boot_id=boot_id)
        self.machine.keys("ok")
        self.machine.wait_screen(u"Drivers successfully installed !", u"Reboot now ?", boot_id=boot_id)
        start = len(self.machine.console.text)
        self.machine.keys("ok")
        self.machine.wait_console(r"^gui-service: rebooting the box$", "the GUI service's reboot", start)
        self.machine.wait_console(r"reboot: Restarting system", "the kernel's restart", start)
        return start

    def reboot_shows(self, start, boot, stamp):
        """After a reboot from `start`: the next boot counter and a new
        boot_id, the driver set of `stamp` loaded, its date on the main screen."""
        count, boot_id = self.booted(start)
        self.assertEqual(boot, count)
        self.assertNotIn(boot_id, self.boot_ids)
        self.boot_ids.append(boot_id)
        self.assertLoaded(stamp, start)
        shown = self.open_plugin(boot_id)
        self.assertIn(u"Current drivers: %s\n" % date_text(stamp), shown)
        return boot_id


class InstallAndRebootTest(BoxCase):
    """One box through its life: the download, the beta folder, the USB
    stick, each followed by a real reboot that loads what was installed."""

    @classmethod
    def setUpClass(cls):
        BoxCase.setUpClass()
        cls.machine.start()

    def test_1_first_boot_download_install_and_reboot(self):
        count, boot_id = self.booted()
        self.assertEqual(1, count)
        self.boot_ids.append(boot_id)
        self.assertLoaded(BOX["preinstalled"], 0)
        shown = self.open_plugin(boot_id)
        self.assertIn(u"Current drivers: %s\n" % date_text(BOX["preinstalled"]), shown)

        self.machine.keys("down", "ok")
        shown = self.machine.wait_screen(u"Driver : 06.02.2014", u"ended with exit status 0 after", boot_id=boot_id)
        rows = [line.strip() for line in shown.splitlines() if u"Driver : " in line]
        self.assertEqual([u"> \u25aa Driver : 10.01.2015 ver. 2", u"\u25aa Driver : 10.01.2015",
                          u"\u25aa Driver : 06.02.2014"], rows)
        self.machine.keys("ok")
        start = self.install_and_reboot(package(BOX["normal"][-1]), boot_id)
        self.__class__.reboot_start = start

    def test_2_second_boot_loads_the_new_driver(self):
        self.reboot_shows(self.reboot_start, 2, BOX["normal"][-1])

    def test_3_beta_folder(self):
        boot_id = self.boot_ids[-1]
        self.machine.keys("down", "ok")
        self.machine.wait_screen(u"Driver : 06.02.2014", boot_id=boot_id)
        self.machine.keys("yellow", "yellow")
        shown = self.machine.wait_screen(u"Driver : 24.12.2015 ver. b1", boot_id=boot_id)
        self.assertNotIn(u"06.02.2014", shown)
        self.machine.keys("ok")
        start = self.install_and_reboot(package(BOX["beta"][0]), boot_id)
        self.reboot_shows(start, 3, BOX["beta"][0])

    def test_4_usb_stick(self):
        boot_id = self.boot_ids[-1]
        self.machine.keys("ok")
        self.machine.wait_screen(u"Select a drivers to install", u"usb/", boot_id=boot_id)
        self.select(u"usb/")
        self.machine.keys("ok")
        self.machine.wait_screen(package(BOX["stick"]), boot_id=boot_id)
        self.select(package(BOX["stick"]))
        self.machine.keys("ok")
        start = self.install_and_reboot(u"/media/usb/" + package(BOX["stick"]), boot_id)
        self.reboot_shows(start, 4, BOX["stick"])


def row_text(stamp):
    """The download list's text of a stamp: 10.01.2015, 10.01.2015 ver. 2."""
    date = "%s.%s.%s" % (stamp[6:8], stamp[4:6], stamp[0:4])
    return u"Driver : " + date + (u" ver. " + stamp.split("_", 1)[1] if "_" in stamp else u"")


class PowerCutTest(BoxCase):
    """The power goes at points of an install (qemu killed while the
    plug-in is held at a system call, after what it did reached the disk):
    the next boot comes up, the kernel loads a whole driver set from
    extra/, the old one or the new one, never a mix, and the plug-in opens.
    One box through all the cuts, each install from the set loaded last;
    every cut is tried and the failing ones are reported together."""

    CUTS = [("create-ko", 2, "during the unpacking: the first module unpacked, the second being created"),
            ("rename-out-of-extra", 2, "while the old modules move out of extra/"),
            ("rename-into-extra", 1, "before the first new module moves into extra/"),
            ("rename-into-extra", 2, "after the first new module moved into extra/"),
            ("rename-into-extra", 3, "before the last new module moves into extra/")]

    def test_power_cut_during_an_install(self):
        self.machine.start()
        _, boot_id = self.booted()
        loaded = self.whole_set(0)
        failures = []
        for kind, count, when in self.CUTS:
            new = [stamp for stamp in reversed(BOX["normal"]) if stamp != loaded][0]
            self.open_plugin(boot_id)
            self.machine.keys("down", "ok")
            self.machine.wait_screen(u"Driver : 06.02.2014", u"ended with exit status 0 after", boot_id=boot_id)
            self.select(row_text(new))
            self.machine.keys("ok")
            self.machine.wait_screen(u"Are you sure you want to install", package(new), boot_id=boot_id)
            if not self.cut(kind, count):
                failures.append("%s %d (%s): the install ended without getting there" % (kind, count, when))
                boot_id, loaded = self.reboot()
                continue
            self.machine.start()
            _, boot_id = self.booted()
            try:
                now = self.whole_set(0)
                self.assertIn(now, (loaded, new), "neither the old set %s nor the new %s" % (loaded, new))
                self.open_plugin(boot_id)
                self.machine.keys("exit")
                self.machine.wait_screen(u"Plugin browser", boot_id=boot_id)
                loaded = now
            except AssertionError as error:
                failures.append("%s %d (%s): %s" % (kind, count, when, error))
                # The plug-in's next start finishes what was cut; the boot after it is the next cut's start.
                self.open_plugin(boot_id)
                boot_id, loaded = self.reboot()
        self.assertEqual([], failures, "\n".join(["power cuts that left the next boot without a whole set:"] +
                                                  failures))

    def reboot(self):
        """Leaves the plug-in and reboots from the console; returns the new
        boot_id and the set then loaded."""
        self.machine.keys("exit", "exit", "exit")
        self.machine.wait_screen(u"Plugin browser")
        start = len(self.machine.console.text)
        self.machine.console.send("reboot\n")
        _, boot_id = self.booted(start)
        return boot_id, self.whole_set(start)

    def whole_set(self, start):
        """The one stamp of the set that the kernel loaded; fails on a mix or a module missing."""
        found = self.loaded(start)
        names = sorted(module.replace("-", "_") for module in BOX["modules"])
        self.assertEqual(names, sorted(found), "not every driver module loaded: %s" % found)
        self.assertEqual(1, len(set(found.values())), "a mixed driver set loaded: %s" % found)
        self.assertFromExtra(found)
        return found.values()[0]

    def cut(self, kind, count):
        """Holds the GUI at the cut point, then cuts the power; False when
        the install ended without getting there."""
        gui = self.machine.check("pidof python2.7")
        start = len(self.machine.console.text)
        self.machine.check("(%s %s %s %d &)" % (BOX["cutpoint"], gui, kind, count))
        self.machine.wait_console(r"cutpoint: watching ", "the cut point's tracer", start)
        self.machine.keys("ok")

        def reached(text):
            if re.search(r"cutpoint: holding at ", text):
                return "held"
            return "never" if re.search(r"message box \(\w+\) opened: (Drivers successfully|Installation)", text) else None

        if self.machine.console.wait(reached, "the cut point %s %d" % (kind, count), start) == "never":
            self.machine.check("kill $(pidof cutpoint)")
            return False
        # The worst case: all that was done before the cut had reached the disk.
        self.machine.check("sync")
        self.machine.kill()
        return True


class OnTheBoxTest(BoxCase):
    """The box itself: its network, and its own opkg."""

    @classmethod
    def setUpClass(cls):
        BoxCase.setUpClass()
        cls.machine.start()

    def test_the_box_reaches_the_archive_and_nothing_else(self):
        self.booted()
        index = self.machine.check("wget -q -O - http://%s/download/drivers/ | grep -c 'href=\"vuplus'" %
                                   image.ARCHIVE_ADDRESS)
        self.assertEqual("5", index)
        # The gateway, through which an unconfined user network reaches this
        # machine (the archive server's own port) and the world.
        for url in ("http://10.0.2.2:%d/" % self.machine.port, "http://192.0.2.1/"):
            status, output = self.machine.run("wget -q -O /dev/null " + url)
            self.assertEqual((1, "wget: can't connect to remote host (%s): Connection refused" % url.split("/")[2]
                              .split(":")[0]), (status, output))

    def test_the_box_s_gui_on_a_screen_by_hand(self):
        """box/vm.py --screen, the README's way to see and drive the GUI, in
        a terminal of its own (tmux), joined to the box's control port."""
        _, boot_id = self.booted()
        self.machine.wait_screen(u"Plugin browser", u"> Orvane DriverManager", boot_id=boot_id)
        path = os.path.join(self.work, "screen.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        listener.settimeout(vm.PATIENCE)
        tmux = ["tmux", "-u", "-L", "drivermanager-box-%d" % os.getpid()]
        subprocess.check_call(tmux + ["-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
                                      "LANG=C.UTF-8 /usr/bin/python2.7 %s --screen %s; sleep 600" % (
                                          os.path.join(ROOT, "box", "vm.py"), path)])
        try:
            connection, _ = listener.accept()
            relay = threading.Thread(target=self.relay, args=(connection,))
            relay.daemon = True
            relay.start()
            self.shown_by_hand(tmux, u"Plugin browser", u"> Orvane DriverManager")
            subprocess.check_call(tmux + ["send-keys", "Enter"])
            self.shown_by_hand(tmux, u"Current drivers: %s" % date_text(BOX["preinstalled"]),
                               u"Install drivers from a local device")
            self.machine.wait_screen(u"Current drivers: ", boot_id=boot_id)
            subprocess.check_call(tmux + ["send-keys", "Escape"])
            self.machine.wait_screen(u"Plugin browser", boot_id=boot_id)
        finally:
            subprocess.call(tmux + ["kill-server"])
            listener.close()

    def relay(self, connection):
        """The box's frames to the screen, the screen's keys to the box."""
        stream = vm.Stream(connection)
        sent = 0
        try:
            while not stream.closed:
                with self.machine.control.changed:
                    text = self.machine.control.text
                    if len(text) == sent:
                        self.machine.control.changed.wait(0.5)
                connection.sendall(text[sent:])
                sent = len(text)
                with stream.changed:
                    keys, stream.text = stream.text, ""
                self.machine.control.send(keys)
        except socket.error:
            pass  # the screen has gone: the test has ended

    def shown_by_hand(self, tmux, *texts):
        deadline = time.time() + vm.PATIENCE
        while True:
            shown = subprocess.check_output(tmux + ["capture-pane", "-p", "-J", "-t", "0:0.0"]).decode("utf-8")
            if all(text in shown for text in texts):
                return shown
            if time.time() > deadline:
                self.fail("never shown by vm.py --screen: %r\n--- screen\n%s" % (texts, shown))
            time.sleep(0.1)

    def test_the_box_s_opkg_removes_the_packages_and_leaves_nothing(self):
        """The box's own opkg (0.2.4, cross-built) removes the packages that
        the image builder's opkg installed, their maintainer scripts run by
        the box's BusyBox shell: nothing of them is left, also not the
        bytecode that the plug-in's first start wrote."""
        _, boot_id = self.booted()
        self.open_plugin(boot_id)
        self.machine.keys("exit")
        self.machine.wait_screen(u"Plugin browser", boot_id=boot_id)
        plugins = image.PLUGINS_DIR + "/SystemPlugins"
        written = self.machine.check("find %s -name '*.pyc' | sort" % plugins).split()
        self.assertIn(plugins + "/OrvanePanel/DriverManager/__init__.pyc", written)
        self.assertIn(plugins + "/OrvanePanel/plugin.pyc", written)
        ours = self.machine.check("opkg list-installed | grep orvanepanel | cut -d' ' -f1")
        self.assertEqual(["orvanepanel", "orvanepanel-drivermanager"], sorted(ours.split()))

        self.machine.check("opkg remove orvanepanel-drivermanager orvanepanel")
        self.assertEqual([plugins, plugins + "/__init__.py", plugins + "/__init__.pyc"],
                         self.machine.check("find %s | sort" % plugins).split())
        self.assertEqual(["/etc/init.d/box-drivers", "/etc/init.d/rcK", "/etc/init.d/rcS"],
                         self.machine.check("find /etc/init.d /etc/rcS.d -type f -o -type l | sort").split())
        self.assertEqual("", self.machine.check("opkg list-installed | grep orvanepanel || true"))
        self.assertEqual("", self.machine.check("ls /usr/lib/opkg/info | grep orvanepanel || true"))


def main(argv):
    global ARCH
    ARCH = argv[1]
    unittest.main(argv=[argv[0]] + argv[2:], verbosity=2)


if __name__ == "__main__":
    main(sys.argv)
