"""The download screen against a real archive server on the sandbox's
loopback, with real wget: the index, the list, download and hand-off, exit,
and the hidden switch to the beta folder with the host's timer on a held clock."""
import StringIO
import __builtin__
import os
import random
import re
import shutil
import sys
import unittest

import support

sys.path[:0] = [support.HOST_DIR, os.path.join(support.ROOT, "tools")]
from Screens.MessageBox import MessageBox  # noqa: E402
from Tools import HardwareInfoVu  # noqa: E402
from archive_server import ArchiveServer  # noqa: E402
from standin.mainloop import loop  # noqa: E402
from standin.session import Session  # noqa: E402

RELEASE = "Linux version 3.9.6 (gcc version 4.8.4) #1 SMP"
DRIVERDIR = "/lib/modules/3.9.6/extra/"
BASE = "http://127.0.0.1:8008"
NORMAL, BETA = BASE + "/download/drivers/", BASE + "/download/drivers/beta/"
PREFIX = "vuplus-dvb-modules-bm750-3.9.6-"
NORMAL_PACKAGES = [PREFIX + "20130524.tar.gz", PREFIX + "20140206.tar.gz", PREFIX + "20130524_1.tar.gz"]
BETA_PACKAGES = [PREFIX + "20150101_b.tar.gz"]
# Names a bm750 box on 3.9.6 must not list.
FOREIGN = ["vuplus-dvb-modules-vusolo2-3.9.6-20130524.tar.gz", "vuplus-dvb-modules-bm750-3.13.5-20140206.tar.gz",
           "vuplus-dvb-modules-bm750-3x9x6-20140206.tar.gz", "vuplus-dvb-modules-bm750-3.9.6-20140206.tgz"]
M = None
archive = None


def setUpModule():
    global M, archive
    support.reset_box(RELEASE)
    support.make_module_folder("3.9.6")
    M = support.import_module(device="duo", package_dir=support.LOCAL_ARCHIVE_PACKAGE_DIR)
    archive = support.work_folder("archive-")


def tearDownModule():
    shutil.rmtree(archive)


def folder(location):
    return os.path.join(archive, location[len(BASE) + 1:])


def publish(location, names, index=None):
    for name in names:
        support.make_package(os.path.join(folder(location), name), {"dvb-bcm7335.ko": "module of " + name})
    if index is not None:
        support.write_file(os.path.join(folder(location), "index.html"), index)


def row(name, text):
    return (name, "[Driver : %s]" % text, "[choose this drivers for download]", support.picture("sockets.png"), None)


PLACEHOLDER_TEXTS = ("[Please wait ...]", "[ downloading available drivers information]")


def display_text(stamp):
    text = stamp[6:8] + "." + stamp[4:6] + "." + stamp[0:4]
    return text + (" ver. " + stamp[8:10].replace("_", "") if len(stamp) > 8 else "")


def expected_rows(page):
    """The rows of a whole page by the rules, found with re."""
    names = sorted(set(re.findall(re.escape(PREFIX) + "[A-Za-z0-9_]+\\.tar\\.gz", page)), reverse=True)
    return [row(name, display_text(name[len(PREFIX):-len(".tar.gz")])) for name in names]


def names_listed_on_a_fresh_screen(page):
    """The names the download screen lists for `page`, in a fresh
    interpreter that reads the box as it is now."""
    support.write_file("/tmp/page.html", page)
    return support.run_child('''
        import os
        sys.path.insert(0, %r)
        import DriverManager as M
        from standin.session import Session
        from standin.mainloop import loop
        screen = Session().open(M.DriverManagerDownload, "/p")
        # The screen's own fetch must be over before the index is put in place.
        loop.run_until(lambda: screen.laid_out and not screen.Console.appContainers)
        os.rename("/tmp/page.html", "/tmp/driver.txt")
        screen.createDownloadMenu("", 0, None)
        result = [r[0] for r in screen.list]
    ''' % support.MARKING_DIR, path=[support.LOCAL_ARCHIVE_PACKAGE_DIR])


class RecordedCalls(object):
    """While active, the index file that open() gives notes each call of its
    methods: ("read", size...), ("close",)."""

    def __init__(self):
        self.calls = []

    def __enter__(self):
        real_open, calls = self.real_open, self.calls = __builtin__.open, self.calls

        class File(object):
            def __init__(self, f):
                self.file = f

            def read(self, *size):
                calls.append(("read",) + size)
                return self.file.read(*size)

            def close(self):
                calls.append(("close",))
                self.file.close()

        def recording_open(path, *args):
            f = real_open(path, *args)
            return File(f) if path == "/tmp/driver.txt" else f

        __builtin__.open = recording_open
        return self

    def __exit__(self, *exc):
        __builtin__.open = self.real_open


