"""The packages of this CPU with each opkg the boxes run (0.9.0 with
libsolv, 0.9.0 with its internal solver, 0.2.4), from a feed served over
HTTP on the sandbox's loopback into an offline root laid out as a box
image, `opkg update` first: install by name, the debug package, the other
CPU's package refused, upgrades through three versions with and without the
debug package (and with names that 0.2.4 comes to in another order), the
upgrade from the previous release (built from its commit), an install from
a newer feed and the upgrade that brings the rest along, downgrades, every
removal the README names, and what the image lacks refused; the maintainer
scripts under /bin/sh and BusyBox's sh. Every step leaves a clean status
file. The three versions are the same objects packaged again at three
times, an hour apart, each with files of its own: the first has a catalogue
and a picture that the later ones no longer have."""
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

import opkg_box
import support

sys.path.insert(0, os.path.join(support.ROOT, "tools"))
from archive_server import ArchiveServer  # noqa: E402

sys.path.insert(0, os.path.join(support.ROOT, "ipk"))
import ipk  # noqa: E402
import make_packages  # noqa: E402

MANIFEST = json.load(open(os.environ["DRIVERMANAGER_PACKAGES_MANIFEST"]))
ARCH = MANIFEST["architecture"]
OTHER_ARCH = {"mips32el": "armv7ahf-vfp", "armv7ahf-vfp": "mips32el"}[ARCH]
PLUGINS_DIR = MANIFEST["plugins_dir"]
PREFIX = os.environ.get("DRIVERMANAGER_PACKAGE_PREFIX", "orvanepanel")
PANEL, MODULE, DEBUG = PREFIX, PREFIX + "-drivermanager", PREFIX + "-drivermanager-dbg"
# The panel's folder below the root.
PANEL_FOLDER = os.path.join(PLUGINS_DIR, "SystemPlugins", "OrvanePanel").lstrip("/")
HOUR = 3600
# The feeds' server on the sandbox's loopback, for the whole working folder.
FEEDS = "http://127.0.0.1:8008/"


def argument(arguments, name, value):
    arguments = list(arguments)
    arguments[arguments.index(name) + 1] = value
    return arguments


def copy_of(folder, work, name):
    copy = os.path.join(work, name)
    shutil.copytree(folder, copy)
    return copy


def append(path, text):
    with open(path, "ab") as f:
        f.write(text)


def names(prefix):
    return {"panel": prefix, "module": prefix + "-drivermanager", "debug": prefix + "-drivermanager-dbg"}


class Release(object):
    """Packages of one version in a feed folder of their own: `version`,
    `feed` (the folder) and url() (its address on the feeds' server)."""

    def url(self):
        return FEEDS + os.path.relpath(self.feed, WORK)

    def file(self, role, architecture=ARCH):
        return self.manifests[architecture]["packages"][role]["file"]

    def control(self, role):
        with open(self.file(role), "rb") as f:
            return dict(line.split(": ", 1) for line in ipk.control_of(f.read()).splitlines())

    def files(self, role):
        """What the package puts into the root: path -> (mode, content), folders too."""
        if role not in self.unpacked:
            self.unpacked[role] = self.unpack(role)
        return self.unpacked[role]

    def unpack(self, role):
        with open(self.file(role), "rb") as f:
            data = ipk.members_of(f.read())["data.tar.gz"]
        folder = support.work_folder("unpacked-")
        try:
            process = subprocess.Popen(["tar", "-xzf", "-", "-C", folder], stdin=subprocess.PIPE)
            process.communicate(data)
            return dict((os.path.relpath(path, folder), (mode, content))
                        for path, (mode, _, content) in support.tree(folder).items())
        finally:
            shutil.rmtree(folder)


