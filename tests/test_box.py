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


def module_names(stamp):
    """The names the kernel gives the modules of the set of `stamp`."""
    return sorted(module.replace("-", "_") for module in BOX["set_modules"][stamp])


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
        loaded = self.loaded(start)
        self.assertEqual(dict((name, stamp) for name in module_names(stamp)), loaded)
        self.assertFromExtra(loaded)
        main = BOX["main_module"][:-len(".ko")].replace("-", "_")
        self.assertEqual(stamp, self.machine.check("cat /sys/module/%s/version" % main))

    def assertFromExtra(self, loaded):
        """What the kernel loaded is what extra/ holds: no module was taken
        from anywhere else in the kernel's folder (a staging folder left)."""
        files = dict((module.replace("-", "_"), module) for modules in BOX["set_modules"].values()
                     for module in modules)
        for name, stamp in sorted(loaded.items()):
            path = "/lib/modules/%s/extra/%s.ko" % (BOX["release"], files[name])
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
        super(InstallAndRebootTest, cls).setUpClass()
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
        self.assertEqual([u"> \u25aa Driver : 01.03.2016", u"\u25aa Driver : 10.01.2015 ver. 2",
                          u"\u25aa Driver : 10.01.2015", u"\u25aa Driver : 06.02.2014"], rows)
        self.machine.keys("ok")
        start = self.install_and_reboot(package(BOX["normal"][-1]), boot_id)
        self.__class__.reboot_start = start

    def test_2_second_boot_loads_the_new_driver_with_its_new_module_by_name(self):
        """The newest set has a module more, which its main module needs:
        loaded by name at the next start, which runs no depmod."""
        self.assertEqual(len(BOX["modules"]) + 1, len(BOX["set_modules"][BOX["normal"][-1]]))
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


# The moments of an install at which the power goes: where the plug-in is
# held (a cut point of box/guest/cutpoint.c, or a screen or console line),
# and which set the next start must load: the old one (nothing moved yet),
# the new one (the install said it succeeded) or either, never a mix.
MOMENTS = [("download", ("create-package", 1), "old"),
           ("unpacking", ("create-ko", 2), "old"),
           ("out 1", ("rename-out-of-extra", 1), "either"),
           ("out 2", ("rename-out-of-extra", 2), "either"),
           ("out 3", ("rename-out-of-extra", 3), "either"),
           ("into 1", ("rename-into-extra", 1), "either"),
           ("into 2", ("rename-into-extra", 2), "either"),
           ("into 3", ("rename-into-extra", 3), "either"),
           ("success box", None, "new"),
           ("reboot", None, "new")]
# Every cut (moment, sync first or not, the root's state at the next start's
# start-up scripts) with DRIVERMANAGER_BOX_CUTS=all, of the moments named in
# DRIVERMANAGER_BOX_MOMENTS (comma-separated; all by default); otherwise each
# class's few for the CPU, which together cover each moment on each CPU,
# each file system, sync and root state, in the test command's time.
ALL_CUTS = os.environ.get("DRIVERMANAGER_BOX_CUTS") == "all"
CUT_MOMENTS = os.environ.get("DRIVERMANAGER_BOX_MOMENTS")