class DownloadCase(unittest.TestCase):
    def setUp(self):
        HardwareInfoVu.set_device_name("duo")
        support.reset_box(RELEASE)
        support.make_module_folder("3.9.6")
        for name in os.listdir(archive):
            shutil.rmtree(os.path.join(archive, name))
        publish(NORMAL, NORMAL_PACKAGES + FOREIGN)
        publish(BETA, BETA_PACKAGES)
        self.server = ArchiveServer(archive).start()
        self.session = Session()
        self.results = []
        self.log, sys.stdout = sys.stdout, StringIO.StringIO()

    def tearDown(self):
        sys.stdout = self.log
        support.stop_commands(self.session)
        self.server.stop()

    def fresh(self, first):
        """A new box, archive and session for the next case of a table."""
        if not first:
            self.tearDown()
            self.setUp()

    def printed(self):
        return sys.stdout.getvalue().splitlines()

    def open(self):
        return support.laid_out(self.session.openWithCallback(lambda *value: self.results.append(value),
                                                              M.DriverManagerDownload, "/plugins/DriverManager"))

    def listed(self, screen):
        loop.run_until(lambda: screen.closed or screen.laid_out and not screen.Console.appContainers)
        return screen["downloadmenu"].list

    def commands(self, screen):
        return sorted(screen.Console.appContainers)

    def assertErrorBoxAndClosed(self, screen):
        box = self.session.current_dialog
        self.assertEqual(("[Download failed !\nPlease check your internet connection]", MessageBox.TYPE_ERROR,
                          "[Orvane DriverManager]"), (box.text, box.type, box.title))
        self.assertTrue(screen.closed)
        self.assertEqual([(None,)], self.results)


