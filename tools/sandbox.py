#!/usr/bin/python2.7
"""Runs a command on a simulated box: private mount and network namespaces
in which /proc/version, /lib/modules, /media and /tmp are fixture folders of
a box directory, so the machine's own files are never touched, and the
only network is the box's own loopback (servers of the tests and the demo
take fixed ports there without meeting the machine's).

    sandbox.py [--box DIR] [--keep] -- command [args...]

Without --box a fresh box directory is made and removed afterwards. Inside,
DRIVERMANAGER_BOX names the box directory (reachable only through the fixed
paths once the command runs) and DRIVERMANAGER_SANDBOX_NAMESPACE the mount
namespace that has them, so that a process can tell it really is inside;
DRIVERMANAGER_SANDBOX_KEPT the folders under /tmp bound back in for it."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

# Fixed path on the box -> its fixture inside the box directory.
FIXTURES = [
    ("/proc/version", "proc_version"),
    ("/lib/modules", "lib_modules"),
    ("/media", "media"),
    ("/tmp", "tmp"),
]
INNER = "--inner"
NAMESPACE_VARIABLE = "DRIVERMANAGER_SANDBOX_NAMESPACE"
# The folders under /tmp bound back in for the command, which are no part of the box.
KEPT_VARIABLE = "DRIVERMANAGER_SANDBOX_KEPT"


def own_mount_namespace():
    return os.readlink("/proc/self/ns/mnt")


def fail(message):
    sys.stderr.write("sandbox: %s\n" % message)
    sys.exit(2)


def make_box(box):
    if not os.path.isdir(box):
        os.makedirs(box)
    for target, name in FIXTURES:
        path = os.path.join(box, name)
        if target == "/proc/version":
            if not os.path.exists(path):
                with open(path, "w") as f:
                    f.write("Linux version 3.14.28-1.8 (builder@box) (gcc version 4.8.4) #1 SMP\n")
        elif not os.path.isdir(path):
            os.makedirs(path)
    os.chmod(os.path.join(box, "tmp"), 0o1777)


def mount(*args):
    if subprocess.call(("mount",) + args) != 0:
        fail("mount %s failed" % " ".join(args))


def make_mount_point(target, box):
    """A box without /lib/modules (a container) gets one through an overlay
    of its parent folder, whose changes stay in the box directory."""
    parent = os.path.realpath(os.path.dirname(target))
    upper, work = os.path.join(box, "overlay", "upper"), os.path.join(box, "overlay", "work")
    for path in (upper, work):
        if not os.path.isdir(path):
            os.makedirs(path)
    mount("-t", "overlay", "overlay", "-o", "lowerdir=%s,upperdir=%s,workdir=%s" % (parent, upper, work), parent)
    if not os.path.isdir(target):  # a kept box has it in its overlay already
        os.mkdir(target)


def kept_under_tmp():
    """The folders under /tmp that the command still needs once the box's
    own /tmp covers it: the checkout this script belongs to, and the
    working folder. Each is opened now, while it can still be reached."""
    here = os.path.realpath(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    kept = {}
    for folder in (here, os.path.realpath(os.getcwd())):
        if folder.startswith("/tmp/") and not any(folder.startswith(k + "/") or folder == k for k in kept):
            kept[folder] = os.open(folder, os.O_RDONLY)
    return kept


def bind_back(kept):
    """Binds each kept folder at its own path inside the box's /tmp. The
    suites' wipe of /tmp leaves mount points alone."""
    for folder, fd in sorted(kept.items()):
        if not os.path.isdir(folder):
            os.makedirs(folder)
        # The open descriptor still names the folder that /tmp now hides (as
        # a path, mount would resolve it to the new, empty folder).
        mount("--no-canonicalize", "--bind", "/proc/%d/fd/%d" % (os.getpid(), fd), folder)
        os.close(fd)


def inside(box, command):
    """Runs in the new namespaces: binds the fixtures, brings up loopback,
    then becomes the command."""
    if subprocess.call(["ip", "link", "set", "lo", "up"]) != 0:
        fail("cannot bring up the loopback interface (ip from iproute2)")
    kept = kept_under_tmp()
    for target, name in FIXTURES:
        if not os.path.exists(target):
            make_mount_point(target, box)
        mount("--bind", os.path.join(box, name), target)
    bind_back(kept)
    os.environ["DRIVERMANAGER_BOX"] = box
    os.environ[KEPT_VARIABLE] = os.pathsep.join(sorted(kept))
    # What a suite checks before it wipes a fixed folder: that it runs in
    # this very namespace, not merely with this environment.
    os.environ[NAMESPACE_VARIABLE] = own_mount_namespace()
    os.chdir("/")
    os.execvp(command[0], command)


def unshare_command():
    # As root new namespaces suffice; otherwise a user namespace maps us to root in them.
    private = ["--mount", "--propagation", "private", "--net"]
    if os.geteuid() == 0:
        return ["unshare"] + private
    return ["unshare", "--user", "--map-root-user"] + private


def check_namespaces():
    """Ends the script with what failed where the namespaces cannot be made."""
    command = unshare_command() + ["true"]
    try:
        process = subprocess.Popen(command, stderr=subprocess.PIPE)
    except OSError as error:
        fail("cannot run unshare (%s): install util-linux" % error)
    said = process.communicate()[1].strip()
    if process.returncode != 0:
        # As root only the kernel or the root folder can refuse; another user needs user namespaces.
        advice = ("" if os.geteuid() == 0 else "; as another user than root the kernel must allow user "
                  "namespaces (sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces)")
        fail("cannot make the private mount and network namespaces the box runs in: %s failed (exit status %d): "
             "%s%s" % (" ".join(command), process.returncode, said or "it said nothing", advice))


def call_waiting(command):
    """Runs `command` to its end and returns its exit status. Ctrl-C reaches
    the command too and is its own to handle, a hang-up or termination is
    passed on to it: this process only waits (as system() does), so that
    what comes after the command still runs."""
    process = subprocess.Popen(command)
    handlers = [(signal.SIGINT, signal.SIG_IGN)] + [(ending, lambda number, frame: process.send_signal(number))
                                                   for ending in (signal.SIGTERM, signal.SIGHUP)]
    previous = [(number, signal.signal(number, handler)) for number, handler in handlers]
    try:
        return process.wait()
    finally:
        for number, handler in previous:
            signal.signal(number, handler)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--box", help="box directory to use (made if missing, kept)")
    parser.add_argument("--keep", action="store_true", help="keep the box directory made for this run")
    parser.add_argument(INNER, action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        fail("no command given")
    if options.inner:
        inside(options.box, command)

    check_namespaces()
    box = os.path.abspath(options.box) if options.box else tempfile.mkdtemp(prefix="drivermanager-box-")
    try:
        make_box(box)
        return call_waiting(unshare_command() + [sys.executable, os.path.abspath(__file__), INNER,
                                                 "--box", box, "--"] + command)
    finally:
        if not options.box and not options.keep:
            shutil.rmtree(box, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
