#!/usr/bin/python2.7
"""Times the download screen's index listing (createDownloadMenu) against
the same method written in Python 2.7 with re, on the same stand-in host
and the same generated index pages, and prints the time, the ratio and the
peak memory of each.

    tools/sandbox.py -- /usr/bin/python2.7 tools/bench_index.py [--rounds N] [--pages a,b] [PACKAGE_DIR]

Each page is timed in one fresh interpreter, the module and Python taking
turns, best of --rounds (5; a page of S MB gets at least 64/S); the peak memory (VmHWM above the start) of one
call on each page is taken in a fresh interpreter of its own. The rows of
the two are compared on every page: any difference fails the run.

It writes /tmp and /lib/modules: run it only inside the sandbox."""
import argparse
import ast
import gc
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1 << 20
PAGE_DIR = "/tmp/bench-pages"
INDEX = "/tmp/driver.txt"
PREFIX = "vuplus-dvb-modules-bm750-3.9.6-"


# The pages.
def table_row(name):
    return '<tr><td><a href="%s">%s</a></td><td>2014-02-06 10:00</td><td>1.2M</td></tr>\n' % (name, name)


def page_of_rows(size, names):
    rows, length = [], 0
    while length < size:
        line = table_row(names())
        rows.append(line)
        length += len(line)
    return "<html><body><table>\n" + "".join(rows) + "</table></body></html>\n"


def foreign_names(rng):
    """Other devices' and kernels' packages, and near misses."""
    return [
        lambda: "vuplus-dvb-modules-vusolo2-3.9.6-20130524.tar.gz",
        lambda: "vuplus-dvb-modules-bm750-3.13.5-20140206.tar.gz",
        lambda: "vuplus-dvb-modules-bm750-3.9.6-20140206.tgz",
        lambda: "vuplus-dvb-modules-bm750-3.9.6-%s" % ("x" * rng.randint(1, 40)),
    ]


def realistic(size, rng):
    """An autoindex-like page: rows naming this box's packages (many
    repeated), other devices' and kernels' packages, and near misses."""
    kinds = [lambda: PREFIX + "%08d%s.tar.gz" % (rng.randint(0, 10 ** 8), rng.choice(["", "_1"])),
             lambda: PREFIX + "20130524.tar.gz"] + foreign_names(rng)
    return page_of_rows(size, lambda: rng.choice(kinds)())


def no_name_for_this_box(size, rng):
    kinds = foreign_names(rng)
    return page_of_rows(size, lambda: rng.choice(kinds)())


def every_name_matches(size, rng):
    """Only this box's names, each once, one a line."""
    count = size // len(PREFIX + "12345678.tar.gz\n")
    return "".join(PREFIX + "%08d.tar.gz\n" % stamp for stamp in rng.sample(xrange(10 ** 8), count))