class IndexTest(DownloadCase):
    def test_opening_shows_the_placeholder_and_fetches_the_normal_index(self):
        screen = self.open()
        self.assertEqual([(None,) + PLACEHOLDER_TEXTS + (support.picture("ntptime.png"), None)],
                         screen["downloadmenu"].list)
        self.assertEqual(("[Orvane DriverManager]", "[Exit]", "[Download]"),
                         (screen["title"].getText(), screen["key_red"].getText(), screen["key_green"].getText()))
        self.assertEqual(["wget '%s' -O '/tmp/driver.txt'" % NORMAL], self.commands(screen))
        self.assertEqual((NORMAL, "/tmp/", "driver.txt", False, "bm750"),
                         (screen.location, screen.downloaddir, screen.htmlfile, screen.eastereggbutton,
                          screen.vudevice))

    def test_folder_listing_gives_this_box_packages_newest_first(self):
        screen = self.open()
        self.assertEqual([row(PREFIX + "20140206.tar.gz", "06.02.2014"),
                          row(PREFIX + "20130524_1.tar.gz", "24.05.2013 ver. 1"),
                          row(PREFIX + "20130524.tar.gz", "24.05.2013")], self.listed(screen))
        self.assertIs(screen.list, screen["downloadmenu"].list)
        self.assertEqual([], support.box_entries("/tmp"), "the index file is removed")

    def test_names_in_any_markup_once_each(self):
        page = ("<html><a href='%(a)s'>%(a)s</a> %(a)s<br>\n<p>%(b)s and again %(b)s.</p>"
                "<pre>vuplus-dvb-modules-bm750-3.9.6-vuplus-dvb-modules-bm750-3.9.6-20100101.tar.gz</pre>"
                "%(c)s\xe9\xff%(d)svuplus-dvb-modules-bm750-3.9.6-.tar.gz</html>") % {
            "a": PREFIX + "20130524.tar.gz", "b": PREFIX + "20140206.tar.gz",
            "c": FOREIGN[0], "d": PREFIX + "x.tar.gz"}
        publish(NORMAL, [], index=page)
        screen = self.open()
        self.assertEqual([row(PREFIX + "x.tar.gz", "..x"), row(PREFIX + "20140206.tar.gz", "06.02.2014"),
                          row(PREFIX + "20130524.tar.gz", "24.05.2013"),
                          row(PREFIX + "20100101.tar.gz", "01.01.2010")], self.listed(screen))

    def test_stamps_give_date_and_version_texts(self):
        stamps = [("20130524_1", "24.05.2013 ver. 1"), ("20130524ab", "24.05.2013 ver. ab"),
                  ("20130524_", "24.05.2013 ver. "), ("20130524_123", "24.05.2013 ver. 1"),
                  ("201305241", "24.05.2013 ver. 1"), ("x", "..x"), ("2013", "..2013"), ("201305", ".05.2013")]
        screen = self.open()
        self.listed(screen)
        for stamp, text in stamps:
            support.write_file("/tmp/driver.txt", PREFIX + stamp + ".tar.gz")
            screen.createDownloadMenu("", 0)
            self.assertEqual([row(PREFIX + stamp + ".tar.gz", text)], screen["downloadmenu"].list, stamp)

    def test_kernel_release_and_device_match_literally(self):
        support.reset_box("Linux version 3.13.5+ #1 SMP")
        support.make_module_folder("3.13.5+")
        names = ["vuplus-dvb-modules-vusolo2-3.13.5+-20140206.tar.gz", "vuplus-dvb-modules-vusolo2-3.13.55-20140206.tar.gz",
                 "vuplus-dvb-modules-vusolo2-3.13.5-20140206.tar.gz", "vuplus-dvb-modules-vusolo2x3.13.5+-20140206.tar.gz"]
        result = names_listed_on_a_fresh_screen(" ".join(names))
        self.assertEqual([names[0]], result)

    def test_a_name_start_that_lines_up_with_itself(self):
        # A kernel release that ends the start as it begins ("vuplus-"): a
        # name can begin inside a start found just before it, and only there.
        support.reset_box("Linux version 3.9.6vuplus #1 SMP")
        support.make_module_folder("3.9.6vuplus")
        start = "vuplus-dvb-modules-vusolo2-3.9.6vuplus-"
        rng = random.Random(7)
        parts = [start, start, "dvb-modules-vusolo2-3.9.6vuplus-", "20140206", "_1", ".tar.gz", ".tar.", "x", "-"]
        page = "".join(rng.choice(parts) for _ in range(20000))
        result = names_listed_on_a_fresh_screen(page)
        expected = sorted(set(re.findall(re.escape(start) + "[A-Za-z0-9_]+\\.tar\\.gz", page)), reverse=True)
        self.assertEqual(expected, result)
        self.assertGreater(len(result), 2)

    def test_fetch_succeeded_without_a_file_gives_an_empty_list(self):
        screen = self.open()
        self.assertEqual(3, len(self.listed(screen)))
        screen.createDownloadMenu("", 0)
        self.assertEqual(([], screen), (screen["downloadmenu"].list, self.session.current_dialog))
        screen.keyOk()
        self.assertEqual([], self.commands(screen))

    def test_failed_fetches_show_the_error_box_and_close(self):
        for case in ("missing folder", "no server"):
            self.fresh(case == "missing folder")
            shutil.rmtree(folder(NORMAL))
            if case == "no server":
                self.server.stop()
                self.server = ArchiveServer(archive, port=8009).start()
            screen = self.open()
            rows = list(screen["downloadmenu"].list)
            loop.run_until(lambda: screen.closed)
            self.assertErrorBoxAndClosed(screen)
            self.assertEqual(rows, screen["downloadmenu"].list, case)


