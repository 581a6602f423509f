"""The stand-in host itself: the loop, the command runner, the timer, the
session and its key dispatch, the plug-in menu. The screens' tests rely on
all of it."""
import os
import sys
import unittest

import support

sys.path[:0] = [support.HOST_DIR, os.path.join(support.ROOT, "tools")]

from Components.ActionMap import ActionMap  # noqa: E402
from Components.Console import Console  # noqa: E402
import Components.FileList as FileList_module  # noqa: E402
from Components.FileList import FileList  # noqa: E402
from Components.Sources.List import List  # noqa: E402
from Screens.MessageBox import MessageBox  # noqa: E402
from Screens.Screen import Screen  # noqa: E402
from Screens.Standby import TryQuitMainloop  # noqa: E402
from archive_server import ArchiveServer  # noqa: E402
from enigma import eTimer  # noqa: E402
from standin import activity  # noqa: E402
from standin.mainloop import loop  # noqa: E402
from standin.session import Session  # noqa: E402


class Recorder(Screen):
    """A screen that records what reaches it."""

    def __init__(self, session, *args):
        Screen.__init__(self, session)
        self.args = args
        self.events = []
        self.onLayoutFinish.append(lambda: self.events.append("layout"))
        self["menu"] = List([("a",), ("b",), ("c",)])
        self["keys"] = ActionMap(["SetupActions"], {"ok": lambda: self.events.append("ok")}, -2)
        self["colours"] = ActionMap(["ColorActions", "SetupActions"], {
            "ok": lambda: self.events.append("ok from colours"),
            "red": lambda: self.events.append("red"),
        }, -1)

    def completed(self, *args):
        self.events.append(args)


class ConsoleTest(unittest.TestCase):
    def test_command_output_and_status_arrive_on_the_loop_as_three_or_two_values(self):
        for values, completion in [(3, ("hello\n", 3, "extra")), (2, ("hello\n", 3))]:
            console, results = Console(), []
            console.completion_values = values
            console.ePopen("echo hello; exit 3", lambda *args: results.append(args), "extra")
            self.assertEqual(1, len(console.appContainers))
            self.assertEqual([], results, "the completion must wait for the loop")
            loop.run_until(lambda: results)
            self.assertEqual([completion], results)
            self.assertEqual({}, console.appContainers)

    def test_a_download_over_an_earlier_file_counts_only_the_bytes_it_wrote(self):
        # wget empties the file it is to write once it runs; until then that file is an earlier download.
        support.reset_box()
        archive = support.private_folder(self, "archive-")
        support.write_file(os.path.join(archive, "package.tar.gz"), "n" * 1000)
        support.write_file("/tmp/package.tar.gz", "e" * 3000)
        go = os.path.join(archive, "go")
        os.mkfifo(go)
        tools = support.private_folder(self, "tools-")
        support.write_script(os.path.join(tools, "wget"), """\
            read _ < '%s'
            PATH=${PATH#*:} exec wget "$@"
            """ % go)
        server = ArchiveServer(archive, port=0).start()
        self.addCleanup(server.stop)
        console = Console()
        with support.tools_path([tools]):
            console.ePopen("wget -q 'http://127.0.0.1:%d/package.tar.gz' -O /tmp/package.tar.gz" %
                           server.httpd.server_address[1])
        command, = console.appContainers.values()
        self.assertEqual(0, command.bytes_written())
        with open(go, "w") as f:
            f.write("go\n")
        loop.run_until(lambda: not console.appContainers)
        self.assertEqual(1000, command.bytes_written())

    def test_kill_stops_the_shell_and_its_children_without_a_completion(self):
        support.reset_box()
        console, results = Console(), []
        name = console.ePopen("sleep 30 & echo $! > /tmp/child; wait", lambda *args: results.append(args))
        loop.run_until(lambda: os.path.exists("/tmp/child") and open("/tmp/child").read().strip())
        child = int(open("/tmp/child").read())
        console.kill(name)
        self.assertEqual({}, console.appContainers)
        loop.run_until(lambda: not os.path.exists("/proc/%d" % child) or
                       open("/proc/%d/stat" % child).read().split()[2] == "Z")
        loop.run_pending()
        self.assertEqual([], results)

    def test_completion_for_a_closed_screen_never_reaches_it(self):
        session = Session()
        screen = support.laid_out(session.open(Recorder))
        console = Console()
        console.ePopen("true", screen.completed)
        screen.close()
        loop.run_until(lambda: not console.appContainers)
        loop.run_pending()
        self.assertEqual(["layout"], screen.events)

    def test_same_command_twice_runs_under_two_names(self):
        console, results = Console(), []
        console.ePopen("echo x", lambda *args: results.append(args))
        console.ePopen("echo x", lambda *args: results.append(args))
        self.assertEqual(2, len(console.appContainers))
        loop.run_until(lambda: len(results) == 2)


