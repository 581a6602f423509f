#!/usr/bin/python2.7
"""Times the download screen's index parsing (createDownloadMenu) on
generated index pages of about 1, 8 and 64 MB, full of matching and
non-matching package names, and prints the time per MB.

    tools/sandbox.py -- /usr/bin/python2.7 tools/bench_index.py build/package/DriverManager

It writes /tmp and /lib/modules: run it only inside the sandbox."""
import os
import random
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES_MB = (1, 8, 64)


def page(size, rng):
    """An autoindex-like page: rows naming this box's packages (many
    repeated), other devices' and kernels' packages, and near misses."""
    kinds = [
        lambda: "vuplus-dvb-modules-bm750-3.9.6-%08d%s.tar.gz" % (rng.randint(0, 10 ** 8), rng.choice(["", "_1"])),
        lambda: "vuplus-dvb-modules-bm750-3.9.6-20130524.tar.gz",
        lambda: "vuplus-dvb-modules-vusolo2-3.9.6-20130524.tar.gz",
        lambda: "vuplus-dvb-modules-bm750-3.13.5-20140206.tar.gz",
        lambda: "vuplus-dvb-modules-bm750-3.9.6-20140206.tgz",
        lambda: "vuplus-dvb-modules-bm750-3.9.6-%s" % ("x" * rng.randint(1, 40)),
    ]
    rows, length = [], 0
    while length < size:
        name = rng.choice(kinds)()
        line = '<tr><td><a href="%s">%s</a></td><td>2014-02-06 10:00</td><td>1.2M</td></tr>\n' % (name, name)
        rows.append(line)
        length += len(line)
    return "<html><body><table>\n" + "".join(rows) + "</table></body></html>\n"


def main(argv):
    if not os.environ.get("DRIVERMANAGER_BOX"):
        sys.exit("run inside tools/sandbox.py: this writes /proc/version, /lib/modules and /tmp")
    package_dir = os.path.abspath(argv[0] if argv else os.path.join(ROOT, "build", "package", "DriverManager"))
    with open("/proc/version", "w") as f:
        f.write("Linux version 3.9.6 (gcc) #1 SMP\n")
    if not os.path.isdir("/lib/modules/3.9.6/extra"):
        os.makedirs("/lib/modules/3.9.6/extra")
    sys.path[:0] = [package_dir, os.path.join(ROOT, "standin_host")]
    from Tools import HardwareInfoVu
    HardwareInfoVu.set_device_name("duo")
    import DriverManager
    from standin.session import Session
    screen = Session().open(DriverManager.DriverManagerDownload, "/plugins")
    screen.Console.killAll()
    rng = random.Random(1)
    print "%8s %10s %10s %12s %10s" % ("MB", "names", "rows", "seconds", "s/MB")
    for megabytes in SIZES_MB:
        text = page(megabytes << 20, rng)
        best = None
        for _ in range(3):
            with open("/tmp/driver.txt", "w") as f:
                f.write(text)
            start = time.time()
            screen.createDownloadMenu("", 0)
            elapsed = time.time() - start
            best = elapsed if best is None else min(best, elapsed)
        size = len(text) / float(1 << 20)
        print "%8.1f %10d %10d %12.4f %10.4f" % (size, text.count("vuplus-dvb-modules-") // 2, len(screen.list),
                                                 best, best / size)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
