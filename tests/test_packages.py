"""The opkg packages of this build: read back as a package manager reads
them (binutils ar, tar), with the feed's index beside them, installed by
the real opkg into an offline root laid out as a box image, the installed
plug-in started by this build's interpreter through the host's plug-in
menu, and removed again without a trace; the module package's start-up
script run as a box's start runs it, under BusyBox's sh. test_opkg.py
puts them through every opkg the boxes run."""
import gzip
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

import opkg_box
import support

MANIFEST = json.load(open(os.environ["DRIVERMANAGER_PACKAGES_MANIFEST"]))
PACKAGES = MANIFEST["packages"]
VERSION = MANIFEST["version"]
PREFIX = os.environ.get("DRIVERMANAGER_PACKAGE_PREFIX", "orvanepanel")
# Where the packages put the panel, below the root.
PANEL = os.path.join(MANIFEST["plugins_dir"], "SystemPlugins", "OrvanePanel").lstrip("/")
MODULE = "DriverManager/DriverManager.so"
DEBUG_INFO = "DriverManager/.debug/DriverManager.so"
# The files of each package, in the panel's folder.
FILES = {
    "panel": ["__init__.py", "pictures/ntptime.png", "pictures/restoresettings.png", "pictures/services.png",
              "pictures/sockets.png", "plugin.png", "plugin.py"],
    "module": [MODULE, "DriverManager/__init__.py", "DriverManager/locale/de/LC_MESSAGES/DriverManager.mo"],
    "debug": [DEBUG_INFO],
}
# The module package's start-up script, and its link in the start-up
# sequence (tar's listing), with their modes.
START_UP = {"./etc/init.d/drivermanager": "-rwxr-xr-x",
            "./etc/rcS.d/S03drivermanager -> ../init.d/drivermanager": "lrwxrwxrwx"}
# ELF machine of the module -> the feeds' name of the architecture.
ARCHITECTURES = {40: "armv7ahf-vfp", 8: "mips32el", 62: "x86_64"}
# The GCC release of the C++ library the module needs: GLIBCXX_3.4.21 on
# the boxes' CPUs; this machine's compiler asks for GLIBCXX_3.4.29.
LIBSTDCXX = {"armv7ahf-vfp": "5.1", "mips32el": "5.1", "x86_64": "11.1"}
RUNTIME = "python-core, python-gettext, libgcc1, libc6, wget"
ARCHIVE_URL = MANIFEST["arguments"][MANIFEST["arguments"].index("--archive-url") + 1]
# The folders each package owns, in the panel's folder: those its files are
# in, up to the panel's (whichever unpacks first makes them), none of the
# host's.
FOLDERS = {
    "panel": ["", "pictures"],
    "module": ["", "DriverManager", "DriverManager/locale", "DriverManager/locale/de",
               "DriverManager/locale/de/LC_MESSAGES"],
    "debug": ["", "DriverManager", "DriverManager/.debug"],
}
# tar -tv --numeric-owner: "drwxr-xr-x 0/0   0 2026-12-22 16:47:36 ./usr/"
LISTING = re.compile(r"^(\S+) (\d+)/(\d+) +(\d+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*)$")


def run(command, stdin=None, env=None):
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, **(env or {})))
    out, err = process.communicate(stdin)
    if process.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(command), process.returncode, err))
    return out


def member(package, name):
    return run(["ar", "p", PACKAGES[package]["file"], name])


def tar_listing(archive):
    """(mode, uid, gid, size, UTC time, name) of each member, in order."""
    lines = run(["tar", "-tzv", "--numeric-owner", "--full-time"], archive, env={"TZ": "UTC"}).splitlines()
    entries = []
    for line in lines:
        match = LISTING.match(line)
        if not match:
            raise AssertionError("unexpected tar listing line %r" % line)
        mode, uid, gid, size, stamp, name = match.groups()
        entries.append((mode, int(uid), int(gid), int(size), stamp, name))
    return entries