class TimerTest(unittest.TestCase):
    def test_timer_repeats_until_stopped_and_single_shot_fires_once(self):
        fired = []
        repeating, single = eTimer(), eTimer()
        repeating.timeout.get().append(lambda: fired.append("repeat"))
        single.timeout.get().append(lambda: fired.append("single"))
        repeating.start(10)
        single.start(10, True)
        loop.run_until(lambda: fired.count("repeat") >= 3)
        repeating.stop()
        count = fired.count("repeat")
        loop.run_pending()
        self.assertEqual(count, fired.count("repeat"))
        self.assertEqual(1, fired.count("single"))
        self.assertFalse(repeating.isActive())

    def test_restart_replaces_the_pending_shot(self):
        clock = support.hold_clock(self)
        fired = []
        timer = eTimer()
        timer.timeout.get().append(lambda: fired.append(clock.milliseconds))
        timer.start(10000, True)
        timer.start(1, True)
        clock.advance(1)
        self.assertEqual(([1], False), (fired, timer.isActive()))
        clock.advance(10000)
        self.assertEqual([1], fired)


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.session = Session()

    def test_open_returns_at_once_lays_out_later_once_and_close_hands_the_value_to_the_callback(self):
        results = []
        screen = self.session.openWithCallback(lambda *value: results.append(value), Recorder, 1, 2)
        self.assertIs(screen, self.session.current_dialog)
        self.assertEqual(((1, 2), []), (screen.args, screen.events), "layout comes on the loop")
        loop.run_pending()
        screen.layoutFinished()
        self.assertEqual(["layout"], screen.events)
        screen.close("/tmp/x")
        self.assertEqual([("/tmp/x",)], results)
        self.assertIsNone(self.session.current_dialog)
        self.assertTrue(screen.closed)

    def test_a_screen_closed_before_its_layout_is_never_laid_out(self):
        screen = self.session.open(Recorder)
        screen.close()
        loop.run_pending()
        self.assertEqual([], screen.events)

    def test_keys_go_to_the_most_urgent_map_of_the_screen_on_top(self):
        below = support.laid_out(self.session.open(Recorder))
        top = support.laid_out(self.session.open(Recorder))
        self.session.press("ok")
        self.session.press("red")
        self.assertEqual(["layout", "ok", "red"], top.events)
        self.assertEqual(["layout"], below.events)
        # An unbound direction moves the screen's list.
        self.session.press("down")
        self.assertEqual(("b",), top["menu"].getCurrent())

    def test_a_screen_below_may_close_while_the_box_it_opened_stays(self):
        results = []
        screen = self.session.openWithCallback(results.append, Recorder)
        box = self.session.open(MessageBox, "failed", MessageBox.TYPE_ERROR)
        screen.close(None)
        self.assertEqual([None], results)
        self.assertEqual([box], self.session.dialog_stack)

    def test_message_box_answers(self):
        cases = [(MessageBox.TYPE_YESNO, [], True), (MessageBox.TYPE_YESNO, ["down"], False),
                 (MessageBox.TYPE_YESNO, ["down", "up"], True), (MessageBox.TYPE_ERROR, [], True)]
        for kind, moves, answer in cases:
            results = []
            box = self.session.openWithCallback(results.append, MessageBox, "question?", kind)
            box.setTitle("title")
            for key in moves:
                self.session.press(key)
            self.session.press("ok")
            self.assertEqual([answer], results, (kind, moves))
        results = []
        self.session.openWithCallback(results.append, MessageBox, "question?")
        self.session.press("exit")
        self.assertEqual([False], results)

    def test_a_key_that_came_before_the_screen_on_top_was_seen_is_dropped(self):
        # Keys come on a pipe that the loop reads, as a terminal's; the screen is drawn after each round.
        reading, writing = os.pipe()
        self.addCleanup(os.close, reading)
        self.addCleanup(os.close, writing)
        dropped = []
        activity.listeners.append(lambda kind, details: kind == "key dropped" and dropped.append(details["key"]))
        self.addCleanup(activity.listeners.pop)

        def read():
            after = loop.empty_mark(reading)
            for key in os.read(reading, 100).split():
                self.session.press(key, after)

        loop.add_reader(reading, read)
        self.addCleanup(loop.remove_reader, reading)

        def draw():
            loop.run_pending()
            self.session.shown()

        def type_keys(keys):
            loop.iterate(0)
            os.write(writing, keys)
            loop.iterate(0)

        def install(typed_meanwhile):
            # As the install does: the host is held, and what the user types waits.
            def answered(ret):
                answers.append(("install", ret))
                os.write(writing, typed_meanwhile)
                self.session.openWithCallback(lambda ret: answers.append(("reboot", ret)), MessageBox, "Reboot now ?")
            self.session.openWithCallback(answered, MessageBox, "Install?")

        for typed_together, typed_meanwhile in [("ok ok", ""), ("ok", "ok")]:
            answers, dropped[:] = [], []
            install(typed_meanwhile)
            draw()
            type_keys(typed_together)
            self.assertEqual([("install", True)], answers)
            draw()
            type_keys("")
            self.assertEqual((["ok"], "Reboot now ?"), (dropped, self.session.current_dialog.text))
            type_keys("exit")
            self.assertEqual([("install", True), ("reboot", False)], answers)
        # A key typed once the question is drawn reaches it, also where the
        # loop runs a call before it next looks.
        answers, dropped[:] = [], []
        self.session.openWithCallback(lambda ret: answers.append(("reboot", ret)), MessageBox, "Reboot now ?")
        draw()
        loop.call_soon(lambda: None)
        os.write(writing, "down ok")
        loop.run_pending()
        self.assertEqual(([("reboot", False)], []), (answers, dropped))
        # Keys of unknown origin, a remote's in a test, always reach the screen.
        box = self.session.openWithCallback(answers.append, MessageBox, "?")
        self.session.press("ok")
        self.assertTrue(box.closed)

    def test_try_quit_mainloop_ends_the_loop_with_its_value(self):
        self.session.open(TryQuitMainloop, 2)
        self.assertEqual(2, self.session.quit_value)
        self.assertEqual(2, loop.run())


