"""Shared by the test suites: the simulated box at its fixed paths, fresh
interpreters that import the built module, and the stand-in host."""
import StringIO
import ast
import contextlib
import ctypes
import gzip
import hashlib
import io
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import time
import traceback
import urllib2

# The machine's own interpreter, for helpers such as the archive server.
HOST_PYTHON = "/usr/bin/python2.7"
# The interpreter the module was built for (on a cross build, an emulated one).
PYTHON = os.environ.get("DRIVERMANAGER_TEST_PYTHON", "/usr/bin/python2.7")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST_DIR = os.path.join(ROOT, "standin_host")
PACKAGE_DIR = os.environ.get("DRIVERMANAGER_PACKAGE_DIR", "")
# The build whose archive is the local server on port 8008 of the sandbox.
LOCAL_ARCHIVE_PACKAGE_DIR = os.environ.get("DRIVERMANAGER_LOCAL_ARCHIVE_PACKAGE_DIR", "")
# A folder outside the box for what a suite serves or keeps.
WORK_DIR = os.environ.get("DRIVERMANAGER_WORK_DIR", "")
FIXED_FOLDERS = ("/lib/modules", "/media", "/tmp")
DEFAULT_RELEASE = "Linux version 3.14.28-1.8 (builder@box) (gcc version 4.8.4) #1 SMP Tue Jan 6 2015"


def _mount_namespace(process):
    try:
        return os.readlink("/proc/%s/ns/mnt" % process)
    except OSError:
        return None  # only root may look at another process's namespace


def _inside_sandbox():
    """Whether this process runs in the mount namespace that tools/sandbox.py
    made, where the fixed folders are the box's: an environment copied
    outside it names another namespace."""
    namespace = _mount_namespace("self")
    return (namespace is not None and bool(os.environ.get("DRIVERMANAGER_BOX")) and
            namespace == os.environ.get("DRIVERMANAGER_SANDBOX_NAMESPACE") and namespace != _mount_namespace(1))


if not _inside_sandbox():
    sys.exit("these tests change /proc/version, /lib/modules, /media and /tmp: "
             "run them inside tools/sandbox.py (ctest does)")
if not os.path.isfile(os.path.join(PACKAGE_DIR, "DriverManager.so")):
    sys.exit("DRIVERMANAGER_PACKAGE_DIR must name the built package folder")


def work_folder(prefix):
    """A new folder of its own in the suites' working folder, outside the box
    (suites running side by side may make the working folder at once)."""
    try:
        os.makedirs(WORK_DIR)
    except OSError:
        if not os.path.isdir(WORK_DIR):
            raise
    return tempfile.mkdtemp(prefix=prefix, dir=WORK_DIR)


# The box.
def reset_box(release=DEFAULT_RELEASE):
    """An empty box whose kernel reports `release` as its first line."""
    set_proc_version(release + "\n")
    for folder in FIXED_FOLDERS:
        for name in box_entries(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)


def box_entries(folder):
    """The names in a fixed folder that belong to the box: a checkout under
    /tmp, which the sandbox binds back in, is no part of it (and never wiped)."""
    with open("/proc/self/mountinfo") as mounts:
        mounted = [line.split()[4].decode("string_escape") for line in mounts]

    def bound_in(name):
        path = os.path.join(folder, name)
        return any(point == path or point.startswith(path + "/") for point in mounted)

    return sorted(name for name in os.listdir(folder) if not bound_in(name))


def set_proc_version(text):
    # Written in place: /proc/version is a bind mount of the box's file.
    with open("/proc/version", "w") as f:
        f.write(text)


def make_module_folder(name, extra=True):
    path = os.path.join("/lib/modules", name)
    os.makedirs(os.path.join(path, "extra") if extra else path)
    return os.path.join(path, "extra/") if extra else path


def write_file(path, content="", mtime=None):
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    with open(path, "wb") as f:
        f.write(content)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


# Fresh interpreters.
CHILD_PRELUDE = '''
import sys
sys.path[:0] = %(path)r

def attempt(function, *args, **kwargs):
    """('ok', value) or (exception class name, message)."""
    try:
        return ("ok", function(*args, **kwargs))
    except BaseException as error:
        return (type(error).__name__, str(error))
'''


