"""The install's moves into extra/: the old driver set or the whole new one,
whatever stops them (renames the flash refuses, a crash at any rename), a
driver folder elsewhere, staging left behind; and how the runner reads
the tools' ends."""
import contextlib
import os
import shutil
import subprocess
import sys
import tarfile
import unittest

import support

RELEASE_FOLDER = "3.14.28-1.8"
MODULES = "/lib/modules"
KERNEL_FOLDER = MODULES + "/" + RELEASE_FOLDER
DRIVERDIR = KERNEL_FOLDER + "/extra/"
STAGING = MODULES + "/.DriverManager-staging"
PACKAGE = "/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz"
FAILED = "[Installation of drivers failed !!!]"
INSTALLED = "[Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?]"
INSTALLED_TEXT = "Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?"
OLD_SET = {"dvb-bcm7356.ko": "old driver", "dvb_base.ko": "old base", "sub/dvb-ci.ko": "old ci"}
NEW_SET = {"dvb-bcm7356.ko": "new driver", "dvb_base.ko": "new base", "sub/dvb-ci.ko": "new ci",
           "old-module-zz.ko": "new"}
SYSTEM_CALL_FAULTS = os.environ["DRIVERMANAGER_SYSTEM_CALL_FAULTS"]
M = None


def setUpModule():
    global M
    support.reset_box()
    support.make_module_folder(RELEASE_FOLDER)
    M = support.import_module(device="solo2")


def write_set(folder, files):
    for name, content in files.items():
        support.write_file(os.path.join(folder, name), content)


def run(*command):
    subprocess.check_call(command)


@contextlib.contextmanager
def nearly_full_ext4():
    """The modules folder on a small ext4 flash that holds the old set, and
    as many more names of the length of the package's new one in extra/ as
    its one directory block holds; the rest of the flash is taken. Small files and folders are kept in
    their inodes: the package unpacks and the journal is written, but a
    rename that adds a name to extra/ needs a block, and there is none."""
    source = support.work_folder("ext4-")
    image = source + ".img"
    extra = os.path.join(source, RELEASE_FOLDER, "extra")
    write_set(extra, OLD_SET)
    write_set(extra, {"old-module-%02d.ko" % n: "" for n in range(38)})
    with open(image, "wb") as f:
        f.truncate(2 << 20)
    run("mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024", "-O", "inline_data", "-m", "0", "-d", source, image)
    shutil.rmtree(source)
    run("mount", "-o", "loop", image, MODULES)
    try:
        assert os.stat(DRIVERDIR).st_size == 1024, "extra/ of the flash must be one directory block"
        with open(MODULES + "/filler", "wb") as filler:
            for size in (1 << 16, 1 << 10):
                try:
                    while True:
                        filler.write("\0" * size)
                        filler.flush()
                except IOError:
                    pass
        yield
    finally:
        run("umount", MODULES)
        os.remove(image)


@contextlib.contextmanager
def mount_under_extra():
    """extra/sub a file system of its own."""
    os.makedirs(DRIVERDIR + "sub")
    with support.small_tmpfs(DRIVERDIR + "sub", 64):
        write_set(DRIVERDIR, OLD_SET)
        yield


@contextlib.contextmanager
def immutable_old_file():
    write_set(DRIVERDIR, OLD_SET)
    run("chattr", "+i", DRIVERDIR + "dvb_base.ko")
    try:
        yield
    finally:
        run("chattr", "-i", DRIVERDIR + "dvb_base.ko")


@contextlib.contextmanager
def flash_of_its_own():
    """The modules folder on a tmpfs, so that the flush of the file system
    is the box's alone."""
    with support.small_tmpfs(MODULES, 16 << 10):
        os.makedirs(DRIVERDIR)
        yield


class MovesCase(unittest.TestCase):
    longMessage = True

    def setUp(self):
        from Tools import HardwareInfoVu
        from standin.session import Session
        HardwareInfoVu.set_device_name("solo2")
        support.reset_box()
        os.makedirs(KERNEL_FOLDER)
        self.session = Session()

    def open_screen(self):
        """The main screen, laid out: the plug-in's next start."""
        return support.laid_out(self.session.open(M.DriverManager, "/plugins/DriverManager"))

    def install(self, path):
        """The message shown, and the lines of our own on standard error."""
        screen = self.open_screen()
        outcome = support.install_answered_yes(self, screen, path)
        screen.close()
        return outcome


class MoveFaultTest(MovesCase):
    def test_a_rename_that_fails_puts_everything_back_and_says_why(self):
        cases = [
            (nearly_full_ext4, "moving old-module-zz.ko into the driver folder failed: No space left on device"),
            (mount_under_extra, "moving the old sub/dvb-ci.ko aside failed: Invalid cross-device link"),
            (immutable_old_file, "moving the old dvb_base.ko aside failed: Operation not permitted"),
        ]
        for box, reason in cases:
            support.reset_box()
            with box():
                support.make_package(PACKAGE, NEW_SET)
                before = support.tree(MODULES, digests=True)
                self.assertEqual((FAILED, ["DriverManager: " + reason]), self.install(PACKAGE), box.__name__)
                self.assertEqual(before, support.tree(MODULES, digests=True), box.__name__)