class ActivityTest(unittest.TestCase):
    def setUp(self):
        self.told = []
        activity.listeners.append(self.listen)

    def tearDown(self):
        activity.listeners.remove(self.listen)

    def listen(self, kind, details):
        self.told.append((kind, details))

    def test_commands_and_screens_are_told_as_they_come_and_go(self):
        support.reset_box()
        session, console = Session(), Console()
        screen = session.open(Recorder)
        for cmd in ("exit 4", "wget -q 'http://127.0.0.1:1/' -O '/tmp/a b'"):
            console.ePopen(cmd)
            loop.run_until(lambda: not console.appContainers)
        console.kill(console.ePopen("sleep 30"))
        screen.close("/tmp/x")
        self.assertEqual(["screen opened", "command started", "command ended", "command started", "command ended",
                          "command started", "command killed", "screen closed"], [kind for kind, _ in self.told])
        commands = [details["command"] for kind, details in self.told if kind == "command started"]
        self.assertEqual([("exit 4", None), ("wget -q 'http://127.0.0.1:1/' -O '/tmp/a b'", "/tmp/a b"),
                          ("sleep 30", None)], [(c.cmd, c.output_file) for c in commands])
        self.assertEqual([4, 4], [details["status"] for kind, details in self.told if kind == "command ended"])
        self.assertEqual((screen, "/tmp/x"), (self.told[-1][1]["screen"], self.told[-1][1]["value"]))
        self.assertEqual((None, 0), (commands[0].bytes_written(), commands[1].bytes_written()))
        support.write_file("/tmp/a b", "12345")
        self.assertEqual(5, commands[1].bytes_written())
        self.assertEqual(commands[0].ended - commands[0].started, commands[0].seconds(),
                         "an ended command's time stays")


