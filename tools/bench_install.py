#!/usr/bin/python2.7
"""Times the main screen's install (installDriver: the time the GUI is
blocked) of driver packages on a flash of its own, an ext4 file system in a
loop-mounted image at /lib/modules, and reports the peak memory of the GUI
process (VmHWM) and of the tools it ran (the largest of tar and its gzip,
from the kernel's accounting of reaped children). Each install runs in a
fresh interpreter, so that every peak is its own. The packages:

- 20 MB of 200 modules over an older set of them, on a 512 MB flash;
- 100 small names of 1 MB each (a listing kept whole in memory would show);
- 100,000 members of one byte (1 MB), on a 512 MB flash;
- 10 GB of zeros in ten members (about 45 MB), on a 200 MB flash.

    tools/sandbox.py -- /usr/bin/python2.7 tools/bench_install.py [--runs N] [--cases NAME,...] PACKAGE_DIR...

Each package folder (a build's package/DriverManager) is timed in turn, so
that two builds compare on the same packages. It writes /proc/version,
/lib/modules, /media and /tmp: run it only inside the sandbox."""
import argparse
import contextlib
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KERNEL = "3.14.28-1.8"
EXTRA = "/lib/modules/%s/extra/" % KERNEL
MEDIA = "/media/usb/"
OLD_MODULES = 200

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


def tar_member(archive, name, content):
    info = tarfile.TarInfo(name)
    info.size, info.mode, info.mtime = len(content), 0o644, 1400000000
    archive.addfile(info, io.BytesIO(content))


def write_package(path, fill, **options):
    """A gzip tar archive whose members `fill(archive)` adds."""
    data = io.BytesIO()
    archive = tarfile.open(fileobj=data, mode="w:gz", compresslevel=1, **options)
    fill(archive)
    archive.close()
    with open(path, "wb") as f:
        f.write(data.getvalue())


def two_hundred_modules(archive):
    """200 modules of random bytes (gzip cannot shrink them), 20 MB in all."""
    rng = random.Random(1)
    size = (20 << 20) // 200
    for n in range(200):
        tar_member(archive, "dvb-module-%03d.ko" % n, ("%0*x" % (2 * size, rng.getrandbits(8 * size))).decode("hex"))


def long_names(archive):
    for n in range(100):
        tar_member(archive, "%03d" % n + "n" * (1 << 20), "")


def one_byte_members(archive):
    for n in range(100000):
        tar_member(archive, "m%06d.ko" % n, "x")


def zeros(path):
    """10 GB of zeros in ten members, streamed through gzip."""
    size = 1 << 30
    chunk = "\0" * (1 << 20)
    with open(path, "wb") as out:
        gzip = subprocess.Popen(["gzip", "-1", "-c"], stdin=subprocess.PIPE, stdout=out)
        for n in range(10):
            info = tarfile.TarInfo("zeros-%d.ko" % n)
            info.size, info.mode, info.mtime = size, 0o644, 1400000000
            gzip.stdin.write(info.tobuf(tarfile.GNU_FORMAT))
            for _ in range(size >> 20):
                gzip.stdin.write(chunk)
        gzip.stdin.write("\0" * (2 * 512))
        gzip.stdin.close()
        if gzip.wait() != 0:
            sys.exit("gzip failed")


# name -> (package file, how it is made, flash MB, inodes, old set in extra/)
CASES = [
    ("200 modules, 20 MB", "dvb-20mb.tar.gz", lambda path: write_package(path, two_hundred_modules), 512, None, True),
    ("100 names of 1 MB", "long-names.tar.gz",
     lambda path: write_package(path, long_names, format=tarfile.GNU_FORMAT), 512, None, True),
    ("100,000 one-byte members", "one-byte.tar.gz", lambda path: write_package(path, one_byte_members), 512, 250000,
     False),
    ("10 GB of zeros", "zeros.tar.gz", zeros, 200, None, False),
]


@contextlib.contextmanager
def flash(megabytes, inodes):
    """/lib/modules on an ext4 flash of its own (1 KB blocks, as small
    files take on a box's flash)."""
    image = "/tmp/flash.img"
    with open(image, "wb") as f:
        f.truncate(megabytes << 20)
    subprocess.check_call(["mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024"] +
                          (["-N", str(inodes)] if inodes else []) + [image])
    subprocess.check_call(["mount", "-o", "loop", image, "/lib/modules"])
    try:
        os.makedirs(EXTRA)
        yield
    finally:
        subprocess.check_call(["umount", "/lib/modules"])
        os.remove(image)


def old_set():
    for n in range(OLD_MODULES):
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cases", help="comma-separated beginnings of case names")
    parser.add_argument("package_dirs", nargs="*", default=[os.path.join(ROOT, "build", "package", "DriverManager")])
    options = parser.parse_args(argv)
    with open("/proc/version", "w") as f:
        f.write("Linux version %s (gcc) #1 SMP\n" % KERNEL)
    if not os.path.isdir(MEDIA):
        os.makedirs(MEDIA)
    chosen = [case for case in CASES
              if not options.cases or any(case[0].startswith(name) for name in options.cases.split(","))]
    print "%-26s %-14s %8s %12s %12s %12s  %s" % ("package", "build", "seconds", "GUI before", "GUI peak",
                                                  "tools peak", "message")
    for label, name, make, megabytes, inodes, over_old_set in chosen:
        package = MEDIA + name
        make(package)
        for package_dir in options.package_dirs:
            build = package_dir[-14:]
            for _ in range(options.runs):
                with flash(megabytes, inodes):
                    if over_old_set:
                        old_set()
                    seconds, before, peak, tools, message = install(os.path.abspath(package_dir), package)
                print "%-26s %-14s %8.3f %9d kB %9d kB %9d kB  %s" % (label, build[:14], seconds, before, peak, tools,
                                                                       message[:32])
                sys.stdout.flush()
        os.remove(package)
    shutil.rmtree(MEDIA)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