# An install from the main screen in a fresh interpreter, with one system
# call fault planted once the screen is open: the message, and our lines on
# standard error.
FAULTED_INSTALL = support.MAIN_SCREEN_IN_CHILD + '''
import tempfile
errors = tempfile.TemporaryFile()
os.dup2(errors.fileno(), 2)
screen = open_main_screen()
plant_fault(%(fault)r)
text = install(screen, %(package)r)
errors.seek(0)
result = text, [line for line in errors.read().splitlines() if line.startswith("DriverManager: ")]
'''
FAILED_TEXT = "Installation of drivers failed !!!"
NOT_COMPLETED = ("The new drivers are in place, but the install could not be completed: the next start tries "
                 "again.\nYou should restart your Vu+ STB:\nReboot now ?")
FINISHED = ("[An interrupted install has been finished: the new drivers are in place.\nYou should restart your Vu+ "
            "STB:\nReboot now ?]")
FINISHED_REASON = "DriverManager: an interrupted install was finished: the new drivers are in place"
# The renames of an install of NEW_SET onto OLD_SET: two try where the
# staging folder can be, four stage the files; then dvb-bcm7356.ko goes
# aside (7) and in (8), and so on.
MOVE_IN_AFTER_ASIDE = 8


def failing_depmod(tools):
    support.write_script(tools + "/depmod", "exit 1\n")


class CallFaultTest(MovesCase):
    longMessage = True

    def test_a_failing_system_call_leaves_the_old_set_or_the_new_one_and_the_message_says_which(self):
        old = {DRIVERDIR + name: content for name, content in OLD_SET.items()}
        new = {DRIVERDIR + name: content for name, content in NEW_SET.items()}
        kept = MODULES + "/.DriverManager-kept-1"
        cases = [
            # (fault, fake tools, message, reasons, extra/ after it, at the next start: message, reasons)
            ("renameat %d EIO" % MOVE_IN_AFTER_ASIDE, None, FAILED_TEXT,
             ["moving dvb-bcm7356.ko into the driver folder failed: Input/output error"], old, None, []),
            ("renameat %d- EIO" % MOVE_IN_AFTER_ASIDE, None, FAILED_TEXT,
             ["moving dvb-bcm7356.ko into the driver folder failed: Input/output error; putting the old drivers "
              "back failed too, the next start tries again"],
             {path: content for path, content in old.items() if not path.endswith("/dvb-bcm7356.ko")},
             FINISHED, [FINISHED_REASON]),
            ("syncfs 1 EIO", None, FAILED_TEXT, ["cannot write the staged files to disk: Input/output error"], old, None,
             []),
            ("syncfs 2 EIO", None, NOT_COMPLETED,
             ["the new drivers are in place, but cannot write the driver folder to disk: Input/output error; the "
              "next start tries again"], new, FINISHED, [FINISHED_REASON]),
            ("syncfs 3 EIO", None, NOT_COMPLETED,
             ["the new drivers are in place, but cannot write the mark of the complete install to disk: Input/output "
              "error; the next start tries again"], new, FINISHED, [FINISHED_REASON]),
            ("write:/journal 1 EIO", None, FAILED_TEXT, ["cannot write the install's journal: Input/output error"], old,
             None, []),
            # The tree is listed twice: for its check (seven calls), then
            # for the moves, which it fails after the first entry.
            ("readdir64:/tree 10 EIO", None, FAILED_TEXT, ["cannot list a folder: Input/output error"], old, None, []),
            ("unlinkat:/aside/0 1- EIO", None, INSTALLED_TEXT,
             ["the staging folder could not be removed: what is left of it is kept in " + kept], new, None, []),
            (None, failing_depmod, NOT_COMPLETED,
             ["the new drivers are in place, but depmod ended with status 1; the next start tries again"], new,
             FINISHED, [FINISHED_REASON]),
        ]
        with support.Table(self) as table:
            for fault, tools, text, reasons, after, next_text, next_reasons in cases:
                with table.row(fault or tools.__name__):
                    support.reset_box()
                    os.makedirs(KERNEL_FOLDER)
                    write_set(DRIVERDIR, OLD_SET)
                    support.make_package(PACKAGE, NEW_SET)
                    path = os.environ["PATH"]
                    if tools:
                        folder = support.private_folder(self, "tools-")
                        tools(folder)
                        path = folder + ":" + path
                    self.assertEqual((text, ["DriverManager: " + reason for reason in reasons]),
                                     support.run_child(FAULTED_INSTALL % {"fault": fault or "", "package": PACKAGE},
                                                       env={"LD_PRELOAD": SYSTEM_CALL_FAULTS, "PATH": path}))
                    self.assertEqual(after, support.snapshot(DRIVERDIR))
                    with support.captured_output(2) as errors:
                        screen = self.open_screen()
                    shown = screen.session.current_dialog
                    self.assertEqual((next_text, next_reasons),
                                     (shown.text if shown is not screen else None,
                                      [line for line in errors.text.splitlines() if line.startswith("DriverManager")]))
                    self.assertEqual(new if next_text == FINISHED or after == new else old,
                                     support.snapshot(DRIVERDIR))
                    self.assertEqual(([".DriverManager-kept-1"] if kept in str(reasons) else []) + ["3.14.28-1.8"],
                                     sorted(os.listdir(MODULES)))