# A child started with hide_proc_version=True runs in a namespace of its own
# where /proc holds nothing at all. The sanitizers' runtime cannot work
# without /proc; under it /proc/version is a socket instead, which cannot be
# opened either.
SANITIZED = "DRIVERMANAGER_SANITIZED_PYTHON" in os.environ
if SANITIZED:
    HIDE_PROC_VERSION = ("rm -f /tmp/.socket && %s -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/tmp/.socket\")'"
                         " && mount --bind /tmp/.socket /proc/version" % HOST_PYTHON)
    HIDDEN_PROC_VERSION_ERROR = ("IOError", "[Errno 6] No such device or address: '/proc/version'")
else:
    HIDE_PROC_VERSION = "mount -t tmpfs none /proc"
    HIDDEN_PROC_VERSION_ERROR = ("IOError", "[Errno 2] No such file or directory: '/proc/version'")


class ChildFailed(AssertionError):
    pass


def run_child(code, path=None, hide_proc_version=False, env=None):
    """Runs `code` (or a list of code pieces, in order) in a fresh
    interpreter with the stand-in host and the built package on its path;
    the code sets `result`, a Python literal, which is returned. `env`
    changes the environment; a variable given as None is removed."""
    path = list(path if path is not None else [PACKAGE_DIR]) + [HOST_DIR]
    pieces = code if isinstance(code, (list, tuple)) else [code]
    script = (CHILD_PRELUDE % {"path": path} + "\n".join(textwrap.dedent(p) for p in pieces) +
              "\nsys.stdout.write('\\nRESULT ' + repr(result) + '\\n')\n")
    command = [PYTHON, "-c", script]
    if hide_proc_version:
        command = ["unshare", "--mount", "sh", "-c", HIDE_PROC_VERSION + ' && exec "$@"', "sh"] + command
    child_env = dict(os.environ, **(env or {}))
    for name in [name for name, value in child_env.items() if value is None]:
        del child_env[name]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env)
    out, err = process.communicate()
    results = [line[len("RESULT "):] for line in out.splitlines() if line.startswith("RESULT ")]
    if process.returncode != 0 or not results:
        raise ChildFailed("child exited with %s\n--- stdout\n%s\n--- stderr\n%s" % (process.returncode, out, err))
    return ast.literal_eval(results[-1])


MARKING_DIR = os.path.join(ROOT, "tests", "fixtures", "marking")


def import_module(device="solo2", package_dir=PACKAGE_DIR):
    """Imports the built module into this process on the stand-in host, with
    the marking translation function; the box must be set up first."""
    sys.path[:0] = [MARKING_DIR, package_dir, HOST_DIR]
    from Tools import HardwareInfoVu
    HardwareInfoVu.set_device_name(device)
    import DriverManager
    return DriverManager


@contextlib.contextmanager
def skin_without_title():
    """A host whose skin has no "title" element for any screen: registering
    one fails. Yields what is printed meanwhile."""
    from Screens.Screen import Screen

    def refuse_title(screen, name, value):
        if name == "title":
            raise KeyError(name)
        dict.__setitem__(screen, name, value)

    log, sys.stdout = sys.stdout, StringIO.StringIO()
    Screen.__setitem__ = refuse_title
    try:
        yield sys.stdout
    finally:
        del Screen.__setitem__
        sys.stdout = log


def laid_out(screen):
    """Runs the host loop until `screen`, just opened, has been laid out (as
    the host does soon after opening it); returns the screen."""
    from standin.mainloop import loop
    loop.run_until(lambda: screen.laid_out or screen.closed)
    return screen


# For run_child, before the code that uses it: the main screen as the
# plug-in's start opens it, and an install from it answered yes.
MAIN_SCREEN_IN_CHILD = '''
import os
import DriverManager as M
from standin.mainloop import loop
from standin.session import Session

def plant_fault(fault):
    """Plants `fault` (CALL K ACTION) for the preloaded system call
    faults, in this process alone."""
    os.environ["DRIVERMANAGER_FAULT"] = fault
    os.environ["DRIVERMANAGER_FAULTS_PID"] = str(os.getpid())

def open_main_screen():
    screen = Session().open(M.DriverManager, "/p")
    loop.run_until(lambda: screen.laid_out)
    return screen

def install(screen, path):
    """The text of the message that ends the install."""
    screen.driver = path
    screen.installDriver(True)
    return screen.session.current_dialog.text

def killed_by(fault, package):
    """Whether an install of `package` in a child, in a process group of its
    own (so that the tools it runs die with it, as in a power cut), was
    killed by the planted `fault`."""
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        quiet = os.open(os.devnull, os.O_WRONLY)
        os.dup2(quiet, 1)
        os.dup2(quiet, 2)
        plant_fault(fault)
        install(open_main_screen(), package)
        os._exit(0)
    return os.WIFSIGNALED(os.waitpid(pid, 0)[1])
'''


