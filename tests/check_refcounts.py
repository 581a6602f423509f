"""Reference leaks, measured: drives every screen through its main flows many
times on the debug interpreter and compares sys.gettotalrefcount() across
cycles after a warm-up. Every flow must end where it started: no growth."""
import StringIO
import gc
import os
import shutil
import sys

import support

sys.path[:0] = [support.HOST_DIR]
from Tools import HardwareInfoVu  # noqa: E402
from standin.mainloop import loop  # noqa: E402
from standin.session import Session  # noqa: E402

WARM_UP, CYCLES = 3, 25
PREFIX = "vuplus-dvb-modules-bm750-3.9.6-"
DRIVERDIR = "/lib/modules/3.9.6/extra/"
M = None


def prepare():
    support.reset_box("Linux version 3.9.6 (gcc) #1 SMP")
    support.make_module_folder("3.9.6")
    support.write_file(DRIVERDIR + "dvb-bcm7335.ko", "old")
    support.make_package("/media/usb/" + PREFIX + "20140206.tar.gz", {"dvb-bcm7335.ko": "usb"})
    support.make_package("/media/usb/broken.tar.gz", {"dvb-bcm7335.ko": "x" * 100000}, cut=500)
    archive = support.work_folder("refcount-archive-")
    for folder, stamp in (("download/drivers", "20140206"), ("download/drivers/beta", "20150101_b")):
        support.make_package(os.path.join(archive, folder, PREFIX + stamp + ".tar.gz"), {"dvb-bcm7335.ko": stamp})
    return archive


class Flows(object):
    """One cycle of each flow; each leaves the session as it found it."""

    def __init__(self):
        self.session = Session()

    def open_main(self):
        return support.laid_out(self.session.open(M.DriverManager, "/plugins"))

    def finish(self, screen):
        loop.run_until(lambda: screen.closed or screen.laid_out and (not getattr(screen, "Console", None) or
                                                                     not screen.Console.appContainers))

    def close_all(self):
        while self.session.dialog_stack:
            self.session.current_dialog.close(None)

    def main_screen(self):
        self.open_main().close()

    def missing_driver_date(self):
        os.rename(DRIVERDIR + "dvb-bcm7335.ko", DRIVERDIR + "kept")
        self.open_main().close()
        os.rename(DRIVERDIR + "kept", DRIVERDIR + "dvb-bcm7335.ko")

    def skin_without_title(self):
        with support.skin_without_title():
            self.open_main().close()

    def kernel_error_box(self):
        screen = self.open_main()
        screen.list = []
        screen.runMenuEntry()
        self.session.press("ok")

    def menu(self):
        screen = self.open_main()
        screen.createMenu()
        screen.createMenu()
        screen.close()

    def index_parsing(self):
        screen = self.session.open(M.DriverManagerDownload, "/plugins")
        self.finish(screen)
        support.write_file("/tmp/driver.txt", ("<a href='%s20130524.tar.gz'>x</a> %s20130524_1.tar.gz %sx.tar.gz "
                                               "vuplus-dvb-modules-vusolo2-3.9.6-1.tar.gz") % ((PREFIX,) * 3))
        screen.createDownloadMenu("", 0)
        screen.keyCancel()

    def download_and_install(self):
        self.open_main()
        self.session.press("down")
        self.session.press("ok")
        download = self.session.current_dialog
        self.finish(download)
        self.session.press("ok")
        self.finish(download)
        self.session.press("ok")
        self.session.press("down")
        self.session.press("ok")
        self.close_all()

    def failed_fetch(self):
        # The layout's fetch fails: the error box opens and the screen closes
        # itself, so nothing more is asked of it.
        screen = self.session.open(M.DriverManagerDownload, "/plugins")
        screen.location = "http://127.0.0.1:8008/download/missing/"
        self.finish(screen)
        self.close_all()

    def failed_install(self):
        screen = self.open_main()
        screen.selectedDriver("/media/usb/broken.tar.gz")
        self.session.press("ok")
        self.close_all()

    def browse_folders(self):
        screen = self.session.open(M.DriverManagerFile, "/media/", "/plugins")
        for key in ("down", "green", "ok", "down", "up", "right", "left", "down", "down", "green"):
            self.session.press(key)
        screen.updateFile()
        self.session.press("exit")
        screen = self.session.open(M.DriverManagerFile, "/media/usb/", "/plugins")
        self.session.press("down")
        self.session.press("ok")

    def beta_switch(self):
        screen = self.session.open(M.DriverManagerDownload, "/plugins")
        log, sys.stdout = sys.stdout, StringIO.StringIO()
        try:
            for _ in range(2):
                screen.keyEasteregg()
                screen.keyEasteregg()
            screen.keyEasteregg()
            screen.endEasteregg()
        finally:
            sys.stdout = log
        self.finish(screen)
        screen.keyCancel()

    def wrong_arguments(self):
        screen = self.open_main()
        for call in (lambda: screen.createMenu(1), lambda: screen.installDriver(ret=1, x=2),
                     lambda: screen.selectedDriver(), lambda: M.getDeviceName(1),
                     lambda: M.DriverManager.createMenu(1)):
            try:
                call()
            except TypeError:
                pass
        screen.close()


def settle():
    """Lets pending timers run out and cycles be collected."""
    loop.run_until(lambda: gc.collect() is not None and loop.idle())


def count(flow, cycles):
    settle()
    before = sys.gettotalrefcount()
    for _ in range(cycles):
        flow()
    settle()
    return sys.gettotalrefcount() - before


def growth(flow):
    count(flow, WARM_UP)
    # What measuring itself costs, taken off.
    return (count(flow, CYCLES) - count(lambda: None, CYCLES)) / float(CYCLES)


def failed_start_up():
    """The import fails on a missing host name, again and again."""
    import Tools.HardwareInfoVu as hardware
    kept = hardware.HardwareInfoVu
    del hardware.HardwareInfoVu
    try:
        try:
            import DriverManager  # noqa: F401
        except ImportError:
            pass
    finally:
        hardware.HardwareInfoVu = kept


def main():
    global M
    if not hasattr(sys, "gettotalrefcount"):
        raise SystemExit("run this on the debug interpreter (python2.7-dbg)")
    archive = prepare()
    server = support.start_archive_server(archive)
    try:
        HardwareInfoVu.set_device_name("duo")
        sys.path[:0] = [support.MARKING_DIR, support.LOCAL_ARCHIVE_PACKAGE_DIR]
        results = [("failed start-up", growth(failed_start_up))]
        M = support.import_module(device="duo", package_dir=support.LOCAL_ARCHIVE_PACKAGE_DIR)
        flows = Flows()
        for name in ("main_screen", "missing_driver_date", "skin_without_title", "kernel_error_box", "menu",
                     "index_parsing", "download_and_install", "failed_fetch", "failed_install", "browse_folders",
                     "beta_switch", "wrong_arguments"):
            results.append((name.replace("_", " "), growth(getattr(flows, name))))
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(archive)
    print "%-24s %s" % ("flow", "references per cycle")
    for name, per_cycle in results:
        print "%-24s %+.2f" % (name, per_cycle)
    leaking = [name for name, per_cycle in results if per_cycle > 0]
    passed = len(results) - len(leaking)
    print "%d passed, %d failed" % (passed, len(leaking))
    return 1 if leaking else 0


if __name__ == "__main__":
    sys.exit(main())