def step_of(call):
    """What a logged call is to an install, or None."""
    parts = call.split()
    if parts[0] == "syncfs":
        return "flush"
    if parts[0] == "unlinkat":
        return "removal of what went aside" if "/aside/" in parts[1] else None
    if parts[1].endswith("/.DriverManager-staging"):
        return None
    if "/tree/" in parts[1] and "/new/" in parts[2]:
        return "staging"
    if parts[1].endswith("/journal"):
        return "mark of a complete install"
    return "move" if DRIVERDIR in call else None


class FlushOrderTest(MovesCase):
    def test_each_step_is_on_disk_before_the_next_one_depends_on_it(self):
        write_set(DRIVERDIR, OLD_SET)
        support.make_package(PACKAGE, NEW_SET)
        log = support.private_folder(self, "calls-") + "/log"
        text, _ = support.run_child(FAULTED_INSTALL % {"fault": "none 1 kill", "package": PACKAGE},
                                    env={"LD_PRELOAD": SYSTEM_CALL_FAULTS, "DRIVERMANAGER_CALL_LOG": log})
        with open(log) as f:
            steps = [step for step in (step_of(line) for line in f) if step]
        in_order = [step for n, step in enumerate(steps) if n == 0 or step != steps[n - 1]]
        self.assertEqual((INSTALLED_TEXT, ["staging", "flush", "move", "flush", "mark of a complete install", "flush",
                                           "removal of what went aside"]), (text, in_order))


class WhereTheDriverFolderIsTest(MovesCase):
    def installed(self):
        support.make_package(PACKAGE, NEW_SET)
        self.assertEqual((INSTALLED, []), self.install(PACKAGE))

    def test_extra_a_link_to_another_mount_of_the_same_file_system(self):
        # /media and /lib/modules are two mounts of the box's one file system.
        write_set("/media/store/extra", OLD_SET)
        os.symlink("/media/store/extra", KERNEL_FOLDER + "/extra")
        self.assertEqual(os.stat("/media").st_dev, os.stat(MODULES).st_dev)
        self.installed()
        self.assertEqual({"/media/store/extra/" + name: content for name, content in NEW_SET.items()},
                         support.snapshot("/media/store"))
        self.assertEqual(["3.14.28-1.8"], os.listdir(MODULES))

    def test_a_read_only_folder_above_a_writable_extra(self):
        # A read-only modules folder leaves tar only /tmp to unpack in.
        for read_only in (KERNEL_FOLDER, MODULES):
            support.reset_box()
            with support.small_tmpfs(read_only, 1024):
                os.makedirs(DRIVERDIR)
                with support.small_tmpfs(DRIVERDIR, 1024):
                    write_set(DRIVERDIR, OLD_SET)
                    run("mount", "-o", "remount,ro", read_only)
                    try:
                        support.make_package(PACKAGE, NEW_SET)
                        self.assertEqual((INSTALLED, ["DriverManager: the kernel's index of modules cannot be "
                                                      "rewritten in /lib/modules/3.14.28-1.8: Read-only file system"]),
                                         self.install(PACKAGE), read_only)
                        self.assertEqual(({DRIVERDIR + name: content for name, content in NEW_SET.items()},
                                          ["3.14.28-1.8"], []),
                                         (support.snapshot(DRIVERDIR), os.listdir(MODULES),
                                          support.box_entries("/tmp")), read_only)
                    finally:
                        run("mount", "-o", "remount,rw", read_only)


def deep_folders(top, depth):
    """`depth` folders one in the other below `top`, a module at the bottom."""
    here = os.getcwd()
    os.makedirs(top)
    os.chdir(top)
    try:
        for _ in range(depth):
            os.mkdir("d")
            os.chdir("d")
        with open("stale.ko", "w") as f:
            f.write("stale")
    finally:
        os.chdir(here)