class Version(Release):
    """The build's packages written again as version `number`, an hour
    after the one before, into a feed folder of its own (for the first, with
    the other CPU's packages beside them, as the boxes' feed folder has
    them), under the names of `prefix`."""

    def __init__(self, number, work, prefix=PREFIX):
        self.number = number
        self.unpacked = {}  # role -> files(role): the packages never change
        self.feed = os.path.join(work, "feed-%s-v%d" % (prefix, number))
        sources = os.path.join(work, "sources-%s-v%d" % (prefix, number))
        arguments = MANIFEST["arguments"]
        module_dir = copy_of(arguments[arguments.index("--module-dir") + 1], sources, "module")
        panel_dir = copy_of(arguments[arguments.index("--panel-dir") + 1], sources, "panel")
        pictures_dir = copy_of(arguments[arguments.index("--pictures-dir") + 1], sources, "pictures")
        for path in (os.path.join(module_dir, "__init__.py"), os.path.join(panel_dir, "plugin.py")):
            append(path, "# version %d\n" % number)
        if number == 1:
            shutil.copytree(os.path.join(module_dir, "locale", "de"), os.path.join(module_dir, "locale", "fr"))
            shutil.copy(os.path.join(pictures_dir, "plugin.png"), os.path.join(pictures_dir, "pictures", "retired.png"))
        for name, value in (("--module-dir", module_dir), ("--panel-dir", panel_dir), ("--pictures-dir", pictures_dir),
                            ("--output", self.feed), ("--work", os.path.join(sources, "work")), ("--prefix", prefix)):
            arguments = argument(arguments, name, value)
        self.arguments, self.sources, self.manifests = arguments, sources, {}
        self.write(ARCH, self.feed)
        self.version = self.manifests[ARCH]["version"]

    def write(self, architecture, feed):
        manifest = os.path.join(self.sources, architecture + ".json")
        arguments = argument(argument(argument(self.arguments, "--manifest", manifest), "--architecture", architecture),
                             "--output", feed)
        # Hours before the build's own time: tar takes no time in the future.
        epoch = MANIFEST["epoch"] - (4 - self.number) * HOUR
        with open(os.devnull, "w") as quiet:
            subprocess.check_call([sys.executable] + arguments, stdout=quiet, stderr=quiet,
                                  env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
        self.manifests[architecture] = json.load(open(manifest))

    def other_cpu(self):
        """The address of a feed of the other CPU's packages; its module and
        debug package also join this version's feed."""
        feed = os.path.join(os.path.dirname(self.feed), "feed-other-cpu")
        self.write(OTHER_ARCH, feed)
        for role in ("module", "debug"):
            shutil.copy(self.file(role, OTHER_ARCH), self.feed)
        make_packages.write_index(self.feed)
        return FEEDS + os.path.relpath(feed, WORK)


class PreviousRelease(Release):
    """The previous release's packages, made by its own packaging from its
    commit (in a clone of this repository) around this build's module: its
    control fields, scripts and file lists as that release wrote them."""

    def __init__(self, work):
        self.unpacked = {}
        commit = make_packages.PREVIOUS_RELEASE.rsplit("+", 1)[1]
        source = os.path.join(work, "previous-release")
        subprocess.check_call(["git", "clone", "-q", "--shared", "--no-checkout", support.ROOT, source])
        if subprocess.call(["git", "-C", source, "checkout", "-q", commit]) != 0:
            raise AssertionError("the previous release's commit %s is not in this clone (a shallow one? "
                                 "git fetch --unshallow)" % commit)
        arguments = MANIFEST["arguments"]
        pictures, module = os.path.join(work, "previous-pictures"), os.path.join(work, "previous-module")
        subprocess.check_call([sys.executable, os.path.join(source, "packaging", "draw_pictures.py"), pictures])
        catalogues = os.path.join(module, "locale", "de", "LC_MESSAGES")
        os.makedirs(catalogues)
        shutil.copy(os.path.join(arguments[arguments.index("--module-dir") + 1], "DriverManager.so"), module)
        shutil.copy(os.path.join(source, "plugin", "package", "__init__.py"), module)
        subprocess.check_call(["msgfmt", "--check", "-o", os.path.join(catalogues, "DriverManager.mo"),
                               os.path.join(source, "plugin", "po", "de.po")])
        self.feed = os.path.join(work, "feed-previous")
        manifest = os.path.join(work, "previous.json")
        given = dict((name, arguments[arguments.index(name) + 1])
                     for name in ("--plugins-dir", "--architecture", "--objcopy", "--strip"))
        maintainer = subprocess.check_output(["git", "-C", source, "log", "-1", "--format=%cn <%ce>"]).strip()
        with open(os.devnull, "w") as quiet:
            subprocess.check_call([sys.executable, os.path.join(source, "packaging", "make_packages.py"),
                                   "--module-dir", module, "--panel-dir", os.path.join(source, "plugin", "panel"),
                                   "--pictures-dir", pictures, "--output", self.feed, "--manifest", manifest,
                                   "--work", os.path.join(work, "previous-work"), "--source-dir", source,
                                   "--project-version", "1.0", "--prefix", PREFIX, "--maintainer", maintainer] +
                                  [word for pair in sorted(given.items()) for word in pair], stdout=quiet, stderr=quiet)
        # That release's feeds had an index of their own making; this is the same format.
        make_packages.write_index(self.feed)
        self.manifests = {ARCH: json.load(open(manifest))}
        self.version = self.manifests[ARCH]["version"]


def setUpModule():
    global WORK, VERSIONS, OTHER_CPU, SERVER
    WORK = support.work_folder("opkg-")
    VERSIONS = dict((number, Version(number, WORK)) for number in (1, 2, 3))
    VERSIONS[PREVIOUS] = PreviousRelease(WORK)
    OTHER_CPU = VERSIONS[1].other_cpu()
    SERVER = ArchiveServer(WORK).start()


def tearDownModule():
    SERVER.stop()
    shutil.rmtree(WORK)


NAMES = names(PREFIX)
PREVIOUS = "previous"
# Names that 0.2.4 comes to in another order than NAMES: the module first.
OTHER_ORDER_PREFIX = "vupanel"


def opkg_0_2_4_order(packages):
    """The order in which 0.2.4 upgrades installed packages: its hash
    table's, djb2 of the name in 1024 buckets (the same for any width of
    unsigned long, which 1024 divides)."""
    def bucket(name):
        value = 5381
        for character in name:
            value = value * 33 + ord(character)
        return value % 1024
    return sorted(packages, key=bucket)


class Checks(object):
    """What every opkg build must do; BUILD names the build. The classes
    at the end make test cases of them."""
    BUILD = None
    BUSYBOX_SH = False

    def box(self, version=1, image=opkg_box.IMAGE, feed=None):
        box = opkg_box.Box(self.BUILD, os.path.join(WORK, "root-%s" % self.id().split(".")[-1]),
                           feed or VERSIONS[version].url(), ARCH, PLUGINS_DIR, image, busybox_sh=self.BUSYBOX_SH)
        box.must("update")
        self.image = box.files()
        return box

    def switch_feed(self, box, version):
        box.set_feed(VERSIONS[version].url(), ARCH)
        box.must("update")

    def assertHolds(self, box, versions, unclean=()):
        """Installed: the packages (role -> version number, or PREVIOUS) and
        exactly their files, with a clean status file (but for the stanzas
        `unclean`)."""
        self.assertEqual((dict((NAMES[role], VERSIONS[number].version) for role, number in versions.items()),
                          list(unclean)), (box.installed(), box.unclean()))
        expected = dict(self.image)
        for role, number in versions.items():
            expected.update(VERSIONS[number].files(role))
        files = box.files()
        self.assertEqual(sorted(expected), sorted(files))
        self.assertEqual(expected, files)

    def write_bytecode(self, box):
        """What the interpreter writes beside the Python files it imports."""
        for name in BYTECODE:
            support.write_file(os.path.join(box.root, PANEL_FOLDER, name), "bytecode")

    def bytecode(self, box):
        return [name for name in BYTECODE if os.path.exists(os.path.join(box.root, PANEL_FOLDER, name))]


class ScriptChecks(Checks):
    """The checks whose maintainer scripts run again under BusyBox's sh."""

    def upgrade_through_three_versions(self, roles):
        box = self.box()
        box.must("install", *[NAMES[role] for role in roles if role != "panel"])
        self.assertHolds(box, dict.fromkeys(roles, 1))
        for version in (2, 3):
            self.write_bytecode(box)
            self.switch_feed(box, version)
            box.must("upgrade")
            # The old prerm removes the bytecode of the old files, where opkg runs it.
            self.assertEqual([] if OLD_PRERM_RUNS[self.BUILD] else BYTECODE, self.bytecode(box))
            for name in self.bytecode(box):
                os.remove(os.path.join(box.root, PANEL_FOLDER, name))
            self.assertHolds(box, dict.fromkeys(roles, version))

    def test_upgrade_from_v1_to_v2_to_v3(self):
        self.upgrade_through_three_versions(["panel", "module"])

    def test_upgrade_from_v1_to_v2_to_v3_with_the_debug_package(self):
        self.upgrade_through_three_versions(["panel", "module", "debug"])

    def test_every_removal_the_readme_names_leaves_nothing(self):
        for removals in ([["remove", DEBUG], ["remove", "--autoremove", MODULE]],
                         [["remove", DEBUG], ["remove", MODULE], ["remove", PANEL]]):
            box = self.box()
            box.must("install", DEBUG)
            self.write_bytecode(box)
            for removal in removals:
                box.must(*removal)
            self.assertEqual(({}, [], self.image), (box.installed(), box.unclean(), box.files()), removals)


class OtherChecks(Checks):
    """The checks that run once, with the machine's /bin/sh."""

    def test_install_by_name_brings_the_panel(self):
        box = self.box()
        box.must("install", MODULE)
        self.assertHolds(box, {"panel": 1, "module": 1})
        status = box.status()
        self.assertEqual(("yes", None),
                         (status[PANEL].get("Auto-Installed"), status[MODULE].get("Auto-Installed")))
        for role in ("panel", "module"):
            # What opkg counts itself: the bytes of the package's files.
            size = sum(len(content) for mode, content in VERSIONS[1].files(role).values()
                       if stat.S_ISREG(int(mode, 8)))
            self.assertEqual(str(size) if RECORDS_SIZE[self.BUILD] else None,
                             status[NAMES[role]].get("Installed-Size"), role)

    def test_the_feed_and_its_packages_come_over_http(self):
        served = len(SERVER.requests)
        box = self.box()
        box.must("install", MODULE)
        feed = "/" + os.path.relpath(VERSIONS[1].feed, WORK)
        self.assertEqual(sorted([feed + "/Packages.gz"] + [feed + "/" + os.path.basename(VERSIONS[1].file(role))
                                                          for role in ("panel", "module")]),
                         sorted(SERVER.requests[served:]))

    def test_the_debug_package_brings_the_module_and_the_panel(self):
        box = self.box()
        box.must("install", DEBUG)
        self.assertHolds(box, {"panel": 1, "module": 1, "debug": 1})

    def test_the_other_cpus_package_is_refused(self):
        box = self.box()
        status, output = box.opkg("install", VERSIONS[1].file("module", OTHER_ARCH))
        self.assertEqual(OTHER_CPU_FILE[self.BUILD][0], status, output)
        self.assertIn(OTHER_CPU_FILE[self.BUILD][1] % {"package": MODULE, "arch": OTHER_ARCH}, output)
        # Where opkg takes the name instead of the file, this CPU's package
        # from the feed; 0.2.4 keeps a stanza of the file it passed over.
        unclean = [(MODULE, VERSIONS[1].version, "install prefer not-installed")] if self.BUILD == "0.2.4" else []
        self.assertHolds(box, {"panel": 1, "module": 1} if OTHER_CPU_FILE[self.BUILD][0] == 0 else {}, unclean)
        box = self.box(feed=OTHER_CPU)
        status, output = box.opkg("install", MODULE)
        self.assertEqual((OTHER_CPU_FEED[self.BUILD][0], {}), (status, box.installed()), output)
        self.assertIn(OTHER_CPU_FEED[self.BUILD][1] % {"package": MODULE, "arch": OTHER_ARCH}, output)

    def test_no_downgrade_without_force_downgrade(self):
        box = self.box(version=3)
        box.must("install", MODULE)
        self.switch_feed(box, 1)
        for command in (["upgrade"], ["install", MODULE], ["install", "--force-downgrade", MODULE]):
            self.assertEqual(0, box.opkg(*command)[0])
            self.assertHolds(box, {"panel": 3, "module": 3})
        # An older file given by its path: 0.9.0 with libsolv takes it as asked.
        status, output = box.opkg("install", VERSIONS[1].file("module"))
        self.assertEqual(0, status, output)
        if not GIVEN_FILE_DOWNGRADES[self.BUILD]:
            self.assertIn("Not downgrading package %s" % MODULE, output)
            self.assertHolds(box, {"panel": 3, "module": 3})
            box.must("install", "--force-downgrade", VERSIONS[1].file("module"))
        self.assertHolds(box, {"panel": 3, "module": 1})

    def test_what_the_image_lacks_is_refused(self):
        depends = dict((entry.split()[0], entry) for entry in VERSIONS[1].control("module")["Depends"].split(", "))
        old_library = dict(opkg_box.IMAGE, **{"libstdc++6": "4.9.4-r0"})
        no_wget = dict((name, version) for name, version in opkg_box.IMAGE.items() if name != "wget")
        for image, missing in ((no_wget, "wget"), (old_library, "libstdc++6")):
            box = self.box(image=image)
            status, output = box.opkg("install", MODULE)
            self.assertEqual((REFUSED_STATUS[self.BUILD], {}, self.image), (status, box.installed(), box.files()),
                             output)
            entry = depends[missing]
            self.assertIn(UNMET_MESSAGE[self.BUILD] % {"package": MODULE, "entry": entry,
                                                       "bare": entry.replace("(", "").replace(")", "")}, output)

    def test_the_removals_the_readme_warns_of(self):
        """All three named at once, the panel with its dependents, the panel
        alone: what each build does instead of removing them all."""
        with support.Table(self) as table:
            for removal, outcomes in WARNED_REMOVALS:
                with table.row(removal):
                    box = self.box()
                    box.must("install", DEBUG)
                    status, output = box.opkg(*[NAMES.get(word, word) for word in removal])
                    expected_status, left = outcomes[self.BUILD]
                    self.assertEqual(expected_status, status, output)
                    self.assertHolds(box, dict.fromkeys(left, 1))

    def test_the_upgrade_from_the_previous_release_reaches_this_one_in_one_go(self):
        with support.Table(self) as table:
            for roles in (["panel", "module"], ["panel", "module", "debug"]):
                with table.row(roles):
                    box = self.box(PREVIOUS)
                    box.must("install", NAMES[roles[-1]])
                    self.assertHolds(box, dict.fromkeys(roles, PREVIOUS))
                    self.switch_feed(box, 3)
                    box.must("upgrade")
                    self.assertHolds(box, dict.fromkeys(roles, 3))

    def test_an_install_of_the_module_from_a_newer_feed_leaves_the_rest_to_the_upgrade(self):
        with support.Table(self) as table:
            for start, roles in ((1, ["panel", "module", "debug"]), (PREVIOUS, ["panel", "module"]),
                                 (PREVIOUS, ["panel", "module", "debug"])):
                with table.row((start, roles)):
                    box = self.box(start)
                    box.must("install", NAMES[roles[-1]])
                    self.switch_feed(box, 3)
                    box.must("install", MODULE)
                    self.assertHolds(box, dict(zip(roles, module_installed(self.BUILD, start, "debug" in roles))))
                    box.must("upgrade")
                    self.assertHolds(box, dict.fromkeys(roles, 3))

    def test_the_upgrade_whatever_order_0_2_4_comes_to_the_packages_in(self):
        other = names(OTHER_ORDER_PREFIX)
        # The module first, the panel last: where the module's upgrade took
        # the panel along, the panel's own turn would fail.
        self.assertEqual([other["module"], other["debug"], other["panel"]], opkg_0_2_4_order(other.values()))
        versions = other_order_versions()
        box = self.box(feed=versions[2].url())
        box.must("install", other["debug"])
        box.set_feed(versions[3].url(), ARCH)
        box.must("update")
        box.must("upgrade")
        self.assertEqual((dict.fromkeys(other.values(), versions[3].version), []), (box.installed(), box.unclean()))

    def test_two_commits_in_the_same_second_sort_in_their_order(self):
        box = self.box()
        repository = os.path.join(WORK, "repository-" + self.BUILD)
        versions = [make_packages.package_version("1.0", commit.time, commit)
                    for commit in commits_in_one_second(repository)]
        # The hashes alone would order them the other way round.
        self.assertGreater(versions[0].split("+")[-1], versions[1].split("+")[-1])
        self.assertEqual([TRUE_STATUS[self.BUILD], 1 - TRUE_STATUS[self.BUILD]],
                         [box.opkg("compare-versions", versions[0], relation, versions[1])[0]
                          for relation in ("<<", ">>")], versions)


def other_order_versions():
    """Versions 2 and 3 under the names of OTHER_ORDER_PREFIX, made once."""
    global OTHER_ORDER_VERSIONS
    if not OTHER_ORDER_VERSIONS:
        OTHER_ORDER_VERSIONS = dict((number, Version(number, WORK, OTHER_ORDER_PREFIX)) for number in (2, 3))
    return OTHER_ORDER_VERSIONS


OTHER_ORDER_VERSIONS = {}


def commits_in_one_second(repository):
    """A parent and a child commit made in the same second, the child's
    hash below its parent's (the messages are tried in turn: the hashes
    follow from them)."""
    environment = dict(os.environ, GIT_AUTHOR_NAME="A", GIT_AUTHOR_EMAIL="a@example.org", GIT_COMMITTER_NAME="A",
                       GIT_COMMITTER_EMAIL="a@example.org", GIT_AUTHOR_DATE="1798000000 +0000",
                       GIT_COMMITTER_DATE="1798000000 +0000")

    def git(*arguments):
        return subprocess.check_output(["git", "-C", repository] + list(arguments), env=environment).strip()

    os.makedirs(repository)
    git("init", "-q")
    git("commit", "-q", "--allow-empty", "-m", "parent")
    parent = make_packages.Commit(repository)
    for attempt in range(64):
        git("commit", "-q", "--allow-empty", "-m", "child %d" % attempt)
        child = make_packages.Commit(repository)
        if child.hash[:7] < parent.hash[:7]:
            return parent, child
        git("reset", "-q", "--hard", parent.hash)
    raise AssertionError("no child commit with a lower hash in 64 attempts")


class BusyBoxShChecks(ScriptChecks):
    """The maintainer scripts under BusyBox's sh, as boxes without GNU tools run them."""
    BUSYBOX_SH = True

    def test_sh_is_busybox(self):
        output = subprocess.check_output(opkg_box.WITH_BUSYBOX_SH + ["/bin/sh", "-c", "/bin/sh --help 2>&1; true"])
        self.assertIn("BusyBox", output)


# Bytecode the interpreter writes, beside the panel's and the module's Python files.
BYTECODE = sorted(name + ending for name in ("__init__.py", "plugin.py", "DriverManager/__init__.py")
                  for ending in ("c", "o"))
# What each build answers.
REFUSED_STATUS = {"0.9.0": 1, "0.9.0-internal": 255, "0.2.4": 255}
UNMET_MESSAGE = {
    "0.9.0": "nothing provides %(bare)s needed by %(package)s-",
    "0.9.0-internal": "Cannot satisfy the following dependencies for %(package)s:\n\t%(entry)s\n",
    "0.2.4": "Cannot satisfy the following dependencies for %(package)s:\n * \t%(entry)s * \n",
}
# The other CPU's file given: libsolv refuses it; the others take the
# package's name and install this CPU's from the feed.
OTHER_CPU_FILE = {
    "0.9.0": (1, "package %(package)s-1.0"),
    "0.9.0-internal": (0, "Not selecting %(package)s 1.0"),
    "0.2.4": (0, "Not selecting %(package)s 1.0"),
}
# A feed of the other CPU only: its packages are not even candidates.
OTHER_CPU_FEED = {
    "0.9.0": (255, "Couldn't find anything to satisfy '%(package)s'"),
    "0.9.0-internal": (255, "Couldn't find anything to satisfy '%(package)s'"),
    "0.2.4": (255, "Unknown package '%(package)s'"),
}
# The removals the README warns of, with the debug package installed: by
# build, the exit status and the packages left. The internal solver and 0.2.4
# count the packages that recommend one as its dependents, libsolv does not.
WARNED_REMOVALS = [
    (["remove", "debug", "module", "panel"],
     {"0.9.0": (0, []), "0.9.0-internal": (255, ["panel", "module"]), "0.2.4": (0, [])}),
    (["remove", "--force-removal-of-dependent-packages", "panel"],
     {"0.9.0": (0, ["module", "debug"]), "0.9.0-internal": (0, ["debug"]), "0.2.4": (0, [])}),
    (["remove", "panel"],
     {"0.9.0": (0, ["module", "debug"]), "0.9.0-internal": (255, ["panel", "module", "debug"]),
      "0.2.4": (255, ["panel", "module", "debug"])}),
]
# compare-versions: 0.2.4 exits with 1 when the relation holds.
TRUE_STATUS = {"0.9.0": 0, "0.9.0-internal": 0, "0.2.4": 1}
GIVEN_FILE_DOWNGRADES = {"0.9.0": True, "0.9.0-internal": False, "0.2.4": False}
RECORDS_SIZE = {"0.9.0": True, "0.9.0-internal": True, "0.2.4": False}
# `opkg install` of the module from version 3's feed, by opkg build, the
# version first installed and whether the debug package is: the versions of
# the panel, the module (and the debug package) then. From this release on
# only the module moves. From the previous release the panel comes along
# (the new module asks for a later one); with that release's debug package,
# which holds to its module's version, only libsolv moves, all three.
def module_installed(build, start, debug):
    if start != PREVIOUS:
        return (1, 3, 1)
    if not debug:
        return (3, 3)
    return (3, 3, 3) if build == "0.9.0" else (PREVIOUS, PREVIOUS, PREVIOUS)


# 0.2.4 does not run the old package's prerm on an upgrade.
OLD_PRERM_RUNS = {"0.9.0": True, "0.9.0-internal": True, "0.2.4": False}


def build_tests():
    """One test case of each kind for each build: Opkg0_9_0, BusyBoxSh0_2_4, ..."""
    for build in opkg_box.BUILDS:
        suffix = build.replace(".", "_").replace("-", "_")
        for name, bases in (("Opkg", (ScriptChecks, OtherChecks)), ("BusyBoxSh", (BusyBoxShChecks,))):
            globals()[name + suffix] = type(name + suffix, bases + (unittest.TestCase,), {"BUILD": build})


build_tests()

if __name__ == "__main__":
    unittest.main()
