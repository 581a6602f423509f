"""Driver packages as vendors' build hosts write them: every writer (GNU tar
in each format, both BusyBox builds, Python's tarfile 2.7 and 3 in each
format) and every variant of names, owners and times, made here and now,
each installed with each of the three tars. A package installs exactly when
every tar unpacks the same plain tree from it, and then extra/ is that
tree, root's."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

import support

sys.path.insert(0, support.HOST_DIR)

RELEASE_FOLDER = "3.14.28-1.8"
DRIVERDIR = "/lib/modules/3.14.28-1.8/extra/"
PACKAGE = "/media/usb/vuplus-dvb-modules-vusolo2-3.14.28-20150305.tar.gz"
INSTALLED = "[Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?]"
DEFAULT_BUSYBOX = os.environ.get("DRIVERMANAGER_DEFAULT_BUSYBOX", "")
PYTHON3 = "/usr/bin/python3"
WRITER_SCRIPT = os.path.join(support.ROOT, "tests", "tarfile_writer.py")
M = None
WORK = None
# The three tars the install runs: a folder for the front of PATH (None: the machine's own).
TARS = []


def setUpModule():
    global M, WORK
    for program in (DEFAULT_BUSYBOX, support.BUSYBOX, PYTHON3):
        if not os.access(program, os.X_OK):
            raise SystemExit("%r is missing: run tools/setup.sh and tools/busybox_default.sh" % program)
    support.reset_box()
    support.make_module_folder(RELEASE_FOLDER)
    M = support.import_module(device="solo2")
    WORK = support.work_folder("package-writers-")
    default = os.path.join(WORK, "default-busybox")
    os.mkdir(default)
    os.symlink(DEFAULT_BUSYBOX, os.path.join(default, "tar"))
    TARS[:] = [("GNU tar", None, ["tar"]), ("Debian's BusyBox", support.busybox_folder(WORK), [support.BUSYBOX, "tar"]),
               ("default BusyBox", default, [DEFAULT_BUSYBOX, "tar"])]


def tearDownModule():
    shutil.rmtree(WORK)


class Owner(object):
    def __init__(self, uid=1000, gid=1000, name="builder"):
        self.uid, self.gid, self.name = uid, gid, name


class Variant(object):
    """A package's members in order ((path, text) for a file, (path, None)
    for a folder), their owner and their time."""

    def __init__(self, name, members, owner=Owner(), mtime=1419264000):
        self.name, self.members, self.owner, self.mtime = name, members, owner, mtime


def package_members(module_path="sub/dvb-extra.ko", folder="sub/", start=""):
    return [(start + "dvb-bcm7356.ko", "new driver"), (start + folder, None), (start + module_path, "extra module")]


LONG_PATH = "sub/" + "p" * 60 + "/" + "q" * 60 + "/dvb-extra-module-0001.ko"
LONG_OWN_NAME = "sub/" + "n" * 117 + ".ko"

VARIANTS = [
    Variant("short", package_members()),
    Variant("./", [("./", None)] + package_members(start="./")),
    Variant("long path (150 bytes)", package_members(LONG_PATH, folder=LONG_PATH.rsplit("/", 1)[0] + "/")),
    Variant("long own name (120 bytes)", package_members(LONG_OWN_NAME)),
    Variant("large ids (3000000)", package_members(), owner=Owner(3000000, 3000000)),
    Variant("long owner names", package_members(), owner=Owner(name="svc-build@engineering.example.local")),
    Variant("non-ASCII owner names", package_members(), owner=Owner(name="b\xc3\xa4cker")),
    Variant("a // in a path", package_members("sub//dvb-extra.ko")),
    Variant("sub-second times", package_members(), mtime=1419264000.123456789),
]
assert len(LONG_PATH) == 150 and len(LONG_OWN_NAME.rsplit("/", 1)[1]) == 120


class CannotWrite(Exception):
    """The writer refuses the variant (a name or number its format cannot hold)."""


def source_tree(variant, folder):
    """The variant's members as files on disk, their owner, mode and time
    set (touch takes the time to the nanosecond); their names in order."""
    os.makedirs(folder)
    names = [path for path, _ in variant.members]
    for path, text in variant.members:
        full = os.path.join(folder, path)
        if text is not None:
            support.write_file(full, text)
        elif not os.path.isdir(full):
            os.makedirs(full)
    for path in names:
        full = os.path.join(folder, path)
        os.lchown(full, variant.owner.uid, variant.owner.gid)
        os.chmod(full, 0o755 if os.path.isdir(full) else 0o644)
        subprocess.check_call(["touch", "-h", "-d", "@%.9f" % variant.mtime, full])
    return names


def folder_writer(name, command):
    """A tar that archives the variant's members, named one by one, from a
    folder: `command(variant, folder, source, archive, names)` is its
    command line."""
    def write(variant, folder):
        source, archive = os.path.join(folder, "source"), os.path.join(folder, "archive.tar")
        process = subprocess.Popen(command(variant, folder, source, archive, source_tree(variant, source)),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        said = process.communicate()[0]
        if process.returncode != 0:
            raise CannotWrite("%s exited with %d: %s" % (name, process.returncode, " / ".join(said.strip().splitlines())))
        with open(archive, "rb") as f:
            return f.read()
    return write


def gnu_tar(archive_format):
    def command(variant, folder, source, archive, names):
        owner = variant.owner
        return (["tar", "--format=" + archive_format, "-cf", archive, "-C", source, "--no-recursion",
                 "--owner=%s:%d" % (owner.name, owner.uid), "--group=%s:%d" % (owner.name, owner.gid)] + names)
    return folder_writer("GNU tar", command)


def busybox_tar(program):
    """BusyBox names owners from /etc/passwd and /etc/group: those of the
    variant, bound over the machine's in a mount namespace of the writer's own."""
    def command(variant, folder, source, archive, names):
        owner = variant.owner
        passwd = support.write_file(os.path.join(folder, "passwd"),
                                    "root:x:0:0::/root:/bin/sh\n%s:x:%d:%d::/:/bin/sh\n" % (owner.name, owner.uid, owner.gid))
        group = support.write_file(os.path.join(folder, "group"), "root:x:0:\n%s:x:%d:\n" % (owner.name, owner.gid))
        script = 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"'
        return (["unshare", "--mount", "sh", "-c", script, "sh", passwd, group, program, "tar", "-cf", archive,
                 "-C", source, "--no-recursion"] + names)
    return folder_writer("BusyBox", command)


def python_tarfile(python, archive_format):
    def write(variant, folder):
        members = [{"name": path.decode("utf-8"), "kind": "folder" if text is None else "file",
                    "text": (text or "").decode("utf-8"), "mode": 0o755 if text is None else 0o644,
                    "uid": variant.owner.uid, "gid": variant.owner.gid, "uname": variant.owner.name.decode("utf-8"),
                    "gname": variant.owner.name.decode("utf-8"), "mtime": variant.mtime}
                   for path, text in variant.members]
        process = subprocess.Popen([python, WRITER_SCRIPT, archive_format], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate(json.dumps(members))
        if process.returncode == 3:
            raise CannotWrite(err.strip())
        if process.returncode != 0:
            raise AssertionError("%s tarfile failed: %s" % (python, err))
        return out
    return write


# What a format cannot hold: a name of over 100 bytes, an id of over 7 octal digits.
CANNOT_WRITE = {(writer, variant) for writer in ("GNU tar --format=ustar", "tarfile 2.7 ustar", "tarfile 3 ustar")
                for variant in ("long own name (120 bytes)", "large ids (3000000)")}

WRITERS = ([("GNU tar --format=" + f, gnu_tar(f)) for f in ("gnu", "oldgnu", "posix", "ustar")] +
           [("Debian's BusyBox", busybox_tar(support.BUSYBOX)), ("default BusyBox", busybox_tar(DEFAULT_BUSYBOX))] +
           [("tarfile %s %s" % (version, f), python_tarfile(python, f))
            for version, python in (("2.7", support.HOST_PYTHON), ("3", PYTHON3)) for f in ("ustar", "gnu", "pax")])


def plain_tree(folder):
    """path -> ("d",) or ("f", SHA-256) of everything below `folder`; None
    when anything is neither a folder nor a file of one link."""
    entries = {}
    for base, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(base, name)
            status = os.lstat(path)
            key = os.path.relpath(path, folder)
            if stat.S_ISDIR(status.st_mode):
                entries[key] = ("d",)
            elif stat.S_ISREG(status.st_mode) and status.st_nlink == 1:
                with open(path, "rb") as f:
                    entries[key] = ("f", hashlib.sha256(f.read()).hexdigest())
            else:
                return None
    return entries


def unpacked_by(command, archive, folder):
    """What `command` -xf unpacks from `archive`: the plain tree, or why not."""
    os.mkdir(folder)
    process = subprocess.Popen(command + ["-xf", archive, "-C", folder], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    said = process.communicate()[0]
    if process.returncode != 0:
        return "exit status %d: %s" % (process.returncode, said.strip())
    return plain_tree(folder) or "not a plain tree"


class PackageWritersTest(unittest.TestCase):
    longMessage = True
    maxDiff = None

    def setUp(self):
        from standin.session import Session
        support.reset_box()
        support.make_module_folder(RELEASE_FOLDER)
        self.screen = support.laid_out(Session().open(M.DriverManager, "/plugins/DriverManager"))

    def test_a_package_installs_exactly_when_every_tar_unpacks_the_same_plain_tree(self):
        matrix = []
        with support.Table(self) as table:
            for writer_name, write in WRITERS:
                for variant in VARIANTS:
                    with table.row((writer_name, variant.name)):
                        matrix.append((writer_name, variant.name, self.check_row(writer_name, write, variant)))
            # The matrix, for a reader: each row's outcome with each tar.
            with open(os.path.join(support.WORK_DIR, "package-writers.txt"), "w") as f:
                f.writelines("%s | %s | %s\n" % row for row in matrix)

    def check_row(self, writer_name, write, variant):
        """The row's outcome for the matrix, each tar's."""
        folder = support.private_folder(self, "row-")
        cannot = (writer_name, variant.name) in CANNOT_WRITE
        try:
            archive = write(variant, os.path.join(folder, "writer"))
        except CannotWrite as refusal:
            self.assertTrue(cannot, refusal)
            return "the writer cannot: %s" % refusal
        self.assertFalse(cannot, "the writer wrote what its format cannot hold")
        archive_path = support.write_file(os.path.join(folder, "archive.tar"), archive)
        trees = [unpacked_by(command, archive_path, os.path.join(folder, name.replace(" ", "-").replace("'", "")))
                 for name, _, command in TARS]
        agreed = trees[0] if isinstance(trees[0], dict) and all(tree == trees[0] for tree in trees) else None
        outcomes = []
        for (tar_name, tools, _), tree in zip(TARS, trees):
            outcomes.append("%s: %s" % (tar_name, self.check_install(archive, tools, agreed, tree)))
        return "; ".join(outcomes)

    def check_install(self, archive, tools, agreed, tree):
        support.reset_box()
        support.make_module_folder(RELEASE_FOLDER)
        support.write_file(DRIVERDIR + "dvb-bcm7356.ko", "old driver")
        before = support.tree(DRIVERDIR, digests=True)
        support.write_file(PACKAGE, support.gzipped(archive))
        with support.tools_path([tools]):
            message, reasons = support.install_answered_yes(self, self.screen, PACKAGE)
        if agreed is None:
            self.assertNotEqual(INSTALLED, message, "the tars disagree (%s), yet it installed" % tree)
            self.assertEqual(before, support.tree(DRIVERDIR, digests=True))
            self.assertNotEqual([], reasons, "refused without a reason")
            return "refused: " + "; ".join(reasons)
        self.assertEqual((INSTALLED, []), (message, reasons))
        self.assertEqual(agreed, plain_tree(DRIVERDIR))
        for path, (mode, owner, _) in support.tree(DRIVERDIR).items():
            self.assertEqual(((0, 0), 0), (owner, int(mode, 8) & 0o7022), path)
        return "installed"


if __name__ == "__main__":
    unittest.main()
