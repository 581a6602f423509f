"""Host faults, injected: every host operation that an entry point of the
module reaches is made to raise, call by call. The very exception must reach
the caller, except where the module guards the call (the optional "title"
element, the installed driver's date); afterwards the module works as
before. On the debug interpreter the error paths must not leak references.
"""
import StringIO
import __builtin__
import collections
import gc
import os
import shutil
import sys
import unittest

import support

sys.path[:0] = [support.HOST_DIR]
import Components.Console  # noqa: E402
import Components.FileList  # noqa: E402
import Components.Label  # noqa: E402
import Components.Sources.List  # noqa: E402
import Screens.Screen  # noqa: E402
import Tools.HardwareInfoVu  # noqa: E402
import enigma  # noqa: E402
import time  # noqa: E402
from standin.mainloop import loop  # noqa: E402
from standin.session import Session  # noqa: E402

PREFIX = "vuplus-dvb-modules-bm750-3.9.6-"
PACKAGE = "/media/usb/" + PREFIX + "20140206.tar.gz"
BROKEN = "/media/usb/broken.tar.gz"
TITLE_LOG = 'self["title"] was not found in skin\n'
M = None
archive = server = None


class Injected(Exception):
    pass


class Faults(object):
    """Counts the calls of each host operation while active, and raises
    Injected at the chosen call."""

    def __init__(self):
        self.active = False
        self.counts = collections.Counter()
        self.target = None
        self.raised = None

    def start(self, target=None):
        self.counts.clear()
        self.target, self.raised, self.active = target, None, True

    def stop(self):
        self.active = False

    def call(self, name):
        if not self.active:
            return
        self.counts[name] += 1
        if self.target == (name, self.counts[name]):
            self.raised = Injected("%s, call %d" % self.target)
            raise self.raised


faults = Faults()


def wrap(owner, attribute, name=None):
    name = name or attribute
    original = getattr(owner, attribute)

    def faulty(*args, **kwargs):
        faults.call(name)
        return original(*args, **kwargs)

    setattr(owner, attribute, faulty)


class FaultyFile(object):
    """A file whose reads and close are host operations too: each call."""

    def __init__(self, f):
        self.file = f

    def __getattr__(self, attribute):
        method = getattr(self.file, attribute)
        if attribute not in ("readline", "read", "close"):
            return method

        def faulty(*args):
            faults.call("file." + attribute)
            return method(*args)
        return faulty

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.file.close()


def install_faults():
    module_names = ["StaticText", "Label", "List", "ActionMap", "FileList", "LoadPixmap", "resolveFilename",
                    "fileExists", "HardwareInfoVu", "eTimer", "ComConsole", "_", "system", "listdir"]
    for name in module_names:
        wrap(M, name)
    wrap(os.path, "isdir", "os.path.isdir")
    wrap(os.path, "getmtime", "os.path.getmtime")
    wrap(time, "localtime", "time.localtime")
    real_open = __builtin__.open

    def faulty_open(*args, **kwargs):
        if not faults.active:
            return real_open(*args, **kwargs)
        faults.call("open")
        return FaultyFile(real_open(*args, **kwargs))

    __builtin__.open = faulty_open
    for owner, attributes in [
            (Session, ["open", "openWithCallback"]),
            (Screens.Screen.Screen, ["__init__", "close", "setTitle"]),
            (Components.Sources.List.List, ["setList", "getCurrent"]),
            (Components.Label.Label, ["setText"]),
            (Components.Console.Console, ["ePopen", "kill"]),
            (enigma.eTimer, ["start"]),
            (enigma._CallbackList, ["get"]),
            (Tools.HardwareInfoVu.HardwareInfoVu, ["get_device_name"]),
            (Components.FileList.FileList, ["getSelection", "getFilename", "getCurrentDirectory", "canDescent",
                                            "descent", "up", "down", "pageUp", "pageDown"])]:
        for attribute in attributes:
            wrap(owner, attribute, "%s.%s" % (owner.__name__, attribute))


# Entry points: (name, prepare(session) -> state, act(state)). Each act is
# one call of the module, from a state that prepare made without faults.
def main_screen(session):
    return support.laid_out(session.open(M.DriverManager, "/plugins"))


def file_screen(folder, moves=()):
    def prepare(session):
        screen = session.open(M.DriverManagerFile, folder, "/plugins")
        for move in moves:
            getattr(screen["filelist"], move)()
        return screen
    return prepare


def download_screen(session):
    screen = support.laid_out(session.open(M.DriverManagerDownload, "/plugins"))
    loop.run_until(lambda: screen.closed or not screen.Console.appContainers)
    return screen


def with_index(session):
    screen = download_screen(session)
    support.write_file("/tmp/driver.txt", "<a href='%s20140206.tar.gz'>%s20130524_1.tar.gz</a>" % (PREFIX, PREFIX))
    return screen