class PiecesTest(DownloadCase):
    """The index is read in pieces; the rows are those of the whole page,
    wherever a piece ends."""

    def setUp(self):
        DownloadCase.setUp(self)
        self.screen = self.open()
        self.listed(self.screen)

    def rows_of(self, page):
        """The rows listed for `page`; self.calls, what it did with the file."""
        support.write_file("/tmp/driver.txt", page)
        with RecordedCalls() as recorded:
            self.screen.createDownloadMenu("", 0)
        self.calls = recorded.calls
        return self.screen["downloadmenu"].list

    def piece(self):
        """The size of the pieces, which the tests line names up with: every
        read asks for it."""
        self.rows_of("v" * 700000)
        sizes = [call[1:] for call in self.calls if call[0] == "read"]
        self.assertEqual([sizes[0]] * len(sizes), sizes)
        self.assertEqual(1, len(sizes[0]), "a read of a piece, not of the whole page")
        return sizes[0][0]

    def test_the_index_is_read_in_pieces_and_closed(self):
        piece = self.piece()
        self.assertLess(piece, 700000 / 2)
        self.assertEqual((["read"] * (len(self.calls) - 1), ("close",)),
                         ([call[0] for call in self.calls[:-1]], self.calls[-1]))

    def test_names_across_the_end_of_a_piece(self):
        piece = self.piece()
        fragments = [
            PREFIX + "20130524.tar.gz",
            # A start that begins inside a stamp.
            PREFIX + "vuplus-dvb-modules-bm750-3.9.6-20100101_1.tar.gz",
            # Half a suffix, then a name.
            PREFIX + "2013.tar.g" + PREFIX + "20140206.tar.gz",
            # A start without its last "-", then a name.
            PREFIX[:-1] + PREFIX + "20150101.tar.gz",
            # No stamp, then a name.
            PREFIX + ".tar.gz" + PREFIX + "x.tar.gz",
        ]
        for fragment in fragments:
            for offset in range(len(fragment) + 1):
                page = "v" * (piece - offset) + fragment + "\n"
                rows = self.rows_of(page)
                self.assertEqual(expected_rows(page), rows, (fragment, offset))
                self.assertEqual(1, len(rows))

    def test_stamps_longer_than_a_piece(self):
        stamp = "20130524_" + "a" * (2 * self.piece())
        for page, texts in [
                (PREFIX + stamp + ".tar.gz", ["24.05.2013 ver. a"]),
                (PREFIX + stamp + ".tar.g" + PREFIX + "20140206.tar.gz", ["06.02.2014"]),
                (PREFIX + stamp + "vuplus-dvb-modules-bm750-3.9.6-20150101.tar.gz", ["01.01.2015"]),
                (PREFIX + stamp, [])]:
            rows = self.rows_of(page)
            self.assertEqual(["[Driver : %s]" % text for text in texts], [r[1] for r in rows])
            self.assertEqual(expected_rows(page), rows)

    def test_names_one_byte_off_in_place_and_cut_at_that_byte(self):
        name = PREFIX + "20130524_1.tar.gz"
        # Every byte with its lowest or its highest bit flipped: a digit of
        # the stamp becomes another digit (a name of its own), anything else
        # breaks the name; no byte above 0x7f is a stamp character, on any CPU.
        misses = [(at, name[:at] + chr(ord(name[at]) ^ bit) + name[at + 1:])
                  for at in range(len(name)) for bit in (0x01, 0x80)]
        expected = expected_rows("\n".join(miss for _, miss in misses))
        self.assertEqual(9, len(expected))
        piece = self.piece()
        self.assertEqual(expected, self.rows_of("\n".join(miss for _, miss in misses)))
        # Each one across the end of a piece, cut right before the byte that differs.
        self.assertEqual(expected, self.rows_of(self.cut_by_piece_ends(misses, piece)))

    def test_starts_cut_by_the_end_of_a_piece_before_stamps_longer_than_a_look_ahead(self):
        piece = self.piece()
        names = [(at, PREFIX + "20130524_%02d%s.tar.gz" % (at, "a" * 200)) for at in range(1, len(PREFIX) + 1)]
        self.assertEqual(expected_rows(" ".join(name for _, name in names)),
                         self.rows_of(self.cut_by_piece_ends(names, piece)))

    @staticmethod
    def cut_by_piece_ends(names, piece):
        """A page on which the end of the n-th piece cuts the n-th name
        before its byte `at`, the names apart by line ends."""
        page = []
        for number, (at, name) in enumerate(names, 1):
            page.append("\n" * (number * piece - at - sum(map(len, page))) + name)
        return "".join(page) + "\n"

    def test_stamps_alike_in_their_first_eight_bytes_and_length_are_told_apart(self):
        stamps = ["20130524%03d" % number for number in range(1500)] + ["20130524", "2013052", "2013052_"]
        names = [PREFIX + stamp + ".tar.gz" for stamp in stamps] * 2
        random.Random(21).shuffle(names)
        rows = self.rows_of("\n".join(names))
        self.assertEqual(expected_rows("\n".join(names)), rows)
        self.assertEqual(len(stamps), len(rows))

    def test_pages_of_random_parts_of_names(self):
        rng = random.Random(4)
        parts = [PREFIX, PREFIX, "vuplus-dvb-", "modules-", "bm750-", "3.9.6-", "3.9.6", ".tar.gz", ".tar.", "gz",
                 "2013", "0524", "_1", "x", "-", ".", "v", "\n", "vuplus-dvb-modules-vusolo2-3.9.6-"]
        for _ in range(3):
            page = "".join(rng.choice(parts) for _ in range(200000))
            rows = self.rows_of(page)
            self.assertEqual(expected_rows(page), rows)
            self.assertGreater(len(rows), 50)

    def test_any_translation_of_the_row_text_is_filled_in_as_python_fills_it(self):
        class Text(str):
            pass

        marking = M._
        templates = ["Treiber : %s", "Treiber %s (100%%)", u"Treiber : %s", Text("Treiber : %s"), "%s", "%-20s|",
                     "%s %s", "Treiber"]
        try:
            for template in templates:
                M._ = lambda text: template if text == "Driver : %s" else marking(text)
                try:
                    expected = (type(template % "x"), template % "24.05.2013 ver. 1")
                except TypeError as error:
                    with self.assertRaises(TypeError) as raised:
                        self.rows_of(PREFIX + "20130524_1.tar.gz")
                    self.assertEqual(str(error), str(raised.exception), template)
                    continue
                text = self.rows_of(PREFIX + "20130524_1.tar.gz")[0][1]
                self.assertEqual(expected, (type(text), text), template)
        finally:
            M._ = marking