class PowerCutCase(object):
    """The power-cut test of a BoxCase. The power goes at moments of an
    install, with or without a sync first (a cut loses the page cache): the
    next start comes up, the kernel loads a whole driver set from extra/
    (the old one before anything moved, the new one once the install said
    so, never a mix) and the plug-in opens. One box through all the cuts,
    each install from the set loaded last; every cut is tried and the
    failing ones are reported together."""

    def cuts(self):
        moments = [moment for moment, _, _ in MOMENTS if moment in self.AT_MOMENTS]
        if ALL_CUTS:
            moments = [moment for moment in moments if CUT_MOMENTS is None or moment in CUT_MOMENTS.split(",")]
            return [(moment, sync, root) for moment in moments for sync in (False, True) for root in ("ro", "rw")]
        return self.CHOSEN[ARCH]

    def test_power_cut_during_an_install(self):
        self.machine.start()
        _, boot_id = self.booted()
        loaded = self.whole_set(0)
        failures = []
        for moment, sync, root in self.cuts():
            name = "%s, %s, root %s at the next start" % (moment, "sync first" if sync else "no sync", root)
            point, expected = [(p, e) for m, p, e in MOMENTS if m == moment][0]
            new = self.next_set(loaded)
            if not self.install_held_at(moment, point, new, boot_id, sync):
                failures.append("%s: the install ended without getting there" % name)
                boot_id, loaded = self.reboot()
                continue
            if sync and moment != "reboot":
                self.machine.check("sync")
            start = self.cut(root)
            try:
                now = self.whole_set(start)
                wanted = {"old": (loaded,), "new": (new,), "either": (loaded, new)}[expected]
                self.assertIn(now, wanted, "not the set expected (old %s, new %s)" % (loaded, new))
                boot_id = self.gui_started(start)
                self.open_plugin(boot_id)
                self.machine.keys("exit")
                self.machine.wait_screen(u"Plugin browser", boot_id=boot_id)
                loaded = now
            except AssertionError as error:
                failures.append("%s: %s" % (name, error))
                # The plug-in's next start finishes what was cut; the boot after it is the next cut's start.
                boot_id = self.gui_started(start)
                self.open_plugin(boot_id)
                boot_id, loaded = self.reboot()
            print("cut: %s %s: %s -> %s" % (ARCH, self.FILE_SYSTEM, name, self.loaded(start)))
        self.assertEqual([], failures, "\n".join(["power cuts that left the next start without the set expected:"] +
                                                  failures))

    @staticmethod
    def next_set(loaded):
        """The newest of the archive's sets, other than `loaded`, of the
        image's module names (the set with a new name is the install test's)."""
        return [stamp for stamp in reversed(BOX["normal"])
                if stamp != loaded and BOX["set_modules"][stamp] == BOX["modules"]][0]

    def install_held_at(self, moment, point, new, boot_id, sync):
        """Installs `new` from the archive up to `moment` and holds it there
        (at the reboot: after a sync, if asked, before the answer that
        reboots); False when the install ended without getting there."""
        self.open_plugin(boot_id)
        self.machine.keys("down", "ok")
        self.machine.wait_screen(u"Driver : 06.02.2014", u"ended with exit status 0 after", boot_id=boot_id)
        self.select(row_text(new))
        if moment == "download":
            return self.held(point)
        self.machine.keys("ok")
        self.machine.wait_screen(u"Are you sure you want to install", package(new), boot_id=boot_id)
        if point:
            return self.held(point)
        self.machine.keys("ok")
        self.machine.wait_screen(u"Drivers successfully installed !", u"Reboot now ?", boot_id=boot_id)
        if moment == "reboot":
            if sync:
                self.machine.check("sync")
            start = len(self.machine.console.text)
            self.machine.keys("ok")
            self.machine.wait_console(r"^gui-service: rebooting the box$", "the GUI service's reboot", start)
        return True

    def held(self, point):
        """Holds the GUI at the cut point, then OK; False when the install
        ended without getting there."""
        kind, count = point
        gui = self.machine.check("pidof python2.7")
        start = len(self.machine.console.text)
        self.machine.check("(%s %s %s %d &)" % (BOX["cutpoint"], gui, kind, count))
        self.machine.wait_console(r"cutpoint: watching ", "the cut point's tracer", start)
        self.machine.keys("ok")

        def reached(text):
            if re.search(r"cutpoint: holding at ", text):
                return "held"
            ended = r"message box \(\w+\) opened: (Drivers successfully|Installation|Are you sure)"
            return "never" if re.search(ended, text) else None

        if self.machine.console.wait(reached, "the cut point %s %d" % point, start) == "never":
            self.machine.check("kill $(pidof cutpoint)")
            return False
        return True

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
        self.assertNotEqual({}, found, "no driver module loaded")
        self.assertEqual(1, len(set(found.values())), "a mixed driver set loaded: %s" % found)
        self.assertEqual(module_names(found.values()[0]), sorted(found), "not every driver module loaded: %s" % found)
        self.assertFromExtra(found)
        return found.values()[0]


class PowerCutTest(PowerCutCase, BoxCase):
    """On ext4 (the root's disk): qemu killed, what the guest had not
    written is lost; the next start is a real boot."""

    FILE_SYSTEM = "ext4"
    AT_MOMENTS = [moment for moment, _, _ in MOMENTS]
    CHOSEN = {"mipsel": [("unpacking", False, "ro"), ("into 2", False, "rw"), ("reboot", False, "ro")],
              "armhf": [("out 2", False, "rw"), ("success box", False, "ro")]}

    def cut(self, root):
        self.machine.kill()
        self.machine.root = root
        self.machine.start()
        self.booted()
        return 0

    def gui_started(self, start):
        return self.booted(start)[1]


