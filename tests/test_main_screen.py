"""The main screen: the installed driver's date, the menu and its keys,
confirmation, installation with real tar, and the reboot offer."""
import bz2
import contextlib
import os
import random
import shutil
import subprocess
import sys
import tarfile
import time
import unittest

import support

sys.path.insert(0, support.HOST_DIR)
from Screens.MessageBox import MessageBox  # noqa: E402

RELEASE_FOLDER = "3.14.28-1.8"
DRIVERDIR = "/lib/modules/3.14.28-1.8/extra/"
PLUGIN_PATH = "/plugins/DriverManager"
MODULE_FILE = DRIVERDIR + "dvb-bcm7356.ko"
GOOD_MEMBERS = {"dvb-bcm7356.ko": "new driver", "dvb_base.ko": "new base"}
KERNEL_FOLDER = "/lib/modules/3.14.28-1.8"
FAILED = "[Installation of drivers failed !!!]"
INSTALLED = "[Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?]"
M = None
# Fixture tools, outside the box: BusyBox's applets and fake tars.
TOOLS = None
FLAVOURS = []


def setUpModule():
    global M, TOOLS
    support.reset_box()
    support.make_module_folder(RELEASE_FOLDER)
    M = support.import_module(device="solo2")
    TOOLS = support.work_folder("main-screen-tools-")
    FLAVOURS[:] = [("GNU tar", None), ("BusyBox", support.busybox_folder(TOOLS))]
    make_fake_tools()


def tearDownModule():
    shutil.rmtree(TOOLS)


# Each fake is a folder put first on PATH; `tar` there hands on to the next
# tar on PATH, that of the tools under test.
FAKE_TARS = {
    "killed mid-way": """
        PATH=${PATH#*:}
        head -c 30000 | tar "$@"
        kill -KILL $$
    """,
    "silent about a full disk": """
        PATH=${PATH#*:}
        tar "$@"
        exit 0
    """,
    "recording": """
        (find /proc/$$/fd -mindepth 1 -printf '%f %l\\n') > "$0.fds"
        # Read by the shell itself: a child would see it blocking signals while it starts one.
        while read -r key value; do
            case $key in SigBlk:|SigIgn:) printf '%s\\t%s\\n' "$key" "$value";; esac
        done < /proc/$$/status > "$0.signals"
        PATH=${PATH#*:}
        exec tar "$@"
    """,
}


def make_fake_tools():
    for name, script in FAKE_TARS.items():
        support.write_script(fake(name) + "/tar", script)
    # The recording tar's twin for gzip.
    support.write_script(fake("recording") + "/gzip",
                         FAKE_TARS["recording"].replace("exec tar", "exec gzip"))
    for _, folder in FLAVOURS:
        gzip = os.path.join(folder or "/bin", "gzip")
        os.makedirs(fake("no tar", folder))
        os.symlink(gzip, fake("no tar", folder) + "/gzip")


def fake(name, flavour=None):
    return os.path.join(TOOLS, name.replace(" ", "-") + ("-busybox" if flavour else ""))


def local_time(*date):
    return time.mktime(date + (12, 0, 0, 0, 0, -1))


class MainScreenCase(unittest.TestCase):
    def setUp(self):
        from Tools import HardwareInfoVu
        from standin.session import Session
        HardwareInfoVu.set_device_name("solo2")
        support.reset_box()
        support.make_module_folder(RELEASE_FOLDER)
        support.write_file(MODULE_FILE, "old driver", mtime=local_time(2015, 3, 5))
        self.session = Session()
        self.closed = []
        self.screen = support.laid_out(self.session.openWithCallback(lambda *value: self.closed.append(value),
                                                                     M.DriverManager, PLUGIN_PATH))

    def top(self):
        return self.session.current_dialog

    def assertBox(self, text, kind):
        box = self.top()
        self.assertIsInstance(box, MessageBox)
        self.assertEqual((text, kind, "[Orvane DriverManager]"), (box.text, box.type, box.title))
        return box