class DownloadTest(DownloadCase):
    def test_download_hand_off_and_installation(self):
        main = support.laid_out(self.session.open(M.DriverManager, "/plugins/DriverManager"))
        self.session.press("down")
        self.session.press("ok")
        screen = self.session.current_dialog
        self.listed(screen)
        self.session.press("ok")
        name = PREFIX + "20140206.tar.gz"
        self.assertEqual([(None, "[Please wait, downloading drivers: ]", name, support.picture("ntptime.png"),
                           None)], screen["downloadmenu"].list)
        self.assertEqual(["wget '%s%s' -O '/tmp/%s'" % (NORMAL, name, name)], self.commands(screen))
        self.session.press("green")
        self.assertEqual(1, len(screen.Console.appContainers), "no second download from the progress row")
        loop.run_until(lambda: screen.closed)
        question = self.session.current_dialog
        self.assertEqual("[Are you sure you want to install\nfollowing drivers:\n]/tmp/" + name, question.text)
        self.session.press("ok")
        self.assertEqual({DRIVERDIR + "dvb-bcm7335.ko": "module of " + name}, support.snapshot(DRIVERDIR))
        self.assertIn(main, self.session.dialog_stack)

    def test_failed_download_shows_the_error_box(self):
        screen = self.open()
        self.listed(screen)
        os.remove(os.path.join(folder(NORMAL), PREFIX + "20140206.tar.gz"))
        self.session.press("green")
        loop.run_until(lambda: screen.closed)
        self.assertErrorBoxAndClosed(screen)

    def test_exit_kills_what_runs_and_closes_with_none(self):
        for stage in ("index", "package"):
            self.fresh(stage == "index")
            screen = self.open()
            if stage == "package":
                self.listed(screen)
                self.server.slow_paths.add("/download/drivers/" + PREFIX + "20140206.tar.gz")
                self.session.press("ok")
            else:
                self.server.slow_paths.add("/download/drivers/")
                screen.Console.killAll()
                screen.getDriver()
            running = [command.process for command in screen.Console.appContainers.values()]
            self.assertEqual(1, len(running), stage)
            self.session.press("exit")
            self.assertEqual(({}, True, [(None,)]), (screen.Console.appContainers, screen.closed, self.results))
            self.assertIsNotNone(running[0].poll(), "the command was stopped")
            loop.run_pending()
            self.assertEqual([], self.session.dialog_stack)

    def test_completions_after_closing_or_of_replaced_fetches_reach_nobody(self):
        callbacks = []
        real_popen = M.ComConsole.ePopen

        def recording_popen(console, cmd, callback, *rest):
            callbacks.append(callback)
            return real_popen(console, cmd, callback, *rest)

        M.ComConsole.ePopen = recording_popen
        try:
            screen = self.open()
            self.assertEqual(3, len(self.listed(screen)))
            self.session.press("yellow")
            self.session.press("yellow")
            beta_rows = [row(PREFIX + "20150101_b.tar.gz", "01.01.2015 ver. b")]
            self.assertEqual(beta_rows, self.listed(screen))
            callbacks[0]("", 0)
            callbacks[0]("", 1, None)
            self.assertEqual((beta_rows, screen), (screen["downloadmenu"].list, self.session.current_dialog))
            self.session.press("exit")
            callbacks[1]("", 1)
            self.assertEqual([], self.session.dialog_stack)
        finally:
            M.ComConsole.ePopen = real_popen


    def test_a_client_that_hangs_up_leaves_no_trace_in_the_output(self):
        # The server's own threads write nowhere a test reads, even when a
        # download is cut off (the exit key kills wget mid-way).
        import socket
        import threading
        errors, sys.stderr = sys.stderr, StringIO.StringIO()
        try:
            self.server.slow_paths.add("/download/drivers/" + PREFIX + "20140206.tar.gz")
            client = socket.create_connection(("127.0.0.1", 8008))
            client.sendall("GET /download/drivers/%s20140206.tar.gz HTTP/1.0\r\n\r\n" % PREFIX)
            self.assertTrue(client.recv(1))
            handlers = threading.active_count()
            client.close()
            loop.run_until(lambda: threading.active_count() < handlers)
            self.assertEqual(("", []), (sys.stderr.getvalue(), self.printed()))
        finally:
            sys.stderr = errors