def with_long_index(session):
    """An index of several pieces, with names across their ends."""
    screen = download_screen(session)
    names = "".join("%s2014%04d.tar.gz\n" % (PREFIX, n) for n in range(1000))
    support.write_file("/tmp/driver.txt", (names + "v" * 100000) * 8)
    return screen


def listed(session):
    screen = with_index(session)
    screen.createDownloadMenu("", 0)
    return screen


def with_driver(path):
    def prepare(session):
        screen = main_screen(session)
        screen.driver = path
        return screen
    return prepare


def then(prepare, change):
    def combined(session):
        state = prepare(session)
        change(state)
        return state
    return combined


def set_attribute(name, value):
    return lambda screen: setattr(screen, name, value)


SCENARIOS = [
    ("getDeviceName", lambda session: None, lambda state: M.getDeviceName()),
    ("getKernelVersion", lambda session: None, lambda state: M.getKernelVersion()),
    ("DriverManager opened", lambda session: session, lambda session: main_screen(session)),
    ("DriverManager.createMenu", main_screen, lambda screen: screen.createMenu()),
    ("DriverManager.getCurrent", main_screen, lambda screen: screen.getCurrent()),
    ("DriverManager.runMenuEntry local", main_screen, lambda screen: screen.runMenuEntry()),
    ("DriverManager.runMenuEntry download", then(main_screen, lambda s: s["menu"].setIndex(1)),
     lambda screen: screen.runMenuEntry()),
    ("DriverManager.runMenuEntry no kernel", then(main_screen, set_attribute("list", [])),
     lambda screen: screen.runMenuEntry()),
    ("DriverManager.selectedDriver", main_screen, lambda screen: screen.selectedDriver(PACKAGE)),
    ("DriverManager.installDriver", with_driver(PACKAGE), lambda screen: screen.installDriver(True)),
    ("DriverManager.installDriver failing", with_driver(BROKEN), lambda screen: screen.installDriver(True)),
    ("DriverManager.rebootSTB", main_screen, lambda screen: screen.rebootSTB(True)),
    ("DriverManager.keyCancel", main_screen, lambda screen: screen.keyCancel()),
    ("DriverManagerFile opened", lambda session: session,
     lambda session: session.open(M.DriverManagerFile, "/media/", "/plugins")),
    ("DriverManagerFile moves", file_screen("/media/usb/"),
     lambda screen: (screen.down(), screen.up(), screen.right(), screen.left())),
    ("DriverManagerFile.ok on a folder", file_screen("/media/", ["down"]), lambda screen: screen.ok()),
    ("DriverManagerFile.ok on a file", file_screen("/media/usb/", ["down", "down"]), lambda screen: screen.ok()),
    ("DriverManagerFile.green on a folder", file_screen("/media/", ["down"]), lambda screen: screen.green()),
    ("DriverManagerFile.green on a package", file_screen("/media/usb/", ["down", "down"]),
     lambda screen: screen.green()),
    ("DriverManagerFile.updateFile", file_screen("/media/usb/", ["down"]), lambda screen: screen.updateFile()),
    ("DriverManagerFile.cancel", file_screen("/media/"), lambda screen: screen.cancel()),
    ("DriverManagerDownload opened", lambda session: session, lambda session: download_screen(session)),
    ("DriverManagerDownload.getDriver", download_screen, lambda screen: screen.getDriver()),
    ("DriverManagerDownload.createDownloadMenu", with_index, lambda screen: screen.createDownloadMenu("", 0)),
    ("DriverManagerDownload.createDownloadMenu long index", with_long_index,
     lambda screen: screen.createDownloadMenu("", 0)),
    ("DriverManagerDownload.createDownloadMenu failed", download_screen,
     lambda screen: screen.createDownloadMenu("", 1)),
    ("DriverManagerDownload.keyOk", listed, lambda screen: screen.keyOk()),
    ("DriverManagerDownload.downloadFinished", then(listed, set_attribute("driverselection", PREFIX + "x.tar.gz")),
     lambda screen: screen.downloadFinished("", 0)),
    ("DriverManagerDownload.downloadFinished failed", listed, lambda screen: screen.downloadFinished("", 8)),
    ("DriverManagerDownload.downloadError", listed, lambda screen: screen.downloadError()),
    ("DriverManagerDownload.keyEasteregg arms", download_screen, lambda screen: screen.keyEasteregg()),
    ("DriverManagerDownload.keyEasteregg switches", then(download_screen, set_attribute("eastereggbutton", True)),
     lambda screen: screen.keyEasteregg()),
    ("DriverManagerDownload.endEasteregg", download_screen, lambda screen: screen.endEasteregg()),
    ("DriverManagerDownload.keyCancel while fetching", then(download_screen, lambda screen: screen.getDriver()),
     lambda screen: screen.keyCancel()),
]

# Calls that the module guards: the title element (the first StaticText a
# screen's constructor makes) and the installed driver's date.
DATE_OPERATIONS = ("os.path.getmtime", "time.localtime")