def control_fields(package):
    text = run(["tar", "-xzO", "./control"], member(package, "control.tar.gz"))
    return [tuple(line.split(": ", 1)) for line in text.splitlines()]


def unpack(package, folder):
    if not os.path.isdir(folder):
        os.makedirs(folder)
    run(["tar", "-xzf", "-", "-C", folder], member(package, "data.tar.gz"))


def elf_sections(data):
    """{section name: content} of an ELF file."""
    is64 = data[4] == "\x02"
    order = "<" if data[5] == "\x01" else ">"
    if is64:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
        entry = order + "IIQQQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)
        entry = order + "IIIIII"
    headers = [struct.unpack_from(entry, data, shoff + index * shentsize) for index in range(shnum)]
    names = headers[shstrndx]
    sections = {}
    for name, kind, _, _, offset, size in headers:
        title = data[names[4] + name:data.index("\0", names[4] + name)]
        sections[title] = "" if kind == 8 else data[offset:offset + size]  # SHT_NOBITS: no content
    return sections


def elf_machine(data):
    return struct.unpack_from("<H" if data[5] == "\x01" else ">H", data, 18)[0]


def expected_time():
    """SOURCE_DATE_EPOCH, or the time of the sources' last commit."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(run(["git", "-C", support.ROOT, "log", "-1", "--format=%ct"]))


class FormatTest(unittest.TestCase):
    def test_members_in_order_and_the_format_version(self):
        for package in PACKAGES:
            self.assertEqual(["debian-binary", "control.tar.gz", "data.tar.gz"],
                             run(["ar", "t", PACKAGES[package]["file"]]).splitlines(), package)
            self.assertEqual("2.0\n", member(package, "debian-binary"))
            for name in ("control.tar.gz", "data.tar.gz"):
                # gzip, with no file name and no time in its header.
                self.assertEqual("\x1f\x8b\x08\x00\x00\x00\x00\x00", member(package, name)[:8], (package, name))

    def test_names_versions_and_file_names(self):
        commit = run(["git", "-C", support.ROOT, "rev-parse", "HEAD"]).strip()
        count = int(run(["git", "-C", support.ROOT, "rev-list", "--count", "HEAD"]))
        stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(expected_time()))
        self.assertRegexpMatches(VERSION, r"^\d+\.\d+\+git%s\.%d\+%s-r0$" % (stamp, count, commit[:7]))
        names = {"panel": PREFIX, "module": PREFIX + "-drivermanager", "debug": PREFIX + "-drivermanager-dbg"}
        for package, name in names.items():
            fields = dict(control_fields(package))
            self.assertEqual((name, VERSION), (fields["Package"], fields["Version"]))
            self.assertEqual("%s_%s_%s.ipk" % (name, VERSION, fields["Architecture"]),
                             os.path.basename(PACKAGES[package]["file"]))

    def test_control_fields(self):
        module = self.unpacked("module")
        with open(os.path.join(module, PANEL, MODULE), "rb") as f:
            architecture = ARCHITECTURES[elf_machine(f.read())]
        release = MANIFEST["version"].split("+")[0]
        trust_roots = ", ca-certificates" if ARCHIVE_URL.startswith("https://") else ""
        # Between themselves the packages only recommend (ipk/make_packages.py says why).
        expected = {
            "panel": ("all", {"Depends": "python-core"}),
            "module": (architecture, {"Depends": "libstdc++6 (>= %s), %s%s" % (LIBSTDCXX[architecture], RUNTIME,
                                                                                trust_roots),
                                      "Recommends": "%s (>> 1.0+git20261222213609+95bbcd1)" % PREFIX}),
            "debug": (architecture, {"Recommends": "%s-drivermanager (>= %s)" % (PREFIX, release)}),
        }
        maintainer = (os.environ.get("DRIVERMANAGER_PACKAGE_MAINTAINER") or
                      run(["git", "-C", support.ROOT, "log", "-1", "--format=%cn <%ce>"]).strip())
        for package, (arch, relations) in expected.items():
            fields = control_fields(package)
            # No Installed-Size: opkg counts what it unpacks (test_opkg.py). In
            # any order: opkg reads a field wherever it stands.
            self.assertEqual(sorted(["Package", "Version", "Architecture", "Maintainer", "License"] +
                                    [name for name in ("Depends", "Recommends") if name in relations] +
                                    ["Section", "Priority", "Source", "Description"]),
                             sorted(name for name, _ in fields), package)
            values = dict(fields)
            self.assertEqual((values["Package"].lower(), arch, relations, maintainer, "CLOSED"),
                             (values["Package"], values["Architecture"],
                              dict((name, values[name]) for name in relations), values["Maintainer"],
                              values["License"]), package)
            for name in ("Section", "Source", "Description"):
                self.assertTrue(values[name].strip(), (package, name))

    def test_the_feeds_index_names_every_package_with_its_size_and_digests(self):
        folder = os.path.dirname(MANIFEST["index"])
        with open(MANIFEST["index"], "rb") as f:
            index = f.read()
        with gzip.open(MANIFEST["index"] + ".gz") as f:
            self.assertEqual(index, f.read())
        # The folder may hold the other CPU's packages too: by file name.
        stanzas = dict((re.search(r"\nFilename: (.*)\n", stanza).group(1), stanza)
                       for stanza in index.strip("\n").split("\n\n"))
        for package in PACKAGES:
            with open(PACKAGES[package]["file"], "rb") as f:
                content = f.read()
            control = run(["tar", "-xzO", "./control"], member(package, "control.tar.gz"))
            self.assertEqual(control + "Filename: %s\nSize: %d\nMD5Sum: %s\nSHA256sum: %s" % (
                os.path.basename(PACKAGES[package]["file"]), len(content), hashlib.md5(content).hexdigest(),
                hashlib.sha256(content).hexdigest()), stanzas[os.path.basename(PACKAGES[package]["file"])])
        self.assertEqual(sorted(name for name in os.listdir(folder) if name.endswith(".ipk")), sorted(stanzas))

    def test_members_owned_by_root_sorted_and_dated(self):
        date = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(expected_time()))
        for package in PACKAGES:
            for name in ("control.tar.gz", "data.tar.gz"):
                entries = tar_listing(member(package, name))
                names = [entry[5] for entry in entries]
                self.assertEqual(sorted(names), names, (package, name))
                self.assertNotIn("./", names)
                self.assertEqual(set([(0, 0, date)]), set((uid, gid, stamp) for _, uid, gid, _, stamp, _ in entries))
                for mode, _, _, _, _, path in entries:
                    expected = ("drwxr-xr-x" if path.endswith("/") else START_UP[path] if path in START_UP else
                                "-rwxr-xr-x" if name == "control.tar.gz" and path != "./control" else "-rw-r--r--")
                    self.assertEqual(expected, mode, (package, path))

    def test_each_package_holds_its_files_and_only_its_own_folders(self):
        for package, files in FILES.items():
            names = [entry[5] for entry in tar_listing(member(package, "data.tar.gz"))]
            folders = [os.path.join("./" + PANEL, name).rstrip("/") + "/" for name in FOLDERS[package]]
            start_up = sorted(START_UP) if package == "module" else []
            self.assertEqual(sorted(["./" + os.path.join(PANEL, name) for name in files] + folders + start_up), names,
                             package)
        # The prerm removes the bytecode beside Python files, the postrm the
        # package's folders that the removal left empty (test_opkg.py).
        self.assertEqual({"panel": ["./control", "./postrm", "./prerm"], "module": ["./control", "./postrm", "./prerm"],
                          "debug": ["./control", "./postrm"]},
                         dict((package, [entry[5] for entry in tar_listing(member(package, "control.tar.gz"))])
                              for package in PACKAGES))

    def test_stripped_module_links_to_its_debug_information(self):
        with open(os.path.join(self.unpacked("module"), PANEL, MODULE), "rb") as f:
            module = elf_sections(f.read())
        with open(os.path.join(self.unpacked("debug"), PANEL, DEBUG_INFO), "rb") as f:
            debug_data = f.read()
        debug = elf_sections(debug_data)
        self.assertEqual([], [name for name in module if name.startswith(".debug") or name == ".symtab"])
        link = module[".gnu_debuglink"]
        name, crc = link[:link.index("\0")], link[-4:]
        self.assertEqual("DriverManager.so", name)
        self.assertEqual(struct.pack("<I", zlib.crc32(debug_data) & 0xFFFFFFFF), crc)
        self.assertTrue(debug[".debug_info"] and debug[".symtab"])
        self.assertEqual(module[".note.gnu.build-id"], debug[".note.gnu.build-id"])

    def unpacked(self, package):
        folder = os.path.join(support.WORK_DIR, "packages-unpacked", package)
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        unpack(package, folder)
        return folder


MAIN_SCREEN_THROUGH_THE_MENU = '''
    import sys
    from standin.mainloop import loop
    from standin.plugins import plugin_menu
    from standin.session import Session
    from Tools.Directories import resolveFilename, SCOPE_PLUGINS
    entries = plugin_menu()
    session = Session()
    entries[0].fnc(session=session)
    screen = session.current_dialog
    loop.run_pending()  # the layout
    session.press("ok")
    browser = session.current_dialog
    result = {
        "entries": [(e.name, e.description, e.where, e.icon, e.path) for e in entries],
        "screen": (type(screen).__module__, type(screen).__name__, sys.modules[type(screen).__module__].__file__),
        "skin_path": screen.skin_path,
        "texts": [screen.title, screen["status"].getText(), screen["key_red"].getText(),
                  screen["key_green"].getText()] + [text for row in screen["menu"].list for text in row[1:3]],
        "pictures": [row[3].path for row in screen["menu"].list],
        "browser": (type(browser).__name__, browser.title),
    }
'''


class InstalledTest(unittest.TestCase):
    def setUp(self):
        support.reset_box()
        extra = support.make_module_folder("3.14.28-1.8")
        support.write_file(extra + "dvb-bcm7356.ko", "driver", mtime=time.mktime((2015, 3, 5, 12, 0, 0, 0, 0, -1)))
        # The README's lines for a box, with today's opkg.
        self.box = opkg_box.Box("0.9.0", os.path.join(support.WORK_DIR, "box-root"),
                                "file://" + os.path.dirname(MANIFEST["index"]), MANIFEST["architecture"],
                                MANIFEST["plugins_dir"])
        self.box.must("update")
        self.image = self.box.files()
        self.box.must("install", PACKAGES["module"]["package"])
        self.box.must("install", PACKAGES["debug"]["package"])
        self.plugins = os.path.join(self.box.root, MANIFEST["plugins_dir"].lstrip("/"))
        self.panel = os.path.join(self.box.root, PANEL)

    def start(self, **env):
        return support.run_child(MAIN_SCREEN_THROUGH_THE_MENU, path=[], env=dict(
            {"DRIVERMANAGER_PLUGINS_DIR": self.plugins, "DRIVERMANAGER_BOX_MODEL": "solo2",
             "LANGUAGE": "de", "LC_ALL": "", "LC_MESSAGES": "", "LANG": ""}, **env))

    def test_the_menu_entry_opens_the_installed_module_in_german(self):
        result = self.start()
        self.assertEqual([("Orvane Treiber-Manager",
                           "DVB-Treiber von der Vu+-Webseite oder einem lokalen Ger\xc3\xa4t installieren",
                           ["pluginmenu"], "plugin.png", self.panel)], result["entries"])
        self.assertEqual(("Plugins.SystemPlugins.OrvanePanel.DriverManager.DriverManager", "DriverManager",
                          os.path.join(self.panel, MODULE)), result["screen"])
        self.assertEqual(os.path.join(self.panel, "DriverManager"), result["skin_path"])
        self.assertEqual([
            "Orvane Treiber-Manager", "Aktuelle Treiber: 5.3.2015", "Beenden", "OK",
            "Treiber von einem lokalen Ger\xc3\xa4t installieren",
            "Treiber zur Installation im lokalen Dateisystem w\xc3\xa4hlen",
            "Treiber von der Vu+-Webseite laden und installieren", "Treiber zum Herunterladen/Installieren w\xc3\xa4hlen",
        ], result["texts"])
        self.assertEqual(("DriverManagerFile", "Treiber zur Installation w\xc3\xa4hlen"), result["browser"])
        self.assertEqual([os.path.join(self.panel, "pictures", name) for name in ("services.png", "restoresettings.png")],
                         result["pictures"])

    def test_without_a_catalogue_for_the_language_the_texts_stay_english(self):
        result = self.start(LANGUAGE="fr")
        self.assertEqual(["Orvane DriverManager", "Current drivers: 5.3.2015", "Exit", "OK"], result["texts"][:4])

    def test_the_pictures_are_real_pictures(self):
        # Read by a checker of their own: chunks, checksums, the compressed rows.
        pictures = [os.path.join(self.panel, name) for name in FILES["panel"] if name.endswith(".png")]
        checker = subprocess.Popen(["pngcheck"] + pictures, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        report = checker.communicate()[0].splitlines()
        self.assertEqual(["OK: %s (48x48, 32-bit RGB+alpha, non-interlaced" % path for path in pictures],
                         [line.rsplit(",", 1)[0] for line in report[:len(pictures)]])

    def test_removal_leaves_nothing_behind(self):
        # The host's interpreter writes bytecode beside what it imports, optimised too.
        self.start(PYTHONDONTWRITEBYTECODE=None)
        self.start(PYTHONDONTWRITEBYTECODE=None, PYTHONOPTIMIZE="1")
        written = sorted(os.path.relpath(os.path.join(base, name), self.panel)
                         for base, _, names in os.walk(self.panel) for name in names if name.endswith((".pyc", ".pyo")))
        self.assertEqual(["DriverManager/__init__.pyc", "DriverManager/__init__.pyo", "__init__.pyc", "__init__.pyo",
                          "plugin.pyc", "plugin.pyo"], written)
        self.box.must("remove", PACKAGES["debug"]["package"])
        self.box.must("remove", "--autoremove", PACKAGES["module"]["package"])
        self.assertEqual(({}, self.image), (self.box.installed(), self.box.files()))


# A box's start as an rc runner makes it: each rcS.d script in turn, with
# `set -e` on some images, so that a script that fails stops the start.
RC_RUNNER = """%(errexit)s
for script in %(root)s/etc/rcS.d/S*; do
  "$script" start