class FileListTest(unittest.TestCase):
    def setUp(self):
        support.reset_box()
        support.write_file("/media/usb/b.tar.gz")
        support.write_file("/media/usb/a b.txt")
        os.makedirs("/media/usb/z")
        os.makedirs("/media/usb/c")
        os.makedirs("/media/hdd")

    def listed(self, files):
        return [entry[:2] for entry in files.list]

    def test_lists_parent_then_folders_then_files_and_survives_unreadable_folders(self):
        files = FileList("/media/usb", showMountpoints=False)
        self.assertEqual("/media/usb/", files.getCurrentDirectory())
        self.assertEqual([("/media/", True), ("/media/usb/c/", True), ("/media/usb/z/", True),
                          ("a b.txt", False), ("b.tar.gz", False)], self.listed(files))
        files.down()
        files.descent()
        self.assertEqual("/media/usb/c/", files.getCurrentDirectory())
        self.assertEqual(("/media/usb/", True), files.getSelection())
        files.descent()
        self.assertEqual("/media/usb/", files.getCurrentDirectory())
        self.assertEqual(("/media/usb/c/", True), files.getSelection(), "back in the parent, on the folder left")
        gone = FileList("/media/missing")
        self.assertEqual([("/media/", True)], self.listed(gone))

    def test_keyword_arguments_shape_the_listing(self):
        everything = [("/media/", True), ("/media/usb/c/", True), ("/media/usb/z/", True),
                      ("a b.txt", False), ("b.tar.gz", False)]
        cases = [
            # (keyword arguments, entries in /media/usb/)
            ({"showMountpoints": False}, everything),
            ({"showMountpoints": False, "inhibitMounts": False, "inhibitDirs": False}, everything),
            ({}, [(None, True)] + everything[1:]),
            ({"showMountpoints": False, "inhibitDirs": ["/media/usb/z"]}, everything[:2] + everything[3:]),
            ({"showMountpoints": False, "matchingPattern": r"\.tar\.gz$"}, everything[:3] + everything[4:]),
            ({"showMountpoints": False, "showDirectories": False}, everything[:1] + everything[3:]),
            ({"showMountpoints": False, "showFiles": False}, everything[:3]),
            ({"isTop": True}, everything[1:]),
        ]
        for kwargs, entries in cases:
            self.assertEqual(entries, self.listed(FileList("/media/usb/", **kwargs)), kwargs)

    def test_storage_devices_lie_above_their_top_folders_with_show_mountpoints(self):
        files = FileList("/media/usb/", inhibitMounts=["/media/hdd/"])
        self.assertEqual((None, True), files.getSelection())
        self.assertTrue(files.canDescent())
        files.descent()
        self.assertEqual((None, [("/", True), ("/media/usb/", True)]),
                         (files.getCurrentDirectory(), self.listed(files)))
        files.down()
        files.descent()
        self.assertEqual("/media/usb/", files.getCurrentDirectory())
        self.assertEqual([("/", True), ("/media/hdd/", True), ("/media/usb/", True)], self.listed(FileList(None)))
        self.assertEqual((None, True), FileList("/").getSelection())
        self.assertNotIn(FileList_module.PARENT, [entry[2] for entry in FileList("/", showMountpoints=False).list])

    def test_wrap_around(self):
        for wraps, last in [(True, ("b.tar.gz", False)), (False, (None, True))]:
            files = FileList("/media/usb/", enableWrapAround=wraps)
            files.up()
            self.assertEqual(last, files.getSelection(), wraps)

    def test_a_box_world_keeps_every_listing_to_its_paths(self):
        FileList_module.set_world(["/media", "/proc/version"])
        try:
            root = FileList("/", showMountpoints=False)
            self.assertEqual([("/media/", True), ("/proc/", True)], self.listed(root))
            self.assertEqual([("/", True), ("version", False)], self.listed(FileList("/proc", showMountpoints=False)))
            self.assertEqual([("/", True)], self.listed(FileList("/usr/", showMountpoints=False)))
            self.assertEqual(5, len(FileList("/media/usb/").list))
        finally:
            FileList_module.set_world(None)
        self.assertIn(("/usr/", True, "usr/"), FileList("/").list)

    def test_folders_bound_into_a_box_world_are_none_of_it(self):
        # As a sandbox binds a checkout into the box's /tmp: one folder, and one at the end of a path of its own.
        os.makedirs("/media/usb/z/deep/checkout")
        FileList_module.set_world(["/media"], outside=["/media/usb/c", "/media/usb/z/deep/checkout"])
        try:
            self.assertEqual([("/media/", True), ("a b.txt", False), ("b.tar.gz", False)],
                             self.listed(FileList("/media/usb", showMountpoints=False)))
            self.assertEqual([("/media/usb/", True)], self.listed(FileList("/media/usb/c", showMountpoints=False)))
            self.assertEqual(["/", "/media/hdd/", "/media/usb/"], [entry[0] for entry in FileList(None).list])
        finally:
            FileList_module.set_world(None)


