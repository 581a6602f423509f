#!/usr/bin/python2.7
"""Times the main screen's install (installDriver) of a 20 MB driver package
of 200 members over an extra/ folder that holds an older set, and reports
the peak memory of the GUI process (VmHWM) and of the tools it ran (the
largest of tar and its gzip, from the kernel's accounting of reaped
children). Each install runs in a fresh interpreter, so that every peak is
its own.

    tools/sandbox.py -- /usr/bin/python2.7 tools/bench_install.py build/package/DriverManager

It writes /proc/version, /lib/modules, /media and /tmp: run it only inside
the sandbox."""
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = 5
MEMBERS = 200
PACKAGE_MB = 20
EXTRA = "/lib/modules/3.14.28-1.8/extra/"
PACKAGE = "/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz"
LONG_NAMES, LONG_NAME_MB = 100, 1
LONG_NAMES_PACKAGE = "/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150306.tar.gz"

# One install, in a fresh interpreter: seconds, the GUI's peak and the
# tools' peak (both kB), and the message shown.
ONE_INSTALL = r'''
import os, resource, sys, time
sys.path[:0] = [%(package_dir)r, %(host_dir)r]
from Tools import HardwareInfoVu
HardwareInfoVu.set_device_name("solo2")
import DriverManager
from standin.mainloop import loop
from standin.session import Session

def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])

session = Session()
screen = session.open(DriverManager.DriverManager, "/plugins")
loop.run_until(lambda: screen.laid_out)
screen.driver = sys.argv[1]
sys.stdout.flush()
log = os.dup(1)
quiet = os.open(os.devnull, os.O_WRONLY)
os.dup2(quiet, 1)
os.dup2(quiet, 2)
before = peak()
start = time.time()
screen.installDriver(True)
elapsed = time.time() - start
os.dup2(log, 1)
tools = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print "RESULT", elapsed, before, peak(), tools, repr(session.current_dialog.text)
'''


def make_package(path, rng):
    """MEMBERS modules of random bytes (gzip cannot shrink them), PACKAGE_MB in all."""
    size = (PACKAGE_MB << 20) // MEMBERS
    data = io.BytesIO()
    archive = tarfile.open(fileobj=data, mode="w:gz", compresslevel=1)
    for n in range(MEMBERS):
        info = tarfile.TarInfo("dvb-module-%03d.ko" % n)
        info.size = size
        info.mode = 0o644
        info.mtime = 1400000000
        archive.addfile(info, io.BytesIO(("%0*x" % (2 * size, rng.getrandbits(8 * size))).decode("hex")))
    archive.close()
    if not os.path.isdir(os.path.dirname(path)):
        os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(data.getvalue())


def make_long_names_package(path):
    """A small package whose member names are huge: what a listing kept
    whole in memory costs."""
    data = io.BytesIO()
    archive = tarfile.open(fileobj=data, mode="w:gz", format=tarfile.GNU_FORMAT)
    for n in range(LONG_NAMES):
        info = tarfile.TarInfo("%03d" % n + "n" * (LONG_NAME_MB << 20))
        info.mtime = 1400000000
        archive.addfile(info, io.BytesIO(""))
    archive.close()
    with open(path, "wb") as f:
        f.write(data.getvalue())


def old_set():
    if os.path.isdir(EXTRA):
        shutil.rmtree(EXTRA)
    os.makedirs(EXTRA)
    for n in range(MEMBERS):
        with open(os.path.join(EXTRA, "dvb-module-%03d.ko" % n), "wb") as f:
            f.write("old module %d" % n)


def install(package_dir, package):
    script = ONE_INSTALL % {"package_dir": package_dir, "host_dir": os.path.join(ROOT, "standin_host")}
    out = subprocess.check_output(["/usr/bin/python2.7", "-c", script, package])
    fields = [line for line in out.splitlines() if line.startswith("RESULT ")][-1].split(" ", 5)
    return float(fields[1]), int(fields[2]), int(fields[3]), int(fields[4]), fields[5]


def main(argv):
    if not os.environ.get("DRIVERMANAGER_BOX"):
        sys.exit("run inside tools/sandbox.py: this writes /proc/version, /lib/modules, /media and /tmp")
    package_dir = os.path.abspath(argv[0] if argv else os.path.join(ROOT, "build", "package", "DriverManager"))
    with open("/proc/version", "w") as f:
        f.write("Linux version 3.14.28-1.8 (gcc) #1 SMP\n")
    make_package(PACKAGE, random.Random(1))
    make_long_names_package(LONG_NAMES_PACKAGE)
    cases = [
        ("%d members, %.1f MB" % (MEMBERS, os.path.getsize(PACKAGE) / float(1 << 20)), PACKAGE),
        ("%d names of %d MB, %d kB" % (LONG_NAMES, LONG_NAME_MB, os.path.getsize(LONG_NAMES_PACKAGE) >> 10),
         LONG_NAMES_PACKAGE),
    ]
    print "%-26s %8s %12s %12s %12s  %s" % ("package", "seconds", "GUI before", "GUI peak", "tools peak", "message")
    for label, package in cases:
        for _ in range(RUNS):
            old_set()
            seconds, before, peak, tools, message = install(package_dir, package)
            print "%-26s %8.3f %9d kB %9d kB %9d kB  %s" % (label, seconds, before, peak, tools, message[:32])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
