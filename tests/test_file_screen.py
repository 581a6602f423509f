"""The local package browser: real folders and files under /media, the name
test, the status line, and the hand-off to the main screen's install."""
import os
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
            # (box model, file name, accepted)
            ("solo2", GOOD, True),
            ("solo2", "vuplus-dvb-modules-vusolo2-20140206-3.13.5.tar.gz", True),
            ("solo2", "vuplus-dvb-modules-vusolo2se-3.13.5-20140206.tar.gz", True),
            ("solo2", "vuplus-dvb-modules-vusolo2-3.13.5-2014 02 06.tar.gz", True),
            ("solo2", "vuplus-dvb-modules-vusolo2-3.13.5-\xc3\xa9t\xe9.tar.gz", True),
            ("solo2", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tgz", False),
            ("solo2", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.TAR.GZ", False),
            ("solo2", "VUPLUS-DVB-MODULES-vusolo2-3.13.5-20140206.tar.gz", False),
            ("solo2", "vuplus-dvb-modules-VUSOLO2-3.13.5-20140206.tar.gz", False),
            ("solo2", "vuplus-dvb-modules-vusolo-3.13.5-20140206.tar.gz", False),
            ("solo2", "vuplus-dvb-modules-vusolo2-3.14.28-20140206.tar.gz", False),
            ("solo2", "vuplus-dvb-modules-vusolo2-3x13x5-20140206.tar.gz", False),
            ("solo2", "x-vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz", False),
            ("solo2", "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz.part", False),
            # No separator after the device name: vusolo accepts vusolo2 and vusolose.
            ("solo", GOOD, True),
            ("solo", "vuplus-dvb-modules-vusolose-3.13.5-20140206.tar.gz", True),
            ("solo", "vuplus-dvb-modules-vusolose-3.14.28-20140206.tar.gz", False),
            # A model outside the table: no vendor package passes.
            ("box9000", GOOD, False),
            ("box9000", "vuplus-dvb-modules-noDevice-3.13.5-20140206.tar.gz", True),
        ]
        for model, name, accepted in cases:
            support.reset_box(RELEASE)
            support.make_module_folder("3.13.5")
            support.write_file("/media/usb/" + name)
            HardwareInfoVu.set_device_name(model)
            screen = self.open("/media/usb/")
            self.assertEqual("", self.status(screen), "nothing is judged before the first key")
            self.session.press("down")
            self.assertEqual(name if accepted else "[no valid drivers]", self.status(screen), (model, name))
            self.session.press("green")
            if accepted:
                self.assertEqual(("/media/usb/" + name,), self.results.pop(), (model, name))
                self.assertTrue(screen.closed)
            else:
                self.assertEqual(([], "[no valid drivers]"), (self.results, self.status(screen)), (model, name))
                self.session.press("red")
                self.assertEqual([(None,)], self.results)
                del self.results[:]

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
        entries_by_case = {"empty listing": [], "nameless file": [(None, False, "?")],
                           "nameless folder": [(None, True, "?")]}
        for case, entries in sorted(entries_by_case.items()):
            class Odd(FileList):
                def changeDir(self, directory, select=None):
                    FileList.changeDir(self, directory, select)
                    self.list = list(entries)

            M.FileList = Odd
            try:
                screen = self.open()
            finally:
                M.FileList = FileList
            for key in ("down", "up", "left", "right", "green", "ok"):
                self.session.press(key)
                self.assertIn(self.status(screen), ("[no valid drivers]", "[Invalid Choice]"), (case, key))
            self.assertFalse(screen.closed, case)

    def test_unreadable_folder(self):
        os.makedirs("/media/usb")
        screen = self.open("/media/usb/gone/")
        self.session.press("down")
        self.assertEqual("/media/usb/", self.status(screen))


class HandOffTest(BrowserCase):
    def test_chosen_package_with_shell_characters_installs_through_the_main_screen(self):
        name = "vuplus-dvb-modules-vusolo2-3.13.5-x y;cd tmp;touch ran;$(cd tmp;touch ran2)`cd tmp;touch ran3`'.tar.gz"
        support.make_package("/media/usb/" + name, {"dvb-bcm7356.ko": "from the stick"})
        main = support.laid_out(self.session.open(M.DriverManager, "/plugins/DriverManager"))
        self.session.press("ok")
        for key in ("down", "ok", "down", "ok"):
            self.session.press(key)
        question = self.session.current_dialog
        self.assertEqual("[Are you sure you want to install\nfollowing drivers:\n]/media/usb/" + name, question.text)
        self.session.press("ok")
        self.assertEqual({DRIVERDIR + "dvb-bcm7356.ko": "from the stick"}, support.snapshot(DRIVERDIR))
        self.assertEqual([], support.box_entries("/tmp"))
        self.assertEqual("[Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?]",
                         self.session.current_dialog.text)
        self.assertIn(main, self.session.dialog_stack)


if __name__ == "__main__":
    unittest.main()