class ReportAndMenuTest(MainScreenCase):
    def test_screen_after_layout(self):
        s = self.screen
        self.assertEqual("[Current drivers: ]5.3.2015", s["status"].getText())
        self.assertEqual([
            ("installlocal", "[Install drivers from a local device]",
             "[choose drivers from local filesystem to install]", support.picture("services.png"), None),
            ("downloaddriver", "[Download and install drivers from Vu+ website]",
             "[choose drivers for download/install]", support.picture("restoresettings.png"), None),
        ], s["menu"].list)
        self.assertIs(s.list, s["menu"].list)
        self.assertEqual(("[Orvane DriverManager]", "[Orvane DriverManager]", "[Exit]", "[OK]"),
                         (s.title, s["title"].getText(), s["key_red"].getText(), s["key_green"].getText()))
        self.assertEqual((PLUGIN_PATH, self.session, "vusolo2", "", DRIVERDIR, "dvb-bcm7356.ko"),
                         (s.skin_path, s.session, s.vudevice, s.driver, s.driverdir, s.origdriverfile))
        keys = s["shortcuts"]
        self.assertEqual((["SetupActions", "ColorActions", "DirectionActions"], -2,
                          ["cancel", "green", "ok", "red", "yellow"]),
                         (keys.contexts, keys.prio, sorted(keys.actions)))

    def test_driver_date_or_not_available(self):
        # Each model's own main module among every model's, each of another date.
        main_modules = [("duo", "dvb-bcm7335.ko"), ("solo", "dvb-bcm7325.ko"), ("uno", "dvb-bcm7413.ko"),
                        ("ultimo", "dvb-bcm7413.ko"), ("solo2", "dvb-bcm7356.ko"), ("duo2", "dvb-bcm7424.ko"),
                        ("solose", "dvb-bcm7241.ko"), ("zero", "dvb-bcm7362.ko")]
        dates = {name: (2010 + n, n + 1, n + 10) for n, name in enumerate(sorted(set(name for _, name in main_modules)))}
        cases = [(model, dates, "[Current drivers: ]%d.%d.%d" % dates[name][::-1]) for model, name in main_modules]
        cases += [
            # (model, {module file: date}, status)
            ("solo2", {"dvb-bcm7356.ko": (2015, 3, 5)}, "[Current drivers: ]5.3.2015"),
            ("solo2", {"dvb-bcm7356.ko": (2014, 12, 25)}, "[Current drivers: ]25.12.2014"),
            ("duo", {"dvb-bcm7335.ko": (2013, 1, 1)}, "[Current drivers: ]1.1.2013"),
            ("ultimo", {"dvb-bcm7413.ko": (2016, 10, 9)}, "[Current drivers: ]9.10.2016"),
            ("solo2", {}, "[Current drivers: ][not available]"),
            ("solo2", {"dvb-bcm7424.ko": (2015, 3, 5)}, "[Current drivers: ][not available]"),
            ("something", {"dvb-bcm7356.ko": (2015, 3, 5)}, "[Current drivers: ][not available]"),
        ]
        from Tools import HardwareInfoVu
        with support.Table(self) as table:
            for model, modules, status in cases:
                with table.row((model, sorted(modules) if len(modules) < 2 else "every model's main module")):
                    support.reset_box()
                    support.make_module_folder(RELEASE_FOLDER)
                    for name, date in modules.items():
                        support.write_file(DRIVERDIR + name, "driver", mtime=local_time(*date))
                    HardwareInfoVu.set_device_name(model)
                    screen = support.laid_out(self.session.open(M.DriverManager, PLUGIN_PATH))
                    self.assertEqual(status, screen["status"].getText())
                    self.assertEqual(["installlocal", "downloaddriver"], [row[0] for row in screen["menu"].list])
        self.assertFalse(hasattr(screen, "origdriverfile"), "no module file is known for an unknown model")

    def test_each_opening_makes_its_own_report(self):
        other = support.laid_out(self.session.open(M.DriverManager, PLUGIN_PATH, 7))
        self.assertIsNot(other.list, self.screen.list)
        self.assertEqual(self.screen["status"].getText(), other["status"].getText())

    def test_skin_without_title_only_logs(self):
        with support.skin_without_title() as log:
            screen = support.laid_out(self.session.open(M.DriverManager, PLUGIN_PATH))
            printed = log.getvalue()
        self.assertEqual('self["title"] was not found in skin\n', printed)
        self.assertNotIn("title", screen)
        self.assertEqual("[Current drivers: ]5.3.2015", screen["status"].getText())


