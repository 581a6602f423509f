"""The order of host calls: every row's texts are translated and its picture
loaded in the order of its fields, every message box's text is made before
its kind is read, and the download list's rows share one translation of
each text and one picture. Recorded on the real calls, on every CPU the
module is built for."""
import StringIO
import sys
import unittest

import support

sys.path[:0] = [support.HOST_DIR]
from Screens.MessageBox import MessageBox  # noqa: E402
from Tools.Directories import SCOPE_PLUGINS, resolveFilename  # noqa: E402
from standin.session import Session  # noqa: E402

PREFIX = "vuplus-dvb-modules-bm750-3.9.6-"
DRIVERDIR = "/lib/modules/3.9.6/extra/"
PICTURES = "SystemPlugins/OrvanePanel/pictures/"
M = None
calls = []


def recording(name, function):
    def recorded(*args, **kwargs):
        calls.append((name,) + args + tuple(sorted(kwargs.items())))
        return function(*args, **kwargs)
    return recorded


class RecordedKinds(type):
    @property
    def TYPE_ERROR(cls):
        calls.append(("MessageBox.TYPE_ERROR",))
        return MessageBox.TYPE_ERROR


RecordedMessageBox = RecordedKinds("MessageBox", (MessageBox,), {})


def setUpModule():
    global M
    support.reset_box("Linux version 3.9.6 (gcc) #1 SMP")
    support.make_module_folder("3.9.6")
    M = support.import_module(device="duo")
    for name in ("_", "resolveFilename", "LoadPixmap"):
        setattr(M, name, recording(name, getattr(M, name)))
    M.MessageBox = RecordedMessageBox


# What each part of a row or box asks of the host.
def texts(*texts):
    return [("_", text) for text in texts]


def picture(name):
    path = resolveFilename(SCOPE_PLUGINS, PICTURES + name)
    return [("resolveFilename", SCOPE_PLUGINS, PICTURES + name), ("LoadPixmap", ("cached", True), ("path", path))]


ERROR_KIND = [("MessageBox.TYPE_ERROR",)]
WINDOW_TITLE = texts("Orvane DriverManager")


# Each case: (name, prepare(session) -> state, act(state), the calls act makes).
def main_screen(session):
    return support.laid_out(session.open(M.DriverManager, "/plugins"))


def without_kernel(session):
    screen = main_screen(session)
    screen.list = []
    return screen


def download_screen(session):
    """Laid out, its own fetch stopped: the index is the test's."""
    screen = support.laid_out(session.open(M.DriverManagerDownload, "/plugins"))
    screen.Console.killAll()
    return screen


def with_index(text):
    def prepare(session):
        screen = download_screen(session)
        support.write_file("/tmp/driver.txt", text)
        return screen
    return prepare


def listed(session):
    screen = with_index(PREFIX + "20140206.tar.gz")(session)
    screen.createDownloadMenu("", 0)
    return screen


def armed(session):
    screen = download_screen(session)
    screen.eastereggbutton = True
    return screen


CASES = [
    ("main screen menu", main_screen, lambda screen: screen.createMenu(),
     texts("Current drivers: ") +
     texts("Install drivers from a local device", "choose drivers from local filesystem to install") +
     picture("services.png") +
     texts("Download and install drivers from Vu+ website", "choose drivers for download/install") +
     picture("restoresettings.png")),
    ("kernel error box", without_kernel, lambda screen: screen.runMenuEntry(),
     texts("Sorry, detection of current kernel version failed !") + ERROR_KIND + WINDOW_TITLE),
    ("installation error box", main_screen, lambda screen: (setattr(screen, "driver", "/media/none.tar.gz"),
                                                             screen.installDriver(True)),
     texts("Installation of drivers failed !!!") + ERROR_KIND + WINDOW_TITLE),
    ("download screen placeholder row", lambda session: session, download_screen,
     WINDOW_TITLE + texts("Please wait ...", " downloading available drivers information") +
     picture("ntptime.png") + texts("Exit", "Download")),
    ("package rows, one translation and picture for all",
     with_index(" ".join(PREFIX + stamp + ".tar.gz" for stamp in ("20130524", "20140206_1", "20150101"))),
     lambda screen: screen.createDownloadMenu("", 0),
     texts("Driver : %s", "choose this drivers for download") + picture("sockets.png")),
    ("no package rows, nothing asked", with_index("nothing for this box"),
     lambda screen: screen.createDownloadMenu("", 0), []),
    ("progress row", listed, lambda screen: screen.keyOk(),
     texts("Please wait, downloading drivers: ") + picture("ntptime.png")),
    ("placeholder row of the folder switch", armed, lambda screen: screen.keyEasteregg(),
     texts("Please wait ...", " downloading available drivers information") + picture("ntptime.png")),
    ("download error box", download_screen, lambda screen: screen.downloadError(),
     texts("Download failed !\nPlease check your internet connection") + ERROR_KIND + WINDOW_TITLE),
]


class HostCallOrderTest(unittest.TestCase):
    longMessage = True

    def setUp(self):
        support.write_file(DRIVERDIR + "dvb-bcm7335.ko", "module")
        self.session = Session()
        self.log, sys.stdout = sys.stdout, StringIO.StringIO()

    def tearDown(self):
        sys.stdout = self.log
        support.stop_commands(self.session)

    def test_rows_and_message_boxes_are_made_in_the_order_of_their_fields(self):
        for name, prepare, act, expected in CASES:
            state = prepare(self.session)
            del calls[:]
            act(state)
            self.assertEqual(expected, calls, name)


if __name__ == "__main__":
    unittest.main()
