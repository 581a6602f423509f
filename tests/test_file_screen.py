"""The local package browser: real folders and files under /media, the name
test, the status line, and the hand-off to the main screen's install."""
import os
import stat
import sys
import unittest

import support

sys.path.insert(0, support.HOST_DIR)
from Components.FileList import FileList  # noqa: E402
from Tools import HardwareInfoVu  # noqa: E402
from standin.session import Session  # noqa: E402

RELEASE = "Linux version 3.13.5 (gcc version 4.8.4) #1 SMP"
DRIVERDIR = "/lib/modules/3.13.5/extra/"
GOOD = "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz"
# The statuses on an entry that is no package, and after green there.
NOT_A_PACKAGE = ("[no valid drivers]", "[no valid drivers]")
M = None


def setUpModule():
    global M
    support.reset_box(RELEASE)
    support.make_module_folder("3.13.5")
    M = support.import_module(device="solo2")


class BrowserCase(unittest.TestCase):
    def setUp(self):
        HardwareInfoVu.set_device_name("solo2")
        support.reset_box(RELEASE)
        support.make_module_folder("3.13.5")
        self.session = Session()
        self.results = []

    def open(self, folder="/media/"):
        return self.session.openWithCallback(lambda *value: self.results.append(value), M.DriverManagerFile,
                                             folder, "/plugins/DriverManager")

    def status(self, screen):
        return screen["driverfile"].getText()


class NameTest(BrowserCase):
    def test_which_names_are_packages_for_this_box(self):
        cases = [
            # (box model, running kernel version, file name, accepted)
            ("solo2", "3.13.5", GOOD, True),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-20140206_1.tar.gz", True),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-x.tar.gz", True),
            # Exactly the index scan's shape: the kernel right after the device, a stamp of its characters.
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-20140206-3.13.5.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2se-3.13.5-20140206.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-2014 02 06.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-\xc3\xa9t\xe9.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tgz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.TAR.GZ", False),
            ("solo2", "3.13.5", "VUPLUS-DVB-MODULES-vusolo2-3.13.5-20140206.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-VUSOLO2-3.13.5-20140206.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo-3.13.5-20140206.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.14.28-20140206.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3x13x5-20140206.tar.gz", False),
            ("solo2", "3.13.5", "x-vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz", False),
            ("solo2", "3.13.5", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz.part", False),
            # A vusolo box takes neither vusolo2 nor vusolose packages.
            ("solo", "3.13.5", "vuplus-dvb-modules-vusolo-3.13.5-20140206.tar.gz", True),
            ("solo", "3.13.5", GOOD, False),
            ("solo", "3.13.5", "vuplus-dvb-modules-vusolose-3.13.5-20140206.tar.gz", False),
            # Kernel 3.14.2 takes its own packages only.
            ("solo", "3.14.2", "vuplus-dvb-modules-vusolo-3.14.2-20150101.tar.gz", True),
            ("solo", "3.14.2", "vuplus-dvb-modules-vusolo-3.14.28-20150101.tar.gz", False),
            ("solo", "3.14.2", "vuplus-dvb-modules-vusolo-13.14.2-20150101.tar.gz", False),
            ("solo", "3.14.2", "vuplus-dvb-modules-vusolo-4.1.20-20150101-for-3.14.2.tar.gz", False),
            ("solo", "3.14.2", "vuplus-dvb-modules-vusolo-4.1.20-1-for-3.14.2-20150101.tar.gz", False),
            # A model outside the table: no vendor package passes.
            ("box9000", "3.13.5", GOOD, False),
            ("box9000", "3.13.5", "vuplus-dvb-modules-noDevice-3.13.5-20140206.tar.gz", True),
        ]
        try:
            with support.Table(self) as table:
                for model, kernel, name, accepted in cases:
                    with table.row((model, kernel, name)):
                        M.kernel_version = kernel
                        self.judge(model, name, lambda path: support.write_file(path), accepted)
        finally:
            M.kernel_version = "3.13.5"

    def test_only_regular_files_are_packages(self):
        def fifo(path):
            os.mkfifo(path)

        def device(path):
            os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))

        def folder(path):
            os.mkdir(path)

        def dangling_link(path):
            os.symlink("/media/usb/gone.tar.gz", path)

        def link_to_a_package(path):
            support.write_file("/media/other/p.tar.gz")
            os.symlink("/media/other/p.tar.gz", path)

        rows = [
            # (what is made, accepted, the statuses when refused)
            (fifo, False, NOT_A_PACKAGE), (device, False, NOT_A_PACKAGE),
            (folder, False, ("/media/usb/%s/" % GOOD, "[Invalid Choice]")),
            (dangling_link, False, NOT_A_PACKAGE), (link_to_a_package, True, NOT_A_PACKAGE),
        ]
        with support.Table(self) as table:
            for make, accepted, refused in rows:
                with table.row(make.__name__):
                    self.judge("solo2", GOOD, make, accepted, refused)

    def judge(self, model, name, make, accepted, refused=NOT_A_PACKAGE):
        """The status line on the entry `make` made in /media/usb/, and what
        green does there: a package is taken; anything else is refused, with
        the statuses `refused` (on the entry, after green)."""
        del self.results[:]
        support.reset_box(RELEASE)
        support.make_module_folder("3.13.5")
        os.makedirs("/media/usb")
        make("/media/usb/" + name)
        HardwareInfoVu.set_device_name(model)
        screen = self.open("/media/usb/")
        where = (model, M.kernel_version, name, make.__name__)
        self.assertEqual("", self.status(screen), "nothing is judged before the first key")
        self.session.press("down")
        shown = self.status(screen)
        self.session.press("green")
        if accepted:
            self.assertEqual((name, ("/media/usb/" + name,)), (shown, self.results.pop()), where)
            self.assertTrue(screen.closed, where)
        else:
            self.assertEqual((refused, []), ((shown, self.status(screen)), self.results), where)
            self.session.press("red")
            self.assertEqual([(None,)], self.results, where)

    def test_one_slash_between_folder_and_name(self):
        class WithoutSlash(FileList):
            def getCurrentDirectory(self):
                return FileList.getCurrentDirectory(self).rstrip("/")

        support.write_file("/media/usb/" + GOOD)
        for file_list in (FileList, WithoutSlash):
            M.FileList = file_list
            try:
                screen = self.open("/media/usb")
            finally:
                M.FileList = FileList
            self.session.press("down")
            self.assertEqual("/media/usb/" + GOOD, screen.fullpath, file_list)
            self.session.press("ok")
            self.assertEqual(("/media/usb/" + GOOD,), self.results.pop(), file_list)