def repeated(text, size):
    return text * (size // len(text))


def thousand_names(size, rng):
    names = "".join(PREFIX + "%08d.tar.gz\n" % stamp for stamp in rng.sample(xrange(10 ** 8), 1000))
    return repeated(names, size)


PAGES = [
    ("realistic-1", lambda rng: realistic(1 * MB, rng)),
    ("realistic-8", lambda rng: realistic(8 * MB, rng)),
    ("realistic-64", lambda rng: realistic(64 * MB, rng)),
    ("all-match-64", lambda rng: every_name_matches(64 * MB, rng)),
    ("no-match-66", lambda rng: no_name_for_this_box(66 * MB, rng)),
    ("one-name-64", lambda rng: repeated(PREFIX + "20130524.tar.gz\n", 64 * MB)),
    ("1000-names-64", lambda rng: thousand_names(64 * MB, rng)),
    ("one-byte-64", lambda rng: "v" * (64 * MB)),
]


def page_path(name):
    return os.path.join(PAGE_DIR, name + ".html")


def make_pages(names):
    if not os.path.isdir(PAGE_DIR):
        os.makedirs(PAGE_DIR)
    for name, make in PAGES:
        if name in names and not os.path.exists(page_path(name)):
            with open(page_path(name), "w") as f:
                f.write(make(random.Random(name)))
            gc.collect()


# The same method in Python 2.7, from the same rules: what the module is
# measured against.
def python_createDownloadMenu(self, result, retval, extra_args=None):
    if retval == 0:
        self.list = []
        if fileExists(self.downloaddir + self.htmlfile):
            readfile = open(self.downloaddir + self.htmlfile, "r")
            text = readfile.read()
            readfile.close()
            cmd = "rm %s%s" % (self.downloaddir, self.htmlfile)
            system(cmd)
        else:
            text = ""
        drivers = re.findall("vuplus-dvb-modules-" + re.escape(self.vudevice) + "-" + re.escape(kernel_version) +
                             "-[A-Za-z0-9_]+\\.tar\\.gz", text)
        drivers = list(set(drivers))
        drivers.sort(reverse=True)
        for driver in drivers:
            driverfilename = driver
            driver = driver.split(".tar.gz")[0]
            driver = driver.split(kernel_version + "-")[1]
            if len(driver) > 8:
                driverappendix = " ver. " + driver[8:10].replace("_", "")
            else:
                driverappendix = ""
            driverday = driver[6:8]
            drivermonth = driver[4:6]
            driveryear = driver[0:4]
            drivertext = driverday + "." + drivermonth + "." + driveryear + driverappendix
            self.list.append((driverfilename, _("Driver : %s") % drivertext, _("choose this drivers for download"),
                              LoadPixmap(cached=True, path=resolveFilename(
                                  SCOPE_PLUGINS, "SystemPlugins/OrvanePanel/pictures/sockets.png")), None))
        self["downloadmenu"].setList(self.list)
    else:
        self.downloadError()


# One interpreter's work.
def open_screen(package_dir):
    sys.path[:0] = [package_dir, os.path.join(ROOT, "standin_host")]
    from Tools import HardwareInfoVu
    HardwareInfoVu.set_device_name("duo")
    import DriverManager
    from standin.session import Session
    # The Python method finds the host's names where the module does.
    for name in ("fileExists", "system", "_", "LoadPixmap", "resolveFilename", "SCOPE_PLUGINS", "kernel_version"):
        globals()[name] = getattr(DriverManager, name)
    screen = Session().open(DriverManager.DriverManagerDownload, "/plugins")
    screen.Console.killAll()
    return screen


def listing(screen, which):
    if which == "module":
        return lambda: screen.createDownloadMenu("", 0)
    return lambda: python_createDownloadMenu(screen, "", 0)


def prepare_call(screen, page):
    """The page as the fetched index, and nothing left of an earlier call
    (the rows hold no cycles: they go at once)."""
    screen.list = []
    screen["downloadmenu"].setList([])
    if os.path.exists(INDEX):
        os.remove(INDEX)
    os.link(page, INDEX)


def memory_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise SystemExit("no %s in /proc/self/status" % field)


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def time_page(screen, page, rounds):
    """Best time of each, taking turns; then whether their rows agree."""
    best = {"module": None, "python": None}
    for round_ in range(rounds):
        for which in (("module", "python") if round_ % 2 == 0 else ("python", "module")):
            call = listing(screen, which)
            prepare_call(screen, page)
            start = time.time()
            call()
            elapsed = time.time() - start
            best[which] = elapsed if best[which] is None else min(best[which], elapsed)
    rows = {}
    for which in ("module", "python"):
        prepare_call(screen, page)
        listing(screen, which)()
        rows[which] = screen.list
    return {"module": best["module"], "python": best["python"], "rows": len(rows["python"]),
            "difference": first_difference(rows["module"], rows["python"])}


def first_difference(got, expected):
    if got == expected:
        return None
    for index, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            return "row %d: module %r, python %r" % (index, a, b)
    return "module %d rows, python %d rows" % (len(got), len(expected))


def peak_of_one_call(screen, page, which):
    call = listing(screen, which)
    prepare_call(screen, page)
    gc.collect()
    reset_peak()
    start = memory_kb("VmHWM")
    call()
    return memory_kb("VmHWM") - start


def child(argv):
    mode, package_dir, page = argv[:3]
    screen = open_screen(package_dir)
    if mode == "time":
        result = time_page(screen, page, int(argv[3]))
    else:
        result = peak_of_one_call(screen, page, argv[3])
    sys.stdout.write("\nRESULT %r\n" % (result,))


def run_child(*args):
    out = subprocess.check_output([sys.executable, os.path.abspath(__file__), "--child"] + [str(a) for a in args])
    return ast.literal_eval(out.splitlines()[-1][len("RESULT "):])


# The run.
def main(argv):
    if argv[:1] == ["--child"]:
        return child(argv[1:])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="timed calls of each, best taken (5)")
    parser.add_argument("--pages", default=",".join(name for name, _ in PAGES),
                        help="comma-separated pages (%(default)s)")
    parser.add_argument("package_dir", nargs="?", default=os.path.join(ROOT, "build", "package", "DriverManager"))
    options = parser.parse_args(argv)
    if not os.environ.get("DRIVERMANAGER_BOX"):
        sys.exit("run inside tools/sandbox.py: this writes /proc/version, /lib/modules and /tmp")
    package_dir = os.path.abspath(options.package_dir)
    names = options.pages.split(",")
    with open("/proc/version", "w") as f:
        f.write("Linux version 3.9.6 (gcc) #1 SMP\n")
    if not os.path.isdir("/lib/modules/3.9.6/extra"):
        os.makedirs("/lib/modules/3.9.6/extra")
    make_pages(names)
    header = ("page", "MB", "rows", "module ms", "python ms", "ratio", "ms/MB", "module MB", "python MB", "ratio")
    print "%-14s %5s %8s %10s %10s %6s %6s %10s %10s %6s" % header
    sys.stdout.flush()
    failed = False
    for name in names:
        page = page_path(name)
        size = os.path.getsize(page) / float(MB)
        # Small pages take more turns: the machine's noise weighs more there.
        times = run_child("time", package_dir, page, max(options.rounds, int(64 / size)))
        peaks = dict((which, run_child("memory", package_dir, page, which) / 1024.0) for which in ("module", "python"))
        print "%-14s %5.1f %8d %10.1f %10.1f %6.2f %6.2f %10.1f %10.1f %6.2f" % (
            name, size, times["rows"], times["module"] * 1000, times["python"] * 1000,
            times["module"] / times["python"], times["module"] * 1000 / size,
            peaks["module"], peaks["python"], peaks["module"] / max(peaks["python"], 0.001))
        if times["difference"]:
            print "  rows differ: %s" % times["difference"]
            failed = True
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