class StaleStagingTest(MovesCase):
    def test_staging_deeper_than_the_descriptor_limit_goes_at_the_next_start_and_install(self):
        limit = 64
        deep_folders(STAGING + "/tree", 3 * limit)
        deep_folders(KERNEL_FOLDER + "/.DriverManager-staging-Crash1/tree", 3 * limit)
        write_set(DRIVERDIR, OLD_SET)
        support.make_package(PACKAGE, NEW_SET)
        result = support.run_child([support.MAIN_SCREEN_IN_CHILD, '''
            import os, resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (%d, %d))
            screen = open_main_screen()
            at_start = sorted(os.listdir("/lib/modules")), sorted(os.listdir(%r))
            text = install(screen, %r)
            result = at_start, sorted(os.listdir(%r)), text
        ''' % (limit, limit, KERNEL_FOLDER, PACKAGE, KERNEL_FOLDER)])
        at_start, after, text = result
        self.assertEqual(((["3.14.28-1.8"], [".DriverManager-staging-Crash1", "extra"]), ["extra"], INSTALLED_TEXT),
                         (at_start, support.without_module_index(after), text))


    def test_a_stale_entry_that_cannot_be_removed_is_left_and_the_install_goes_on(self):
        stuck = KERNEL_FOLDER + "/.DriverManager-staging-Crash1/tree/stuck.ko"
        support.write_file(stuck, "stuck")
        write_set(DRIVERDIR, OLD_SET)
        support.make_package(PACKAGE, NEW_SET)
        run("chattr", "+i", stuck)
        try:
            # A cleanup that lists for ever spends its processor time.
            text = support.run_child([support.MAIN_SCREEN_IN_CHILD, '''
                import resource
                resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
                result = install(open_main_screen(), %r)
            ''' % PACKAGE])
        finally:
            run("chattr", "-i", stuck)
        self.assertEqual((INSTALLED_TEXT, {stuck: "stuck"}),
                         (text, support.snapshot(KERNEL_FOLDER + "/.DriverManager-staging-Crash1")))
        self.assertEqual({DRIVERDIR + name: content for name, content in NEW_SET.items()}, support.snapshot(DRIVERDIR))


# 200 members: 20 replace modules of the old set, 180 are new.
OLD_MODULES = dict({"dvb-module-%03d.ko" % n: "old %d" % n for n in range(20)}, **{"dvb-kept.ko": "kept"})
NEW_MODULES = {"dvb-module-%03d.ko" % n: "new %d" % n for n in range(200)}

KILL_AT_EVERY_RENAME = support.MAIN_SCREEN_IN_CHILD + '''
import subprocess

def write_set(files):
    for name in os.listdir(%(extra)r):
        os.remove(os.path.join(%(extra)r, name))
    for name, content in files.items():
        with open(os.path.join(%(extra)r, name), "w") as f:
            f.write(content)

def contents(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(base, name)) as f:
                found[os.path.relpath(os.path.join(base, name), folder)] = f.read()
    return found

def modules_for_the_kernel_tools():
    """What depmod would take for modules: every .ko in the kernel folder."""
    return sorted(os.path.relpath(os.path.join(base, name), %(kernel)r)
                  for base, _, names in os.walk(%(kernel)r) for name in names if name.endswith(".ko"))

old, new = %(old)r, dict(%(old)r, **%(new)r)
outcomes = []
for rename in range(1, 10000, %(every)d):
    if %(between)r[0] <= rename <= %(between)r[1]:
        continue
    write_set(old)
    if not killed_by("renameat %%d kill" %% rename, %(package)r):
        break
    strays = [path for path in modules_for_the_kernel_tools() if os.path.dirname(path) != "extra"]
    # The next start is the box's start-up, in an interpreter of its own,
    # or, for every other kill, the plug-in's main screen.
    if rename // %(every)d %% 2:
        subprocess.check_call([%(python)r, "-c", %(boot)r])
    else:
        open_main_screen()
    after = contents(%(extra)r)
    outcomes.append((rename, "old" if after == old else "new" if after == new else "mixed", strays,
                     sorted(os.listdir("/lib/modules"))))
result = rename, outcomes, contents(%(extra)r) == new
'''


# The renames that stage the unpacked modules, all alike, are killed at
# the first two and the last two only (the cuts at every change of a small
# set meet each kind of step).
STAGING_ALIKE = (5, 200)
# The plain build is killed at every rename; the sanitized and the emulated
# interpreters, many times slower to fork, at every eighth.
KILL_EVERY = 1 if support.PYTHON == support.HOST_PYTHON else 8


# What the box's start-up script runs.
BOOT = '''import imp
boot = imp.load_dynamic("DriverManagerBoot", %(module)r)
finished = boot.finishInterruptedInstall(%(extra)r)
'''
BOOT_WITHOUT_THE_HOST = BOOT + '''
import sys
result = (finished, boot.finishInterruptedInstall.__module__,
          sorted(name for name in sys.modules if name.split(".")[0] in ("Screens", "Components", "Tools", "enigma")))
'''