class BrowsingTest(BrowserCase):
    def test_folders_are_entered_never_taken(self):
        support.write_file("/media/usb/drivers/" + GOOD)
        support.write_file("/media/usb/readme.txt")
        screen = self.open()
        self.session.press("down")
        self.assertEqual("/media/usb/", self.status(screen))
        self.session.press("green")
        self.assertEqual("[Invalid Choice]", self.status(screen))
        self.session.press("ok")
        self.assertEqual(("/media/usb/", "/media/"), (screen["filelist"].getCurrentDirectory(), self.status(screen)))
        for key, status in [("down", "/media/usb/drivers/"), ("down", "[no valid drivers]"),
                            ("up", "/media/usb/drivers/"), ("right", "[no valid drivers]"),
                            ("left", "/media/")]:
            self.session.press(key)
            self.assertEqual(status, self.status(screen), key)
        self.session.press("down")
        self.session.press("ok")
        self.session.press("down")
        self.assertEqual(GOOD, self.status(screen))
        self.session.press("ok")
        self.assertEqual([("/media/usb/drivers/" + GOOD,)], self.results)

    def test_back_and_red_leave_without_a_choice(self):
        support.write_file("/media/usb/" + GOOD)
        for key in ("exit", "red"):
            screen = self.open("/media/usb/")
            self.session.press("down")
            self.session.press(key)
            self.assertTrue(screen.closed, key)
        self.assertEqual([(None,), (None,)], self.results)

    def test_empty_listings_and_nameless_entries_keep_the_screen_usable(self):
        keys = ("down", "up", "left", "right", "green", "ok")
        none = "[no valid drivers]"
        cases = {
            # case: (the listing, the status after each key)
            "empty listing": ([], [none] * 6),
            "nameless file": ([(None, False, "?")], [none] * 6),
            "nameless folder": ([(None, True, "?")], [none] * 4 + ["[Invalid Choice]"] * 2),
        }
        for case, (entries, statuses) in sorted(cases.items()):
            class Odd(FileList):
                def changeDir(self, directory, select=None):
                    FileList.changeDir(self, directory, select)
                    self.list = list(entries)

            M.FileList = Odd
            try:
                screen = self.open()
            finally:
                M.FileList = FileList
            shown = []
            for key in keys:
                self.session.press(key)
                shown.append(self.status(screen))
            self.assertEqual((statuses, False), (shown, screen.closed), case)

    def test_unreadable_folder(self):
        os.makedirs("/media/usb")
        screen = self.open("/media/usb/gone/")
        self.session.press("down")
        self.assertEqual("/media/usb/", self.status(screen))


class HandOffTest(BrowserCase):
    def test_chosen_package_in_a_folder_with_shell_characters_installs_through_the_main_screen(self):
        folder = "/media/usb/x y;cd tmp;touch ran;$(cd tmp;touch ran2)`cd tmp;touch ran3`'/"
        support.make_package(folder + GOOD, {"dvb-bcm7356.ko": "from the stick"})
        main = support.laid_out(self.session.open(M.DriverManager, "/plugins/DriverManager"))
        self.session.press("ok")
        for key in ("down", "ok", "down", "ok", "down", "ok"):
            self.session.press(key)
        question = self.session.current_dialog
        self.assertEqual("[Are you sure you want to install\nfollowing drivers:\n]" + folder + GOOD, question.text)
        self.session.press("ok")
        self.assertEqual({DRIVERDIR + "dvb-bcm7356.ko": "from the stick"}, support.snapshot(DRIVERDIR))
        self.assertEqual([], support.box_entries("/tmp"))
        self.assertEqual("[Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?]",
                         self.session.current_dialog.text)
        self.assertIn(main, self.session.dialog_stack)


if __name__ == "__main__":
    unittest.main()