done
echo "the start went on"
"""
# The script after the module package's in the start-up sequence.
NEXT_SCRIPT = "echo 'S04next ran'\n"
# BusyBox's sh as /bin/sh and a file as the kernel's log, for one command.
ON_A_BOX = ["unshare", "--mount", "--", "sh", "-c",
            'mount --bind %s /bin/sh && mount --bind "$0" /dev/kmsg && exec env -i PATH="$1" /bin/sh "$2"' %
            support.BUSYBOX]


class StartUpScriptTest(unittest.TestCase):
    """The module package's start-up script (rcS.d S03) as a box's start
    runs it, with the staging folder an interrupted install left: under
    BusyBox's sh, from an rc runner with and without `set -e`, with the
    interpreter by each name an image gives it, none, a module that does not
    load and a truncated one. Whatever fails, the start goes on (status 0)
    and the script says what failed on the console and in the kernel's log.
    The packages are written for a plug-in folder of the test's own, where
    the script finds the module."""

    @classmethod
    def setUpClass(cls):
        cls.work = support.work_folder("start-up-")
        plugins, cls.root = os.path.join(cls.work, "plugins"), os.path.join(cls.work, "root")
        arguments = MANIFEST["arguments"]
        for name, value in (("--plugins-dir", plugins), ("--output", os.path.join(cls.work, "packages")),
                            ("--work", os.path.join(cls.work, "packaging")),
                            ("--manifest", os.path.join(cls.work, "packages.json"))):
            arguments = arguments[:arguments.index(name) + 1] + [value] + arguments[arguments.index(name) + 2:]
        run([sys.executable] + arguments)
        data = run(["ar", "p", json.load(open(os.path.join(cls.work, "packages.json")))["packages"]["module"]["file"],
                    "data.tar.gz"])
        os.makedirs(cls.root)
        run(["tar", "-xzf", "-", "-C", cls.root], data)
        # The plug-in folder where the script looks for the module.
        shutil.move(os.path.join(cls.root, plugins.lstrip("/")), plugins)
        cls.module = os.path.join(plugins, "SystemPlugins", "OrvanePanel", "DriverManager", "DriverManager.so")
        support.write_script(os.path.join(cls.root, "etc", "rcS.d", "S04next"), NEXT_SCRIPT)
        with open(cls.module, "rb") as f:
            cls.module_content = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        support.reset_box()
        self.extra = support.make_module_folder(os.uname()[2])
        self.staging = os.path.join(self.extra, ".DriverManager-staging")
        os.mkdir(self.staging)
        support.write_file(self.module, self.module_content)

    def start(self, names, errexit):
        """(exit status, console lines, kernel log) of a start whose PATH
        has BusyBox's tools and the interpreter under `names`."""
        tools = support.work_folder("tools-")
        os.symlink(support.BUSYBOX, os.path.join(tools, "uname"))
        for name in names:
            os.symlink(support.PYTHON, os.path.join(tools, name))
        runner = support.write_script(os.path.join(tools, "rc"), RC_RUNNER % {
            "errexit": "set -e" if errexit else "", "root": self.root})
        kernel_log = support.write_file(os.path.join(tools, "kmsg"))
        process = subprocess.Popen(ON_A_BOX + [kernel_log, tools, runner], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        console = process.communicate()[0]
        with open(kernel_log) as f:
            logged = f.read()
        shutil.rmtree(tools)
        return process.returncode, console.splitlines(), logged, tools

    def test_a_start_finishes_the_install_with_the_interpreter_by_any_of_its_names(self):
        with support.Table(self) as table:
            for names in (["python2.7", "python2", "python"], ["python"]):
                with table.row(names):
                    self.setUp()
                    status, console, logged, _ = self.start(names, errexit=True)
                    self.assertEqual((0, ["S04next ran", "the start went on"], "", False),
                                     (status, console, logged, os.path.exists(self.staging)))

    def test_whatever_fails_the_start_goes_on_and_the_script_says_what_failed(self):
        failed = "drivermanager: cannot finish the interrupted driver install in %s: " % self.extra
        cases = [
            ("no interpreter", [], None, "no python2.7, python2 or python on PATH (%(tools)s)"),
            ("the module does not load", ["python2.7"], 0,
             "%(tools)s/python2.7 %(module)s ended with exit status 1"),
            ("a truncated module", ["python2.7"], len(self.module_content) // 2,
             "%(tools)s/python2.7 %(module)s was killed by signal 7 (BUS)"),
        ]
        with support.Table(self) as table:
            for (case, names, cut, reason), errexit in [(case, errexit) for case in cases for errexit in (False, True)]:
                with table.row((case, errexit)):
                    self.setUp()
                    if cut is not None:
                        support.write_file(self.module, self.module_content[:cut])
                    status, console, logged, tools = self.start(names, errexit)
                    said = failed + reason % {"tools": tools, "module": self.module}
                    self.assertEqual((0, [said], ["S04next ran", "the start went on"], "<3>%s\n" % said, True),
                                     (status, [line for line in console if line.startswith("drivermanager:")],
                                      console[-2:], logged, os.path.exists(self.staging)), console)


if __name__ == "__main__":
    unittest.main()