class CrashTest(MovesCase):
    def test_the_start_up_entry_runs_before_the_host_and_imports_none_of_it(self):
        self.assertEqual((None, "DriverManagerBoot", []),
                         support.run_child(BOOT_WITHOUT_THE_HOST % {
                             "module": os.path.join(support.PACKAGE_DIR, "DriverManager.so"), "extra": DRIVERDIR}))

    def test_a_kill_at_every_rename_leaves_all_old_or_all_new_after_the_next_start(self):
        with flash_of_its_own():
            support.make_package(PACKAGE, NEW_MODULES)
            through, outcomes, installed = support.run_child(KILL_AT_EVERY_RENAME % {
                "extra": DRIVERDIR, "kernel": KERNEL_FOLDER, "old": OLD_MODULES, "new": NEW_MODULES,
                "package": PACKAGE, "every": KILL_EVERY, "python": support.PYTHON, "between": STAGING_ALIKE,
                "boot": BOOT % {"module": os.path.join(support.PACKAGE_DIR, "DriverManager.so"), "extra": DRIVERDIR}},
                env={"LD_PRELOAD": SYSTEM_CALL_FAULTS})
        # After every kill, one whole set and nothing beside the kernel
        # folder: the old set until the new one is committed, the new one
        # from then on.
        self.assertEqual([], [outcome for outcome in outcomes if outcome[2:] != ([], ["3.14.28-1.8"])])
        states = [state for _, state, _, _ in outcomes]
        committed = states.index("new") if "new" in states else len(states)
        self.assertEqual((["old"] * committed + ["new"] * (len(states) - committed), True),
                         (states, 0 < committed < len(states)))
        # The kills went on through the moves: 20 old modules aside, 200 new ones in.
        self.assertEqual((True, True), (through > 20 + 200, installed))


def kernel_module(name, version, exports=False):
    """A kernel module file as the kernel's tools read it: an ELF object
    with its .modinfo; all but dvb_base use dvb_base_call, which it exports.
    kmod's depmod takes the dependency from the symbols, BusyBox's from
    "depends"."""
    folder = support.work_folder("module-")
    source = os.path.join(folder, "module.c")
    with open(source, "w") as f:
        if exports:
            f.write('int dvb_base_call(void) { return 1; }\n'
                    'static const char ksymtab[] __attribute__((section("__ksymtab_strings"), used)) = '
                    '"dvb_base_call";\n')
        else:
            f.write("extern int dvb_base_call(void);\nint init_module(void) { return dvb_base_call(); }\n")
        f.write('static const char modinfo[] __attribute__((section(".modinfo"), used, aligned(1))) = '
                '"version=%s\\0name=%s\\0depends=%s";\n' % (version, name, "" if exports else "dvb_base"))
    run("gcc", "-c", "-o", os.path.join(folder, "module.ko"), source)
    with open(os.path.join(folder, "module.ko"), "rb") as f:
        content = f.read()
    shutil.rmtree(folder)
    return content


def real_sets():
    """An old driver set of two modules and a new one that replaces both and
    adds two module names, one in a new folder."""
    old = {"dvb_base.ko": kernel_module("dvb_base", "old", exports=True), "dvb_drv.ko": kernel_module("dvb_drv", "old")}
    new = {"dvb_base.ko": kernel_module("dvb_base", "new", exports=True), "dvb_drv.ko": kernel_module("dvb_drv", "new"),
           "dvb_added.ko": kernel_module("dvb_added", "new"), "sub/dvb_sub.ko": kernel_module("dvb_sub", "new")}
    return old, new


# A power cut at every call of an install that changes a file system (the
# tools it runs die with it); at each, what the kernel's tools would take
# from a copy of the kernel folder as the cut left it (depmod, kmod's and
# BusyBox's, and modprobe), then the next start, and then what is in
# extra/ and what modprobe finds through the index the install left.
CUT_AT_EVERY_CHANGE = support.MAIN_SCREEN_IN_CHILD + '''
import shutil, subprocess, tempfile

release, kernel, extra = %(release)r, %(kernel)r, %(extra)r
quiet = open(os.devnull, "w")

def write_set(files):
    for name in os.listdir(extra):
        path = os.path.join(extra, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    for name, content in files.items():
        if not os.path.isdir(os.path.dirname(os.path.join(extra, name))):
            os.makedirs(os.path.dirname(os.path.join(extra, name)))
        with open(os.path.join(extra, name), "wb") as f:
            f.write(content)
    # The index the box's image came with.
    subprocess.check_call(["depmod", "-a", "-b", "/", release], stderr=quiet)

def contents(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(base, name), "rb") as f:
                found[os.path.relpath(os.path.join(base, name), folder)] = f.read()
    return found

def modprobe(base, name):
    """The files modprobe would load for `name`, or None when it knows no such module."""
    process = subprocess.Popen(["modprobe", "-d", base, "-S", release, "-n", "--show-depends", name],
                               stdout=subprocess.PIPE, stderr=quiet)
    out = process.communicate()[0]
    return ["/" + line.split()[1].lstrip("/") for line in out.splitlines()] if process.returncode == 0 else None

def taken_from_staging():
    """What the kernel's tools would take from a staging folder, in a copy of the kernel folder as it is."""
    copy = %(work)r
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(kernel, copy + "/lib/modules/" + release, symlinks=True)
    taken = []
    for depmod in (["depmod", "-a"], [%(busybox)r, "depmod"]):
        subprocess.check_call(depmod + ["-b", copy, release], stderr=quiet)
        with open(copy + "/lib/modules/%%s/modules.dep" %% release) as f:
            taken += [line.split(":")[0] for line in f if "DriverManager" in line]
        for name in ("dvb_drv", "dvb_added", "dvb_sub"):
            taken += [path for path in modprobe(copy, name) or [] if "DriverManager" in path]
    return taken

def left_behind():
    return [os.path.join(folder, name) for folder in ("/lib/modules", extra, "/tmp")
            for name in os.listdir(folder) if "DriverManager" in name]

old, new = %(old)r, %(new)r
outcomes = []
for cut in range(1, 10000, %(every)d):
    write_set(old)
    if not killed_by("change %%d kill" %% cut, %(package)r):
        break
    taken = taken_from_staging()
    told = tempfile.TemporaryFile()
    if cut // %(every)d %% 2:
        subprocess.check_call([%(python)r, "-c", %(boot)r], stderr=told)
    else:
        saved = os.dup(2)
        os.dup2(told.fileno(), 2)
        open_main_screen()
        os.dup2(saved, 2)
    told.seek(0)
    said = [line for line in told.read().splitlines() if line.startswith("DriverManager: ")]
    after = contents(extra)
    state = "old" if after == old else "new" if after == new else "mixed"
    found = modprobe("/", "dvb_added")
    index = found == [extra + "dvb_base.ko", extra + "dvb_added.ko"] if state == "new" else found is None
    outcomes.append((cut, state, taken, index, left_behind(), said))
result = cut, outcomes, contents(extra) == new, modprobe("/", "dvb_sub")
'''


