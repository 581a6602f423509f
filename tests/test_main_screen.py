"""The main screen: the installed driver's date, the menu and its keys,
confirmation, installation with real tar, and the reboot offer."""
import os
import sys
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
M = None


def setUpModule():
    global M
    support.reset_box()
    support.make_module_folder(RELEASE_FOLDER)
    M = support.import_module(device="solo2")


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
        cases = [
            # (model, module file, date, status)
            ("solo2", "dvb-bcm7356.ko", (2015, 3, 5), "[Current drivers: ]5.3.2015"),
            ("solo2", "dvb-bcm7356.ko", (2014, 12, 25), "[Current drivers: ]25.12.2014"),
            ("duo", "dvb-bcm7335.ko", (2013, 1, 1), "[Current drivers: ]1.1.2013"),
            ("ultimo", "dvb-bcm7413.ko", (2016, 10, 9), "[Current drivers: ]9.10.2016"),
            ("solo2", None, None, "[Current drivers: ][not available]"),
            ("solo2", "dvb-bcm7424.ko", (2015, 3, 5), "[Current drivers: ][not available]"),
            ("something", "dvb-bcm7356.ko", (2015, 3, 5), "[Current drivers: ][not available]"),
        ]
        from Tools import HardwareInfoVu
        for model, module_file, date, status in cases:
            support.reset_box()
            support.make_module_folder(RELEASE_FOLDER)
            if module_file:
                support.write_file(DRIVERDIR + module_file, "driver", mtime=local_time(*date))
            HardwareInfoVu.set_device_name(model)
            screen = support.laid_out(self.session.open(M.DriverManager, PLUGIN_PATH))
            self.assertEqual(status, screen["status"].getText(), (model, module_file))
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
            self.assertIsNone(self.screen.runMenuEntry())
            self.assertIs(self.screen, self.top())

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
        self.assertIsNone(self.screen.selectedDriver(None))
        self.assertIs(self.screen, self.top())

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
            self.assertIsNone(self.screen.installDriver(answer))
            self.assertEqual("new driver" if installs else "old driver", support.snapshot(DRIVERDIR)[MODULE_FILE],
                             answer)
            self.assertIsNone(self.screen.rebootSTB(answer))
            self.assertEqual(2 if installs else None, self.session.quit_value, answer)
            self.session.quit_value = None
        self.assertIsNone(self.screen.installDriver())
        self.assertIsNone(self.screen.rebootSTB())

    def test_damaged_or_hostile_packages_change_nothing(self):
        whole = support.make_package("/media/usb/whole.tar.gz", dict(GOOD_MEMBERS, **{"z" * 40: "x" * 200000}))
        size = os.path.getsize(whole)
        cases = {
            "truncated": support.make_package("/media/usb/truncated.tar.gz", dict(GOOD_MEMBERS, **{"z" * 40: "x" * 200000}),
                                              cut=size // 2),
            "climbs out": support.make_package("/media/usb/climbs.tar.gz",
                                               dict(GOOD_MEMBERS, **{"../../evil.ko": "evil"})),
            "climbs in a folder": support.make_package("/media/usb/deep.tar.gz",
                                                       dict(GOOD_MEMBERS, **{"sub/../../x.ko": "evil"})),
            "not an archive": support.write_file("/media/usb/plain.tar.gz", "just text"),
            "missing": "/media/usb/missing.tar.gz",
        }
        before = support.snapshot("/lib/modules")
        for name, package in sorted(cases.items()):
            self.choose(package)
            self.answer(yes=True)
            self.assertBox("[Installation of drivers failed !!!]", MessageBox.TYPE_ERROR)
            self.session.press("ok")
            self.assertEqual(before, support.snapshot("/lib/modules"), name)
            self.assertIs(self.screen, self.top(), name)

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


if __name__ == "__main__":
    unittest.main()