def install_cut_at_rename(package, rename):
    """An install of `package` from the main screen that a power cut stops
    at its rename number `rename` (tests/fixtures/system_call_faults.cpp)."""
    killed = run_child([MAIN_SCREEN_IN_CHILD, "result = killed_by(%r, %r)" % ("renameat %d kill" % rename, package)],
                       env={"LD_PRELOAD": os.environ["DRIVERMANAGER_SYSTEM_CALL_FAULTS"]})
    assert killed, "the install ended before its rename %d" % rename


def install_answered_yes(test, screen, path):
    """`path` installed from the main `screen`, its question answered yes:
    the message shown (and closed), and the lines of our own on standard error."""
    from Screens.MessageBox import MessageBox
    screen.driver = path
    with captured_output(2) as errors:
        screen.installDriver(True)
    box = screen.session.current_dialog
    test.assertIsInstance(box, MessageBox)
    box.close(False)
    return box.text, [line for line in errors.text.splitlines() if line.startswith("DriverManager: ")]


class HeldClock(object):
    """The host loop's timers on a clock that stands still: it moves only
    by advance(), which then runs what has come due. It starts at 0, and
    milliseconds count exactly."""

    def __init__(self):
        self.milliseconds = 0

    def __call__(self):
        return self.milliseconds / 1000.0

    def advance(self, milliseconds):
        from standin.mainloop import loop
        self.milliseconds += milliseconds
        loop.run_pending()


def hold_clock(test):
    """Puts the host loop's timers on a HeldClock for the rest of `test`."""
    from standin.mainloop import loop
    clock = HeldClock()
    test.addCleanup(setattr, loop, "clock", loop.clock)
    loop.clock = clock
    return clock


def stop_commands(session):
    """Stops what the commands of the session's screens still run."""
    for screen in list(session.dialog_stack):
        console = getattr(screen, "Console", None)
        if console is not None:
            console.killAll()


def picture(name):
    """What the stand-in's LoadPixmap gives for a picture of the panel plug-in."""
    from Tools.Directories import resolveFilename, SCOPE_PLUGINS
    from Tools.LoadPixmap import Picture
    return Picture(resolveFilename(SCOPE_PLUGINS, "SystemPlugins/OrvanePanel/pictures/" + name))


def member(name, content="", kind=tarfile.REGTYPE, mode=0o644, **fields):
    """One member of a package: its header (any TarInfo field) and content."""
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime = kind, mode, 1400000000
    info.size = len(content) if kind == tarfile.REGTYPE else 0
    for field, value in fields.items():
        setattr(info, field, value)
    return info, content


def tar_bytes(members, format=tarfile.GNU_FORMAT, end=True):
    """The tar stream of `members` (name -> content, or member()s); without
    its end marker when `end` is false."""
    if isinstance(members, dict):
        members = [member(name, content) for name, content in sorted(members.items())]
    data = io.BytesIO()
    archive = tarfile.open(fileobj=data, mode="w", format=format)
    for info, content in members:
        archive.addfile(info, io.BytesIO(content) if info.isreg() else None)
    if not end:
        return data.getvalue()
    archive.close()
    return data.getvalue()


def gzipped(data):
    packed = io.BytesIO()
    with gzip.GzipFile(fileobj=packed, mode="wb", mtime=1400000000) as f:
        f.write(data)
    return packed.getvalue()


def make_package(path, members, cut=None, format=tarfile.GNU_FORMAT):
    """A real driver package: a gzip tar archive of `members` (name ->
    content, or member()s); `cut` keeps only that many bytes, as an
    interrupted download."""
    return write_file(path, gzipped(tar_bytes(members, format))[:cut])


def private_folder(test, prefix):
    """A new folder in WORK_DIR for one test, removed after it: the suite's
    sanitized run may run at the same time."""
    folder = work_folder(prefix)
    test.addCleanup(shutil.rmtree, folder)
    return folder