def guarded(scenario, target):
    opens_a_screen = "opened" in scenario or "runMenuEntry local" in scenario or "runMenuEntry download" in scenario
    return (target == ("StaticText", 1) and opens_a_screen) or target[0] in DATE_OPERATIONS


def setUpModule():
    global M, archive, server
    support.reset_box("Linux version 3.9.6 (gcc) #1 SMP")
    support.make_module_folder("3.9.6")
    M = support.import_module(device="duo", package_dir=support.LOCAL_ARCHIVE_PACKAGE_DIR)
    archive = support.work_folder("faults-archive-")
    support.make_package(os.path.join(archive, "download/drivers", PREFIX + "20140206.tar.gz"), {"m.ko": "new"})
    server = support.start_archive_server(archive)
    install_faults()


def tearDownModule():
    server.kill()
    server.wait()
    shutil.rmtree(archive)


def fresh_box():
    support.reset_box("Linux version 3.9.6 (gcc) #1 SMP")
    support.write_file(support.make_module_folder("3.9.6") + "dvb-bcm7335.ko", "old")
    support.make_package(PACKAGE, {"dvb-bcm7335.ko": "new"})
    support.make_package(BROKEN, {"dvb-bcm7335.ko": "x" * 100000}, cut=400)


def clean_up(session):
    support.stop_commands(session)
    for screen in list(session.dialog_stack):
        session.close(screen)


def settle():
    """Lets the commands and timers that runs left behind end, and cycles be collected."""
    loop.run_until(lambda: gc.collect() is not None and loop.idle())


def references(action):
    """How many references `action` leaves behind."""
    settle()
    before = sys.gettotalrefcount()
    action()
    settle()
    return sys.gettotalrefcount() - before


class Run(object):
    """One scenario with one fault (or none): what came out of it."""

    def __init__(self, prepare, act, target=None):
        fresh_box()
        self.session = Session()
        state = prepare(self.session)
        log, sys.stdout = sys.stdout, StringIO.StringIO()
        faults.start(target)
        try:
            self.result, self.error = act(state), None
        except Exception as error:
            self.result, self.error = None, error
        finally:
            faults.stop()
            self.log, sys.stdout = sys.stdout.getvalue(), log
        self.raised = faults.raised
        self.counts = dict(faults.counts)
        self.dialogs = list(self.session.dialog_stack)
        clean_up(self.session)
        sys.exc_clear()


def sweep(test):
    """Every fault of every scenario; returns {scenario: (propagated, handled)}."""
    outcomes = {}
    for name, prepare, act in SCENARIOS:
        reached = Run(prepare, act)
        test.assertIsNone(reached.error, "%s fails without a fault: %r" % (name, reached.error))
        propagated = handled = 0
        for operation, calls in sorted(reached.counts.items()):
            for n in range(1, calls + 1):
                run = Run(prepare, act, (operation, n))
                where = "%s, fault at %s call %d" % (name, operation, n)
                test.assertIsNotNone(run.raised, where + ": the call was not reached again")
                if guarded(name, (operation, n)):
                    test.assertIsNone(run.error, where + ": a guarded fault escaped")
                    handled += 1
                    if operation == "StaticText":
                        test.assertEqual(TITLE_LOG, run.log, where)
                    else:
                        statuses = [d["status"].getText() for d in run.dialogs if "status" in d]
                        test.assertIn("[Current drivers: ][not available]", statuses, where)
                else:
                    test.assertIs(run.raised, run.error, where + ": got %r" % (run.error,))
                    propagated += 1
        # The module works as before.
        test.assertIsNone(Run(prepare, act).error, name + " fails after the faults")
        outcomes[name] = (propagated, handled)
    return outcomes


class FaultInjectionTest(unittest.TestCase):
    def test_every_fault_propagates_unchanged_or_is_handled_where_guarded(self):
        outcomes = sweep(self)
        if hasattr(sys, "gettotalrefcount"):
            # Error paths must not leak: a second sweep leaves the count where the first did.
            leaked = references(lambda: sweep(self)) - references(lambda: None)
            sys.__stdout__.write("references after a second sweep of all faults: %+d\n" % leaked)
            self.assertLessEqual(leaked, 0)
        total_propagated = sum(p for p, _ in outcomes.values())
        total_handled = sum(h for _, h in outcomes.values())
        sys.__stdout__.write("%-50s %10s %8s\n" % ("entry point", "propagated", "handled"))
        for name, _, _ in SCENARIOS:
            sys.__stdout__.write("%-50s %10d %8d\n" % ((name,) + outcomes[name]))
        sys.__stdout__.write("faults injected: %d (%d propagated, %d handled by a guard)\n" %
                             (total_propagated + total_handled, total_propagated, total_handled))
        unreached = [name for name, (propagated, handled) in sorted(outcomes.items()) if not propagated + handled]
        # endEasteregg only clears the flag: it calls on the host for nothing.
        self.assertEqual(["DriverManagerDownload.endEasteregg"], unreached)


if __name__ == "__main__":
    unittest.main()