class KeysTest(MainScreenCase):
    def test_colour_and_exit_keys_close_the_screen(self):
        for key in ("green", "yellow", "red", "exit"):
            self.setUp()
            self.session.press(key)
            self.assertTrue(self.screen.closed, key)
            self.assertEqual([()], self.closed, key)

    def test_ok_opens_the_chosen_sub_screen(self):
        opened = []

        def recorder(name):
            def open_screen(session, *args):
                opened.append((name, session) + args)
                from Screens.Screen import Screen
                return Screen(session)
            return open_screen

        real = M.DriverManagerFile, M.DriverManagerDownload
        M.DriverManagerFile, M.DriverManagerDownload = recorder("file"), recorder("download")
        try:
            self.session.press("ok")
            self.top().close(None)
            self.session.press("down")
            self.session.press("ok")
            self.top().close(None)
        finally:
            M.DriverManagerFile, M.DriverManagerDownload = real
        self.assertEqual([("file", self.session, "/media/", PLUGIN_PATH), ("download", self.session, PLUGIN_PATH)],
                         opened)

    def test_ok_on_the_real_browser_starts_in_media(self):
        os.makedirs("/media/usb")
        self.session.press("ok")
        browser = self.top()
        self.assertIsInstance(browser, M.DriverManagerFile)
        self.assertEqual(("/media/", PLUGIN_PATH), (browser["filelist"].getCurrentDirectory(), browser.skin_path))

    def test_ok_on_a_row_without_key_or_an_unknown_key_does_nothing(self):
        for key in (None, "other"):
            self.screen.list[:] = [(key, "text", "description", None, None)]
            self.screen.runMenuEntry()
            self.assertEqual(([self.screen], False), (self.session.dialog_stack, self.screen.closed), key)

    def test_failed_kernel_detection_gives_an_empty_screen_and_the_error_box(self):
        support.reset_box("Linux version 3.14 (gcc) #1")
        result = support.run_child('''
            sys.path.insert(0, %r)
            import DriverManager as M
            from standin.session import Session
            from Screens.MessageBox import MessageBox
            session = Session()
            closed = []
            from standin.mainloop import loop
            screen = session.openWithCallback(lambda *v: closed.append(v), M.DriverManager, "/p")
            loop.run_until(lambda: screen.laid_out)
            empty = (screen.list, screen["menu"].list, screen["status"].getText(),
                     hasattr(screen, "driver"), hasattr(screen, "driverdir"))
            session.press("ok")
            box = session.current_dialog
            shown = (box.text, box.type == MessageBox.TYPE_ERROR, box.title)
            session.press("ok")
            result = (empty, shown, closed, session.dialog_stack == [])
        ''' % support.MARKING_DIR)
        self.assertEqual((([], [], "", False, False),
                          ("[Sorry, detection of current kernel version failed !]", True, "[Orvane DriverManager]"),
                          [()], True), result)


class InstallTest(MainScreenCase):
    def choose(self, path):
        self.screen.selectedDriver(path)
        return self.assertBox("[Are you sure you want to install\nfollowing drivers:\n]" + path,
                              MessageBox.TYPE_YESNO)

    def answer(self, yes):
        if not yes:
            self.session.press("down")
        self.session.press("ok")

    def test_no_choice_shows_nothing(self):
        self.screen.selectedDriver(None)
        self.assertEqual(([self.screen], ""), (self.session.dialog_stack, self.screen.driver))

    def test_install_then_reboot(self):
        package = support.make_package("/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz",
                                       GOOD_MEMBERS)
        self.choose(package)
        self.answer(yes=True)
        self.assertEqual({MODULE_FILE: "new driver", DRIVERDIR + "dvb_base.ko": "new base"},
                         support.snapshot(DRIVERDIR))
        self.assertBox("[Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?]",
                       MessageBox.TYPE_YESNO)
        self.answer(yes=True)
        self.assertEqual(2, self.session.quit_value)
        # The report is not refreshed while the screen stays open.
        self.assertEqual("[Current drivers: ]5.3.2015", self.screen["status"].getText())

    def test_declined_install_or_reboot_changes_nothing_more(self):
        package = support.make_package("/media/usb/p.tar.gz", GOOD_MEMBERS)
        self.choose(package)
        self.answer(yes=False)
        self.assertEqual({MODULE_FILE: "old driver"}, support.snapshot(DRIVERDIR))
        self.assertEqual((package, self.screen), (self.screen.driver, self.top()))
        self.choose(package)
        self.answer(yes=True)
        self.answer(yes=False)
        self.assertEqual((None, self.screen), (self.session.quit_value, self.top()))

    def test_answers_equal_to_true_count_as_yes(self):
        package = support.make_package("/media/usb/p.tar.gz", GOOD_MEMBERS)
        self.screen.driver = package
        for answer, installs in [(False, False), (0, False), (2, False), ("yes", False), (None, False),
                                 (1, True), (True, True)]:
            support.write_file(MODULE_FILE, "old driver")
            self.screen.installDriver(answer)
            self.assertEqual("new driver" if installs else "old driver", support.snapshot(DRIVERDIR)[MODULE_FILE],
                             answer)
            self.screen.rebootSTB(answer)
            self.assertEqual(2 if installs else None, self.session.quit_value, answer)
            self.session.quit_value = None
            del self.session.dialog_stack[1:]
        # Without an answer: no.
        support.write_file(MODULE_FILE, "old driver")
        self.screen.installDriver()
        self.screen.rebootSTB()
        self.assertEqual(("old driver", None, [self.screen]),
                         (support.snapshot(DRIVERDIR)[MODULE_FILE], self.session.quit_value, self.session.dialog_stack))

    def test_a_path_with_shell_characters_is_unpacked_from_exactly_that_file(self):
        path = "/media/usb/a b;touch /tmp/ran;$(touch /tmp/ran2)`touch /tmp/ran3`'\"q.tar.gz"
        support.make_package(path, GOOD_MEMBERS)
        self.choose(path)
        self.answer(yes=True)
        self.assertEqual("new driver", support.snapshot(DRIVERDIR)[MODULE_FILE])
        self.assertEqual([], support.box_entries("/tmp"))

    def test_installing_twice_overwrites(self):
        first = support.make_package("/media/usb/1.tar.gz", GOOD_MEMBERS)
        second = support.make_package("/media/usb/2.tar.gz", {"dvb-bcm7356.ko": "newer driver"})
        for package in (first, second):
            self.screen.driver = package
            self.screen.installDriver(True)
            self.session.press("exit")
        self.assertEqual({MODULE_FILE: "newer driver", DRIVERDIR + "dvb_base.ko": "new base"},
                         support.snapshot(DRIVERDIR))