def snapshot(folder):
    """Every file below `folder` with its content, to compare before and after."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                files[os.path.join(base, name)] = f.read()
    return files


def tree(folder, digests=False):
    """Everything below `folder`, links not followed: path -> (mode, owner,
    content, link target or device), folders included; with `digests`, a
    file's SHA-256 stands for its content, so that a difference shows
    without whole contents."""
    entries = {}
    for base, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(base, name)
            status = os.lstat(path)
            content = None
            if stat.S_ISREG(status.st_mode):
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest() if digests else f.read()
            elif stat.S_ISLNK(status.st_mode):
                content = os.readlink(path)
            elif stat.S_ISCHR(status.st_mode) or stat.S_ISBLK(status.st_mode):
                content = status.st_rdev
            entries[path] = (oct(status.st_mode), (status.st_uid, status.st_gid), content)
    return entries


def without_module_index(entries):
    """A kernel folder's paths or names (a list, or a dict by path) without
    the index of modules that depmod writes there (modules.dep, ...)."""
    def index(path):
        return os.path.basename(path).startswith("modules.")
    if isinstance(entries, dict):
        return {path: value for path, value in entries.items() if not index(path)}
    return sorted(path for path in entries if not index(path))


class Table(object):
    """The rows of a table test, each checked on its own: the failures of
    every row are reported together once all have run.

        with support.Table(self) as table:
            for case in cases:
                with table.row(case):
                    ...assertions..."""

    def __init__(self, test):
        self.test = test
        self.failures = []

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None and self.failures:
            self.test.fail("%d rows failed:\n%s" % (len(self.failures), "\n".join(self.failures)))

    @contextlib.contextmanager
    def row(self, where):
        try:
            yield
        except AssertionError as failure:
            self.failures.append("%r: %s" % (where, failure))
        except Exception:
            self.failures.append("%r: %s" % (where, traceback.format_exc()))


@contextlib.contextmanager
def tools_path(front, alone=False):
    """PATH with the tools of the folders `front` (None for none) before the
    box's own, in this order, or in their place."""
    saved = os.environ["PATH"]
    os.environ["PATH"] = ":".join([folder for folder in front if folder] + ([] if alone else [saved]))
    try:
        yield
    finally:
        os.environ["PATH"] = saved


BUSYBOX = "/bin/busybox"


def busybox_folder(root):
    """A folder of BusyBox applets, as the boxes that have no GNU tools have them."""
    folder = os.path.join(root, "busybox")
    os.mkdir(folder)
    for applet in ("tar", "gzip", "gunzip", "sh", "rm"):
        os.symlink(BUSYBOX, os.path.join(folder, applet))
    return folder


def write_script(path, text):
    """An executable shell script: a fake tool."""
    write_file(path, "#!/bin/sh\n" + textwrap.dedent(text).lstrip())
    os.chmod(path, 0o755)
    return path


@contextlib.contextmanager
def captured_output(fd):
    """What is written to descriptor `fd` (1 or 2) meanwhile, by us or our
    children; the `text` of the yielded object afterwards."""
    class Captured(object):
        text = ""

    captured = Captured()
    sys.stdout.flush()
    sys.stderr.flush()
    with tempfile.TemporaryFile() as f:
        saved = os.dup(fd)
        os.dup2(f.fileno(), fd)
        try:
            yield captured
        finally:
            sys.stdout.flush()
            os.dup2(saved, fd)
            os.close(saved)
            f.seek(0)
            captured.text = f.read()


def children():
    """The processes whose parent is this one, zombies included."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except IOError:
                continue
            if int(fields[1]) == os.getpid():
                found.append(int(name))
    return found


@contextlib.contextmanager
def small_tmpfs(folder, kilobytes, inodes=None):
    """A small flash at `folder`: a tmpfs of that size (and inode count)."""
    if not os.path.isdir(folder):
        os.makedirs(folder)
    options = "size=%dk" % kilobytes + (",nr_inodes=%d" % inodes if inodes else "")
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", options, "flash", folder])
    try:
        yield folder
    finally:
        subprocess.check_call(["umount", folder])


def _die_with_parent():
    # PR_SET_PDEATHSIG: a check that crashes must not leave its server behind.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)


def start_archive_server(root):
    """The archive server on 127.0.0.1:8008, in a process of its own (its
    threads would move the reference counts of this one)."""
    server = subprocess.Popen([HOST_PYTHON, os.path.join(ROOT, "tools", "archive_server.py"), root],
                              preexec_fn=_die_with_parent)
    for _ in range(200):
        try:
            urllib2.urlopen("http://127.0.0.1:8008/").read()
            return server
        except urllib2.URLError:
            time.sleep(0.05)
    server.kill()
    raise SystemExit("the archive server did not start")