class CutTest(MovesCase):
    def test_a_cut_at_every_change_leaves_a_whole_set_and_no_module_the_kernel_s_tools_take_from_staging(self):
        old, new = real_sets()
        layouts = [("beside the kernel folder", lambda: support.small_tmpfs(MODULES + "/unused", 64)),
                   ("inside extra/", lambda: support.small_tmpfs(DRIVERDIR, 16 << 10))]
        with support.Table(self) as table:
            for where, extra_mount in layouts:
                with table.row(where), flash_of_its_own(), extra_mount():
                    support.make_package(PACKAGE, new)
                    through, outcomes, installed, sub = support.run_child(CUT_AT_EVERY_CHANGE % {
                        "release": RELEASE_FOLDER, "kernel": KERNEL_FOLDER, "extra": DRIVERDIR, "old": old,
                        "new": new, "package": PACKAGE, "every": KILL_EVERY, "python": support.PYTHON,
                        "busybox": support.BUSYBOX, "work": support.work_folder("cut-") + "/copy",
                        "boot": BOOT % {"module": os.path.join(support.PACKAGE_DIR, "DriverManager.so"),
                                        "extra": DRIVERDIR}},
                        env={"LD_PRELOAD": SYSTEM_CALL_FAULTS})
                    # Silent where the old set is left, the new one said
                    # finished unless the cut came as the last of the
                    # staging folder went.
                    told = {"old": [[]], "new": [[FINISHED_REASON], []]}
                    self.assertEqual([], [outcome for outcome in outcomes if outcome[1] == "mixed" or
                                          outcome[2:5] != ([], True, []) or outcome[5] not in told[outcome[1]]])
                    # The cuts fall before and after the moves.
                    self.assertEqual({"old", "new"}, {outcome[1] for outcome in outcomes})
                    self.assertEqual((True, [DRIVERDIR + "dvb_base.ko", DRIVERDIR + "sub/dvb_sub.ko"]), (installed, sub))
                    self.assertGreater(through, 20)


INSTALL_IN_CHILD = '''
    result = install(open_main_screen(), %r), after()
''' % PACKAGE


class UnfinishableTest(MovesCase):
    def test_a_move_that_cannot_be_finished_at_the_next_start_is_undone(self):
        # Renames: two for the staging folder, four to stage the files;
        # dvb-bcm7356.ko aside and in; dvb_base.ko aside, where the kill
        # comes before it goes in.
        crash_at_rename(10)
        # old-module-zz.ko, third of the moves.
        stuck = STAGING + "/new/2"
        kept = MODULES + "/.DriverManager-kept-1"
        run("chattr", "+i", stuck)
        try:
            with support.captured_output(2) as errors:
                screen = self.open_screen()
        finally:
            run("chattr", "-i", stuck if os.path.exists(stuck) else kept + "/new/2")
        self.assertEqual("DriverManager: an interrupted install: moving old-module-zz.ko into the driver folder "
                         "failed: Operation not permitted; the old drivers were put back\n"
                         "DriverManager: the staging folder could not be removed: what is "
                         "left of it is kept in " + kept + "\n", errors.text)
        self.assertEqual({DRIVERDIR + name: content for name, content in OLD_SET.items()}, support.snapshot(DRIVERDIR))
        # What could not be removed stays, out of every install's way.
        self.assertEqual({kept + "/new/2": "new"}, support.snapshot(kept))
        self.assertEqual("[An interrupted install could not be finished: the old drivers were put back.\n"
                         "You should restart your Vu+ STB:\nReboot now ?]", screen.session.current_dialog.text)