class PluginMenuTest(unittest.TestCase):
    PLUGIN = '''
from Plugins.Plugin import PluginDescriptor
from Screens.Screen import Screen


class Opened(Screen):
    def __init__(self, session, folder):
        Screen.__init__(self, session)
        self.folder = folder


def Plugins(path, **kwargs):
    def main(session, **kwargs):
        session.open(Opened, path)
    return [PluginDescriptor(name="%(name)s", description=path, where=%(where)s, icon="icon.png", fnc=main)]
'''

    def test_entries_of_the_plug_ins_installed_in_the_box_folder(self):
        folder = support.private_folder(self, "plugins-")
        plugins = [
            # (category/name, its entry's name, where it is listed)
            ("SystemPlugins/Beta", "beta", "PluginDescriptor.WHERE_PLUGINMENU"),
            ("SystemPlugins/Alpha", "alpha", "[PluginDescriptor.WHERE_MAINMENU, PluginDescriptor.WHERE_PLUGINMENU]"),
            ("Extensions/Gamma", "gamma", "PluginDescriptor.WHERE_PLUGINMENU"),
            ("Extensions/Delta", "delta", "PluginDescriptor.WHERE_EXTENSIONSMENU"),
        ]
        for plugin, name, where in plugins:
            support.write_file(os.path.join(folder, plugin, "__init__.py"))
            support.write_file(os.path.join(folder, plugin, "plugin.py"), self.PLUGIN % {"name": name, "where": where})
        support.write_file(os.path.join(folder, "SystemPlugins", "NoPlugin", "__init__.py"))
        result = support.run_child('''
            from standin.plugins import plugin_menu
            from standin.session import Session
            entries = plugin_menu()
            session = Session()
            entries[0].fnc(session=session)
            result = [[(e.name, e.description, e.path, e.icon) for e in entries],
                      (type(session.current_dialog).__module__, session.current_dialog.folder)]
        ''', path=[], env={"DRIVERMANAGER_PLUGINS_DIR": folder})
        alpha, beta, gamma = [os.path.join(folder, plugin) for plugin in
                              ("SystemPlugins/Alpha", "SystemPlugins/Beta", "Extensions/Gamma")]
        self.assertEqual([[("alpha", alpha, alpha, "icon.png"), ("beta", beta, beta, "icon.png"),
                           ("gamma", gamma, gamma, "icon.png")],
                          ("Plugins.SystemPlugins.Alpha.plugin", alpha)], result)


if __name__ == "__main__":
    unittest.main()