class BetaSwitchTest(DownloadCase):
    """Presses come as quick or as far apart as the held clock says."""

    def setUp(self):
        DownloadCase.setUp(self)
        self.clock = support.hold_clock(self)

    def press_yellow(self, times):
        for _ in range(times):
            self.session.press("yellow")

    def test_two_quick_presses_switch_folders_and_back(self):
        screen = self.open()
        self.listed(screen)
        self.press_yellow(2)
        self.assertEqual(["oops", "remove oops :-)"], self.printed())
        self.assertEqual(PLACEHOLDER_TEXTS, screen["downloadmenu"].list[0][1:3])
        self.assertEqual(["wget '%s' -O '/tmp/driver.txt'" % BETA], self.commands(screen))
        self.assertEqual([row(PREFIX + "20150101_b.tar.gz", "01.01.2015 ver. b")], self.listed(screen))
        self.session.press("ok")
        self.assertEqual(["wget '%s%s' -O '/tmp/%s'" % (BETA, BETA_PACKAGES[0], BETA_PACKAGES[0])],
                         self.commands(screen))
        loop.run_until(lambda: screen.closed)
        self.assertEqual([("/tmp/" + BETA_PACKAGES[0],)], self.results)
        again = self.open()
        self.assertEqual(NORMAL, again.location, "each opening starts in the normal folder")

    def test_switching_back_fetches_the_normal_index_again(self):
        screen = self.open()
        self.press_yellow(2)
        self.listed(screen)
        self.press_yellow(2)
        self.assertEqual(NORMAL, screen.location)
        self.assertEqual(3, len(self.listed(screen)))

    def test_three_quick_presses_switch_once_and_arm_again(self):
        screen = self.open()
        self.press_yellow(3)
        self.assertEqual(["oops", "remove oops :-)", "oops"], self.printed())
        self.assertEqual((BETA, True), (screen.location, screen.eastereggbutton))
        self.clock.advance(500)
        self.press_yellow(1)
        self.assertEqual(BETA, screen.location)

    def test_the_window_is_half_a_second_and_presses_further_apart_never_switch(self):
        screen = self.open()
        for _ in range(3):
            self.press_yellow(1)
            self.clock.advance(499)
            self.assertTrue(screen.eastereggbutton)
            self.clock.advance(1)
            self.assertFalse(screen.eastereggbutton)
        self.assertEqual((["oops"] * 3, NORMAL), (self.printed(), screen.location))

    def test_a_print_after_the_module_line_starts_a_line_of_its_own(self):
        self.open()
        # What a print statement that ends in a comma leaves.
        sys.stdout.softspace = 1
        self.press_yellow(1)
        print "next"
        self.assertEqual(["oops", "next"], self.printed())

    def test_a_switch_during_a_running_fetch_stops_it(self):
        self.server.slow_paths.add("/download/drivers/")
        screen = self.open()
        slow = screen.Console.appContainers.values()[0].process
        self.press_yellow(2)
        self.assertIsNotNone(slow.poll(), "the normal folder's fetch was stopped")
        self.assertEqual(["wget '%s' -O '/tmp/driver.txt'" % BETA], self.commands(screen))
        self.assertEqual([PREFIX + "20150101_b.tar.gz"], [r[0] for r in self.listed(screen)])


if __name__ == "__main__":
    unittest.main()