class FlashPowerCutTest(PowerCutCase, BoxCase):
    """On UBIFS over NAND (the kernel's module folder): from the cut on
    nothing more reaches the chip, and the next start of what it holds runs
    in the same boot (box/guest/flash-cut: UBI's scan, UBIFS's recovery,
    the start-up scripts, the driver modules, the GUI). nandsim keeps the
    chip in memory, so a reboot is no cut here."""

    FILE_SYSTEM = "UBIFS"
    AT_MOMENTS = [moment for moment, _, _ in MOMENTS if moment != "reboot"]
    CHOSEN = {"mipsel": [("download", False, "rw"), ("out 1", True, "ro"), ("into 3", False, "rw"),
                         ("success box", False, "ro")],
              "armhf": [("unpacking", False, "rw"), ("out 3", True, "ro"), ("into 1", False, "ro"),
                        ("into 2", False, "rw")]}

    @classmethod
    def setUpClass(cls):
        super(FlashPowerCutTest, cls).setUpClass()
        cls.machine.flash = True

    def booted(self, start=0):
        found = BoxCase.booted(self, start)
        self.machine.wait_console(r"^box: the kernel's module folder on UBIFS, ", "the flash", start)
        return found

    def cut(self, root):
        start = len(self.machine.console.text)
        self.screens_before = len(self.machine.control.text)
        self.machine.check("%s %s" % (BOX["flash_cut"], root))
        return start

    def gui_started(self, start):
        """The boot_id of the GUI that the flash cut started again: the same boot's."""
        self.machine.wait_screen(u"Plugin browser", start=self.screens_before)
        return vm.newest_frame(self.machine.control.text)["boot_id"]


class OnTheBoxTest(BoxCase):
    """The box itself: its network, and its own opkg."""

    @classmethod
    def setUpClass(cls):
        super(OnTheBoxTest, cls).setUpClass()
        cls.machine.start()

    def test_the_box_reaches_the_archive_and_nothing_else(self):
        """GNU wget (from the feed, through the packages' Depends) checks the
        archive's certificate against the image's trust store."""
        self.booted()
        self.assertIn("GNU Wget", self.machine.check("wget --version | head -n 1"))
        index = self.machine.check("wget -q -O - %s/download/drivers/ | grep -c 'href=\"vuplus'" % image.ARCHIVE_URL)
        self.assertEqual("6", index)
        # The archive's address but for HTTPS, and the gateway, through which
        # an unconfined user network reaches this machine (the archive
        # server's own port) and the world.
        for url in ("http://%s/" % image.ARCHIVE_ADDRESS, "https://10.0.2.2:%d/" % self.machine.port,
                    "http://192.0.2.1/"):
            status, output = self.machine.run("wget -t 1 -O /dev/null " + url)
            self.assertEqual(4, status, output)
            self.assertIn("failed: Connection refused.", output)

    def test_the_archive_with_a_certificate_of_another_ca_is_refused(self):
        """The archive served with a certificate that another CA issued: the
        download screen fails with the plug-in's error, nothing is installed
        and no package downloaded (what the failed fetch left at the index
        path stays, as after any failed fetch)."""
        _, boot_id = self.booted()
        state = "md5sum /lib/modules/*/extra/*; ls /tmp/*.tar.gz 2>/dev/null || true"
        before = self.machine.check(state)
        self.machine.serve(image.make_ca(os.path.join(self.work, "other-ca"), "Another CA")[1:])
        try:
            self.open_plugin(boot_id)
            self.machine.keys("down", "ok")
            self.machine.wait_screen(u"Download failed !", u"Please check your internet connection", boot_id=boot_id)
            self.machine.keys("ok")
            self.machine.wait_screen(u"Current drivers: ", boot_id=boot_id)
            self.machine.keys("exit")
            self.machine.wait_screen(u"Plugin browser", boot_id=boot_id)
            status, output = self.machine.run("wget -O /dev/null %s/download/drivers/" % image.ARCHIVE_URL)
            self.assertEqual(5, status, output)
            self.assertIn("is not trusted", output)
        finally:
            self.machine.serve(BOX["tls"])
        self.assertEqual(before, self.machine.check(state))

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
        self.assertEqual(["/etc/init.d/box-drivers", "/etc/init.d/box-flash", "/etc/init.d/rcK", "/etc/init.d/rcS"],
                         self.machine.check("find /etc/init.d /etc/rcS.d -type f -o -type l | sort").split())
        self.assertEqual("", self.machine.check("opkg list-installed | grep orvanepanel || true"))
        self.assertEqual("", self.machine.check("ls /usr/lib/opkg/info | grep orvanepanel || true"))


def main(argv):
    global ARCH
    ARCH = argv[1]
    unittest.main(argv=[argv[0]] + argv[2:], verbosity=2)


if __name__ == "__main__":
    main(sys.argv)