def crash_at_rename(rename):
    """An install of NEW_SET onto OLD_SET that a power cut stops at the
    given rename (see MOVE_IN_AFTER_ASIDE)."""
    write_set(DRIVERDIR, OLD_SET)
    support.make_package(PACKAGE, NEW_SET)
    support.install_cut_at_rename(PACKAGE, rename)


# Cut after dvb-bcm7356.ko and dvb_base.ko went aside and in: two old
# drivers are aside, two new ones in.
TWO_MOVED = MOVE_IN_AFTER_ASIDE + 3
# Cut while the files are staged, before the journal is written.
STAGING_FILES = 3
# Cut as the first old driver goes aside.
NONE_MOVED = MOVE_IN_AFTER_ASIDE - 1


def damaged(rename, damage):
    def make():
        crash_at_rename(rename)
        damage()
    make.__name__ = damage.__name__
    return make


def fifo_as_journal():
    os.mkfifo(STAGING + "/journal")


def staging_a_link():
    support.write_file("/media/elsewhere/journal", "DriverManager moves 2\n+dvb_base.ko\0\0")
    support.write_file("/media/elsewhere/aside/0", "elsewhere")
    write_set(DRIVERDIR, OLD_SET)
    support.make_package(PACKAGE, NEW_SET)
    os.symlink("/media/elsewhere", STAGING)


def staged_folder_gone():
    shutil.rmtree(STAGING + "/new")


def aside_folder_gone():
    shutil.rmtree(STAGING + "/aside")