# The box's modules before an install: they must survive every failure.
OLD_SET = {"dvb-bcm7356.ko": "old driver", "dvb_base.ko": "old base", "sub/dvb-ci.ko": "old ci"}
GOOD = support.member("dvb-bcm7356.ko", "new driver")
ELSEWHERE = "/media/elsewhere"
PACKAGE = "/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz"
CLIMBS = "the package holds a member name with \"..\", which leaves the folder"
NO_MODULE = "the package holds no kernel module (.ko)"
NOT_REGULAR = PACKAGE + " is not a regular file"
GZIP_DAMAGED = "the package's gzip data is damaged or cut short"


def random_module(seed, size=64 << 10):
    rng = random.Random(seed)
    return ("%0*x" % (2 * size, rng.getrandbits(8 * size))).decode("hex")


# Three modules of 64 KB that gzip cannot shrink; the flash sizes below are
# counted in them (the old set takes three 4 KB pages).
BIG = {"dvb-bcm7356.ko": random_module(1), "dvb_base.ko": random_module(2), "dvb_extra.ko": random_module(3)}


BIG_MEMBERS = sorted(support.member(name, content) for name, content in BIG.items())


def package(*members, **options):
    return lambda path: support.make_package(path, list(members), **options)


def cut_in_half(path):
    support.make_package(path, BIG)
    return support.make_package(path, BIG, cut=os.path.getsize(path) // 2)


def lone_zero_block(path):
    """A module, one zero block, then another member: GNU tar ends at the
    zero block, BusyBox reads on."""
    first = support.tar_bytes({"dvb-bcm7356.ko": "new driver"}, end=False)
    return support.write_file(path, support.gzipped(first + "\0" * 512 + support.tar_bytes({"evil.ko": "evil"})))


def xz_compressed(path):
    xz = subprocess.Popen(["xz", "-c"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return support.write_file(path, xz.communicate(support.tar_bytes(BIG))[0])


def raw_member(name, kind, content, **fields):
    """A header written as given (any type, any content) and its content."""
    info, _ = support.member(name, kind=kind, **fields)
    info.size = len(content)
    return info.tobuf(tarfile.USTAR_FORMAT) + content + "\0" * (-len(content) % 512)


def raw_package(*parts):
    return lambda path: support.write_file(path, support.gzipped("".join(parts) + support.tar_bytes([GOOD])))


def with_prefix_bytes(header):
    """An old GNU header with bytes where ustar keeps its prefix, summed again."""
    block = header[:345] + "pre" + header[348:]
    block = block[:148] + " " * 8 + block[156:]
    return block[:148] + "%06o\0 " % sum(bytearray(block[:512])) + block[156:]


def fifo(path):
    os.makedirs(os.path.dirname(path))
    os.mkfifo(path)
    return path


def folder(path):
    os.makedirs(path)
    return path


@contextlib.contextmanager
def plain_box():
    yield


def flash(kilobytes, inodes=None):
    """The modules folder on a small flash of its own, where tar unpacks."""
    @contextlib.contextmanager
    def box():
        with support.small_tmpfs("/lib/modules", kilobytes, inodes):
            os.makedirs(DRIVERDIR)
            yield
    return box


def planted(path, link_target=ELSEWHERE):
    """A link that an install of old left in extra/."""
    return lambda: os.symlink(link_target, path)


def nothing():
    pass


def no_tools(flavour):
    return None


def fake_tools(name):
    return lambda flavour: fake(name)


class Case(object):
    def __init__(self, what, make, box=plain_box, prepare=nothing, tools=no_tools, alone=False, reason=None):
        self.what, self.make, self.box, self.prepare = what, make, box, prepare
        self.tools, self.alone, self.reason = tools, alone, reason


FAULTS = [
    Case("a symbolic link member", package(GOOD, support.member("evil", kind=tarfile.SYMTYPE, linkname=ELSEWHERE)),
         reason="the package holds a symbolic link member"),
    Case("a hard link member",
         package(GOOD, support.member("copy.ko", kind=tarfile.LNKTYPE, linkname="dvb-bcm7356.ko")),
         reason="the package holds a hard link member"),
    Case("a device member", package(GOOD, support.member("null.ko", kind=tarfile.CHRTYPE, devmajor=1, devminor=3)),
         reason="the package holds a device node member"),
    Case("a FIFO member", package(GOOD, support.member("fifo.ko", kind=tarfile.FIFOTYPE)),
         reason="the package holds a FIFO member"),
    Case("a member climbing out", package(GOOD, support.member("../../evil.ko", "evil")), reason=CLIMBS),
    Case("a member climbing out in a folder", package(GOOD, support.member("sub/../../x.ko", "evil")),
         reason=CLIMBS),
    Case("an extended header's path climbing out",
         package(support.member("dvb-bcm7356.ko", "new", pax_headers={u"path": u"../evil.ko"}),
                 format=tarfile.PAX_FORMAT), reason=CLIMBS),
    Case("an absolute member", package(GOOD, support.member(ELSEWHERE + "/x.ko", "evil")),
         reason="the package holds a member name that starts at the root"),
    Case("a name longer than a path", package(GOOD, support.member("n" * 5000 + ".ko", "x")),
         reason="the package holds a member name longer than a path"),
    Case("a lone zero block", lone_zero_block, reason="the package holds a lone zero block inside the archive"),
    Case("an extended header setting a size",
         package(support.member("dvb-bcm7356.ko", "new", pax_headers={u"size": u"3"}), format=tarfile.PAX_FORMAT),
         reason="the package holds an extended header that sets a member's size"),
    # Shapes that GNU tar and the BusyBox builds read differently.
    Case("a regular member whose name ends in a slash",
         raw_package(raw_member("sub/", tarfile.REGTYPE, support.tar_bytes({"s1.ko": "1", "s2.ko": "2"}, end=False))),
         reason="the package holds a file member whose name ends in \"/\", which tars read as a folder"),
    Case("a pax record with two blanks after its length", raw_package(raw_member("x", tarfile.XHDTYPE, "13  size=512\n")),
         reason="the package holds a damaged extended header"),
    Case("a global pax header", raw_package(raw_member("g", tarfile.XGLTYPE, "16 path=evil.ko\n")),
         reason="the package holds a global extended header, which the tars read differently"),
    Case("old GNU magic with prefix bytes",
         raw_package(with_prefix_bytes(support.tar_bytes([support.member("x.ko", "x")], end=False))),
         reason="the package holds prefix bytes in an old GNU header"),
    Case("a regular member with a link name",
         package(GOOD, support.member("copy.ko", linkname="dvb-bcm7356.ko")),
         reason="the package holds a link name on a member that is not a link"),
    Case("an empty archive", package(), reason=NO_MODULE),
    Case("a tarball of photos", package(support.member("holiday.jpg", "jpeg")), reason=NO_MODULE),
    Case("gzip of something else", lambda path: support.write_file(path, support.gzipped("just text\n" * 100)),
         reason="the package holds a damaged member header"),
    Case("cut after the first bytes", package(*BIG_MEMBERS, cut=64), reason=GZIP_DAMAGED),
    Case("cut in the middle", cut_in_half, reason=GZIP_DAMAGED),
    Case("a tar not compressed", lambda path: support.write_file(path, support.tar_bytes(BIG)),
         reason="the package is not gzip-compressed"),
    Case("a tar compressed with bzip2", lambda path: support.write_file(path, bz2.compress(support.tar_bytes(BIG))),
         reason="the package is bzip2-compressed, not gzip"),
    Case("a tar compressed with xz", xz_compressed, reason="the package is xz-compressed, not gzip"),
    # A regular file whose reads fail: the memory of the GUI's process at address 0.
    Case("a package that cannot be read", lambda path: "/proc/self/mem",
         reason="cannot read the package: Input/output error"),
    Case("a FIFO as the package", fifo, reason=NOT_REGULAR),
    Case("a folder as the package", folder, reason=NOT_REGULAR),
    Case("a missing package", lambda path: path, reason=NOT_REGULAR),
    Case("a link in extra/ where the package has a folder", package(support.member("evil/x.ko", "evil")),
         prepare=planted(DRIVERDIR + "evil"),
         reason="the driver folder has a file or link where the package has the folder evil"),
    Case("a folder in extra/ where the package has a file", package(GOOD, support.member("sub", "a file")),
         reason="the driver folder has a folder where the package has the file sub"),
    Case("no room for the staging folder", package(GOOD), box=flash(1024, inodes=7),
         reason="cannot make a staging folder in /lib/modules/3.14.28-1.8/extra: No space left on device"),
    Case("a package larger than the flash", package(*BIG_MEMBERS), box=flash(12 + 96),
         reason="the package holds more bytes than the driver folder's file system has room for"),
    # Room enough for the bytes, but no inode for the last module: tar's own
    # words come first, then its status.
    Case("a full flash at the last module", package(*BIG_MEMBERS), box=flash(12 + 192 + 16, inodes=13),
         reason={"GNU tar": "tar failed with exit status 2 on " + PACKAGE,
                 "BusyBox": "tar failed with exit status 1 on " + PACKAGE}),
    # GNU tar reads on after a failed write, BusyBox stops reading: each is caught where it shows.
    Case("a tar silent about a full flash", package(*BIG_MEMBERS), box=flash(12 + 192 + 16, inodes=13),
         tools=fake_tools("silent about a full disk"),
         reason={"GNU tar": "the package unpacked fewer entries than it holds",
                 "BusyBox": "tar stopped before the end of the archive"}),
    # A tar that ends without a word of its own.
    Case("tar killed mid-way", package(*BIG_MEMBERS), tools=fake_tools("killed mid-way"),
         reason="tar was ended by signal 9 (Killed) on " + PACKAGE),
    Case("no tar at all", package(GOOD), tools=lambda flavour: fake("no tar", flavour), alone=True,
         reason="no tar on PATH to unpack " + PACKAGE),
]


def box_state():
    """/lib/modules and /media, each file by its digest."""
    return support.tree("/lib/modules", digests=True), support.tree("/media", digests=True)


class InstallFaultTest(MainScreenCase):
    longMessage = True

    def install(self, path):
        """The message shown, and the lines of our own on standard error."""
        return support.install_answered_yes(self, self.screen, path)

    def test_every_fault_leaves_the_box_as_it_was_with_either_tar(self):
        with support.Table(self) as table:
            for flavour, tools in FLAVOURS:
                for case in FAULTS:
                    with table.row((flavour, case.what)):
                        self.check_fault_changes_nothing(flavour, tools, case)

    def check_fault_changes_nothing(self, flavour, tools, case):
        support.reset_box()
        support.make_module_folder(RELEASE_FOLDER, extra=False)
        with case.box():
            if not os.path.isdir(DRIVERDIR):
                os.mkdir(DRIVERDIR)
            for name, content in OLD_SET.items():
                support.write_file(DRIVERDIR + name, content)
            os.makedirs(ELSEWHERE)
            case.prepare()
            path = case.make(PACKAGE)
            before = box_state()
            front = [case.tools(tools)] if case.alone else [case.tools(tools), tools]
            with support.tools_path(front, alone=case.alone):
                message, reasons = self.install(path)
            reason = case.reason.get(flavour) if isinstance(case.reason, dict) else case.reason
            self.assertEqual((FAILED, ["DriverManager: " + reason] if reason else []), (message, reasons))
            self.assertEqual(before, box_state())
            self.assertEqual([], support.children())

    def test_a_host_that_does_not_ignore_sigpipe_survives_a_tar_that_dies(self):
        support.make_package(PACKAGE, BIG)
        result = support.run_child([support.MAIN_SCREEN_IN_CHILD, '''
            import signal
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            result = install(open_main_screen(), %r)
        ''' % PACKAGE], env={"PATH": fake("killed mid-way") + ":" + os.environ["PATH"]})
        self.assertEqual("Installation of drivers failed !!!", result)


@contextlib.contextmanager
def read_only_after_the_cut():
    """The modules folder on a flash of its own, read-only once the cut has
    happened (as a root that the box's start mounts read-only)."""
    with support.small_tmpfs("/lib/modules", 4096):
        os.makedirs(DRIVERDIR)
        yield lambda: subprocess.check_call(["mount", "-o", "remount,ro", "/lib/modules"])
        subprocess.check_call(["mount", "-o", "remount,rw", "/lib/modules"])


@contextlib.contextmanager
def writable():
    yield nothing


@contextlib.contextmanager
def failing_depmod():
    folder = support.work_folder("depmod-")
    support.write_script(folder + "/depmod", "exit 1\n")
    with support.tools_path([folder]):
        yield nothing
    shutil.rmtree(folder)


def staged_file_stuck():
    """dvb_base.ko, staged, cannot be moved: what is left of the staging
    folder is kept under another name. Returns the undoing of it."""
    subprocess.check_call(["chattr", "+i", "/lib/modules/.DriverManager-staging/new/1"])
    return lambda: subprocess.check_call(["chattr", "-i", "/lib/modules/.DriverManager-kept-1/new/1"])


class InterruptedInstallNoticeTest(MainScreenCase):
    longMessage = True

    def test_the_main_screen_tells_what_finishing_an_interrupted_install_did_and_offers_the_restart(self):
        interrupted = "[An interrupted install "
        restart = "\nYou should restart your Vu+ STB:\nReboot now ?]"
        cases = [
            # (box, after the cut, notice, its kind, extra/ after it)
            (writable, nothing, interrupted + "has been finished: the new drivers are in place." + restart,
             MessageBox.TYPE_YESNO, "new"),
            (failing_depmod, nothing, "[The new drivers are in place, but the install could not be completed: the "
             "next start tries again." + restart, MessageBox.TYPE_YESNO, "new"),
            (writable, staged_file_stuck,
             interrupted + "could not be finished: the old drivers were put back." + restart, MessageBox.TYPE_YESNO,
             "old"),
            (read_only_after_the_cut, None, interrupted + "could not be finished: the drivers may be a mix of old and "
             "new files.]", MessageBox.TYPE_ERROR, "mixed"),
        ]
        sets = {"old": {DRIVERDIR + name: content for name, content in OLD_SET.items()},
                "new": dict({DRIVERDIR + name: content for name, content in OLD_SET.items()},
                            **{DRIVERDIR + name: content for name, content in GOOD_MEMBERS.items()})}
        sets["mixed"] = dict(sets["old"], **{MODULE_FILE: "new driver"})
        with support.Table(self) as table:
            for box, after_cut, notice, kind, after in cases:
                with table.row((box.__name__, notice)):
                    support.reset_box()
                    with box() as read_only:
                        os.path.isdir(DRIVERDIR) or os.makedirs(DRIVERDIR)
                        for name, content in OLD_SET.items():
                            support.write_file(DRIVERDIR + name, content)
                        support.make_package(PACKAGE, GOOD_MEMBERS)
                        # Renames: two try where the staging folder can be,
                        # two stage the files; dvb-bcm7356.ko aside and in;
                        # the cut comes as dvb_base.ko goes aside.
                        support.install_cut_at_rename(PACKAGE, 7)
                        undo = (after_cut or read_only)()
                        try:
                            screen = support.laid_out(self.session.open(M.DriverManager, PLUGIN_PATH))
                        finally:
                            if undo:
                                undo()
                        self.assertBox(notice, kind)
                        self.assertEqual(sets[after], support.snapshot(DRIVERDIR))
                        self.assertTrue(screen["status"].getText().startswith("[Current drivers: ]"))
                        if kind == MessageBox.TYPE_YESNO:
                            self.session.press("ok")
                            self.assertEqual(2, self.session.quit_value)
                        self.session.quit_value = None


class StagedInstallTest(MainScreenCase):
    longMessage = True

    def install_with_each_tar(self, prepare, make, fake_folder=None):
        """Installs, with either tar (behind a fake's folder), the package
        `make` makes on a box that `prepare` set up; yields the flavour and
        what was written to standard output once each install succeeded."""
        for flavour, tools in FLAVOURS:
            support.reset_box()
            support.make_module_folder(RELEASE_FOLDER)
            os.makedirs(ELSEWHERE)
            prepare()
            path = make(PACKAGE)
            self.screen.driver = path
            with support.tools_path([fake_folder, tools]), support.captured_output(1) as listing:
                self.screen.installDriver(True)
            self.assertEqual(INSTALLED, self.top().text, flavour)
            self.top().close(False)
            self.assertEqual([], support.children(), flavour)
            yield flavour, listing.text

    def test_the_new_set_is_complete_root_owned_and_no_one_else_may_write_it(self):
        members = [support.member(".", kind=tarfile.DIRTYPE, mode=0o777),
                   support.member("dvb-bcm7356.ko", "new driver", mode=0o6777, uid=1000, gid=1000),
                   support.member("sub", kind=tarfile.DIRTYPE, mode=0o777, uid=1000),
                   support.member("sub/dvb-ci.ko", "new ci", mode=0o666),
                   support.member("new", kind=tarfile.DIRTYPE, mode=0o2775),
                   support.member("new/dvb-fe.ko", "new fe", mode=0o640)]

        def old_set():
            for name, content in OLD_SET.items():
                support.write_file(DRIVERDIR + name, content)

        for flavour, listing in self.install_with_each_tar(old_set, package(*members)):
            root = (0, 0)
            self.assertEqual({
                KERNEL_FOLDER + "/extra": ("040755", root, None),
                DRIVERDIR + "dvb-bcm7356.ko": ("0100755", root, "new driver"),
                DRIVERDIR + "dvb_base.ko": ("0100644", root, "old base"),
                DRIVERDIR + "sub": ("040755", root, None),
                DRIVERDIR + "sub/dvb-ci.ko": ("0100644", root, "new ci"),
                DRIVERDIR + "new": ("040755", root, None),
                DRIVERDIR + "new/dvb-fe.ko": ("0100640", root, "new fe"),
            }, support.without_module_index(support.tree(KERNEL_FOLDER)), flavour)

    def test_the_listing_goes_to_standard_output(self):
        for flavour, listing in self.install_with_each_tar(lambda: None, package(GOOD, support.member("dvb_base.ko"))):
            self.assertEqual(["dvb-bcm7356.ko", "dvb_base.ko"], listing.splitlines(), flavour)

    def test_a_link_where_a_file_goes_is_replaced_never_followed(self):
        def link():
            support.write_file(ELSEWHERE + "/target", "elsewhere")
            os.symlink(ELSEWHERE + "/target", MODULE_FILE)

        for flavour, _ in self.install_with_each_tar(link, package(GOOD)):
            self.assertEqual({MODULE_FILE: "new driver"}, support.snapshot(DRIVERDIR), flavour)
            self.assertFalse(os.path.islink(MODULE_FILE), flavour)
            self.assertEqual({ELSEWHERE + "/target": "elsewhere"}, support.snapshot(ELSEWHERE), flavour)

    def test_a_staging_folder_left_by_a_crash_goes_with_the_next_install(self):
        def crashed():
            for folder in (KERNEL_FOLDER, DRIVERDIR):
                stale = folder + "/.DriverManager-staging-Crash1/tree/"
                support.write_file(stale + "half.ko", "half")
                os.symlink(ELSEWHERE, stale + "link")
            support.write_file(ELSEWHERE + "/keep", "kept")

        for flavour, _ in self.install_with_each_tar(crashed, package(GOOD)):
            self.assertEqual(["extra"], support.without_module_index(os.listdir(KERNEL_FOLDER)), flavour)
            self.assertEqual({MODULE_FILE: "new driver"}, support.snapshot(DRIVERDIR), flavour)
            self.assertEqual({ELSEWHERE + "/keep": "kept"}, support.snapshot(ELSEWHERE), flavour)

    def test_the_tools_get_no_descriptor_and_no_signal_setting_of_ours(self):
        import signal
        self.assertEqual((signal.SIG_IGN, signal.SIG_IGN),
                         (signal.getsignal(signal.SIGPIPE), signal.getsignal(signal.SIGXFSZ)))
        # What a tool finds ignored anyway: what this process was started
        # with (a shell's background job ignores SIGINT and SIGQUIT), less the
        # two signals that the interpreter ignores itself.
        # The masks use the numbers of the machine's kernel, which those of an
        # emulated interpreter may differ from: the machine's own tells them.
        started_with = subprocess.check_output(["grep", "^SigIgn:", "/proc/self/status"]).split()[1]
        numbers = subprocess.check_output([support.HOST_PYTHON, "-c",
                                           "import signal; print signal.SIGPIPE, signal.SIGXFSZ"]).split()
        ignored = int(started_with, 16) & ~sum(1 << (int(n) - 1) for n in numbers)
        # Descriptors that a host keeps open, without close-on-exec.
        kept = os.pipe(), open("/media/kept", "w")
        recorder = fake("recording")
        try:
            for flavour, _ in self.install_with_each_tar(lambda: None, package(GOOD), recorder):
                for tool, stdin, stdout in [("gzip", PACKAGE, "pipe:"), ("tar", "pipe:", None)]:
                    with open("%s/%s.fds" % (recorder, tool)) as f:
                        fds = dict(line.rstrip("\n").split(" ", 1) for line in f)
                    # The shell's own: its script.
                    for fd in [fd for fd, target in fds.items() if target == recorder + "/" + tool]:
                        del fds[fd]
                    where = (flavour, tool, fds)
                    self.assertEqual(["0", "1", "2"], sorted(fds), where)
                    self.assertTrue(fds["0"].startswith(stdin), where)
                    if stdout:
                        self.assertTrue(fds["1"].startswith(stdout), where)
                    with open("%s/%s.signals" % (recorder, tool)) as f:
                        self.assertEqual("SigBlk:\t0000000000000000\nSigIgn:\t%016x\n" % ignored, f.read(), where)
        finally:
            os.close(kept[0][0])
            os.close(kept[0][1])
            kept[1].close()


if __name__ == "__main__":
    unittest.main()