def journal_torn():
    """What a cut as the journal was written may leave on the flash."""
    with open(STAGING + "/journal", "rb") as f:
        journal = f.read()
    with open(STAGING + "/journal", "wb") as f:
        f.write(journal[:len(journal) // 2])


def folder_as_journal():
    os.remove(STAGING + "/journal")
    os.mkdir(STAGING + "/journal")


def journal_naming(path):
    def damage():
        with open(STAGING + "/journal", "rb") as f:
            journal = f.read()
        with open(STAGING + "/journal", "wb") as f:
            f.write(journal.replace("+dvb_base.ko\0", "+%s\0" % path))
    damage.__name__ = "journal naming " + path
    return damage


class DamagedStagingTest(MovesCase):
    longMessage = True

    def test_a_damaged_staging_folder_is_healed_with_a_true_message_and_blocks_no_later_install(self):
        old = {DRIVERDIR + name: content for name, content in OLD_SET.items()}
        new = {DRIVERDIR + name: content for name, content in NEW_SET.items()}
        mixed = dict(old, **{DRIVERDIR + name: NEW_SET[name] for name in ("dvb-bcm7356.ko", "dvb_base.ko")})
        kept = MODULES + "/.DriverManager-kept-1"
        kept_aside = {kept + "/aside/0": "old driver", kept + "/aside/1": "old base"}
        interrupted = "An interrupted install could not be finished: "
        may_be_mixed = "[%sthe drivers may be a mix of old and new files.]" % interrupted
        cases = [
            # (box, reasons, extra/ after the next start, what is kept aside, its notice)
            (damaged(STAGING_FILES, fifo_as_journal),
             ["an interrupted install: its journal is not a regular file: no old drivers are left aside; its staging folder is removed"], old,
             {}, may_be_mixed),
            (damaged(NONE_MOVED, journal_torn), [], old, {}, None),
            (staging_a_link, ["an interrupted install: its staging folder in /lib/modules was not a folder: it is removed"], old, {}, None),
            (damaged(TWO_MOVED, staged_folder_gone),
             ["an interrupted install: the staged old-module-zz.ko is missing; the old drivers were put back"], old, {},
             "[%sthe old drivers were put back.\nYou should restart your Vu+ STB:\nReboot now ?]" % interrupted),
            (damaged(TWO_MOVED, aside_folder_gone),
             ["an interrupted install: its folder of old drivers is missing: the new drivers are moved in",
              FINISHED_REASON[len("DriverManager: "):]], new, {}, FINISHED),
            (damaged(TWO_MOVED, folder_as_journal),
             ["an interrupted install: its journal is not a regular file: the old drivers it moved aside are kept in " + kept], mixed,
             kept_aside, may_be_mixed),
        ] + [
            (damaged(TWO_MOVED, journal_naming(path)),
             ["an interrupted install: its journal names %s, which is no path inside the driver folder: the old drivers it moved aside are "
              "kept in %s" % (path, kept)], mixed, kept_aside, may_be_mixed)
            for path in ("../dvb_base.ko", "/lib/modules/dvb_base.ko")
        ]
        with support.Table(self) as table:
            for box, reasons, after, kept_files, notice in cases:
                with table.row(box.__name__):
                    support.reset_box()
                    os.makedirs(KERNEL_FOLDER)
                    box()
                    elsewhere = support.snapshot("/media")
                    with support.captured_output(2) as errors:
                        screen = self.open_screen()
                    shown = screen.session.current_dialog
                    self.assertEqual((["DriverManager: " + reason for reason in reasons], notice),
                                     ([line for line in errors.text.splitlines() if line.startswith("DriverManager: ")],
                                      shown.text if shown is not screen else None))
                    self.assertEqual((after, kept_files, elsewhere), (support.snapshot(DRIVERDIR),
                                                                      support.snapshot(kept + "/aside"),
                                                                      support.snapshot("/media")))
                    self.assertEqual((INSTALLED, []), self.install(PACKAGE))
                    self.assertEqual(new, support.snapshot(DRIVERDIR))


class RunnerTest(MovesCase):
    def child_install(self, before, tools=None, env=None):
        """Installs the new set in a fresh interpreter after the code
        `before` ran there: the message, and what its after() returns."""
        write_set(DRIVERDIR, OLD_SET)
        support.make_package(PACKAGE, NEW_SET)
        path = os.environ["PATH"] if tools is None else tools + ":" + os.environ["PATH"]
        return support.run_child([before, support.MAIN_SCREEN_IN_CHILD, INSTALL_IN_CHILD],
                                 env=dict(env or {}, PATH=path))

    def test_a_host_that_reaps_its_children_gets_a_failure(self):
        text, reasons = self.child_install('''
            import os, signal, tempfile
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
            errors = tempfile.TemporaryFile()
            os.dup2(errors.fileno(), 2)
            def after():
                errors.seek(0)
                return [line for line in errors.read().splitlines() if line.startswith("DriverManager: ")]
        ''')
        self.assertEqual(("Installation of drivers failed !!!",
                          ["DriverManager: how gzip and tar ended could not be learned: the host has its children "
                           "reaped for it"]), (text, reasons))
        self.assertEqual({DRIVERDIR + name: content for name, content in OLD_SET.items()}, support.snapshot(DRIVERDIR))

    def test_the_signal_mask_is_the_same_after_an_install(self):
        # The child sets its mask whole: the one it inherits is the suite's,
        # which the installs of this process may already have changed.
        text, (usr1, blocked, after) = self.child_install('''
            import ctypes, platform, signal
            libc = ctypes.CDLL(None)
            SIG_SETMASK = 3 if platform.machine().startswith("mips") else 2
            def mask():
                now = ctypes.create_string_buffer(128)
                libc.sigprocmask(SIG_SETMASK, None, now)
                return [number for number in range(1, 129) if libc.sigismember(now, number) == 1]
            usr1 = ctypes.create_string_buffer(128)
            libc.sigemptyset(usr1)
            libc.sigaddset(usr1, signal.SIGUSR1)
            libc.sigprocmask(SIG_SETMASK, usr1, None)
            blocked = mask()
            after = lambda: (signal.SIGUSR1, blocked, mask())
        ''')
        self.assertEqual(INSTALLED_TEXT, text)
        self.assertEqual(([usr1], [usr1]), (blocked, after))

    def test_without_close_range_the_tools_still_get_no_descriptor_of_ours(self):
        tools = support.private_folder(self, "no-close-range-")
        support.write_script(tools + "/tar", '''
            ls /proc/$$/fd > "$0.fds"
            PATH=${PATH#*:}
            exec tar "$@"
        ''')
        refused = tools + "/refused"
        text, kept = self.child_install('''
            import os
            kept = os.pipe()
            after = lambda: kept
        ''', tools=tools, env={"LD_PRELOAD": SYSTEM_CALL_FAULTS, "DRIVERMANAGER_NO_CLOSE_RANGE": refused})
        self.assertEqual(INSTALLED_TEXT, text)
        with open(tools + "/tar.fds") as f:
            fds = [int(fd) for fd in f.read().split()]
        # The shell's own, its script, is on 10 or above.
        self.assertEqual(([0, 1, 2], False), ([fd for fd in fds if fd < 10], any(fd in fds for fd in kept)))
        with open(refused) as f:
            self.assertNotEqual("", f.read())

    def test_a_refusal_stops_tar(self):
        tools = support.private_folder(self, "endless-tar-")
        # A tar that never ends by itself: only being stopped ends it.
        support.write_script(tools + "/tar", "exec sleep 100000\n")
        write_set(DRIVERDIR, OLD_SET)
        support.make_package(PACKAGE, [support.member("evil", kind=tarfile.SYMTYPE, linkname="/media")])
        with support.tools_path([tools]):
            self.assertEqual((FAILED, ["DriverManager: the package holds a symbolic link member"]),
                             self.install(PACKAGE))
        self.assertEqual([], support.children())


if __name__ == "__main__":
    unittest.main()
