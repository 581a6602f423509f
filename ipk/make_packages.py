#!/usr/bin/python2.7
"""Writes the opkg packages of one box CPU into the output folder, as
<package>_<version>_<architecture>.ipk: the panel (Architecture all), the
module package and its -dbg package with the module's debug information;
then the feed's index of every package in that folder, Packages and
Packages.gz.

    make_packages.py --module-dir build/package/DriverManager --panel-dir plugin/panel
        --pictures-dir build/panel --plugins-dir PLUGINS_DIR --architecture mips32el
        --archive-url https://... --start-up-script ipk/drivermanager.init
        --staging-name .DriverManager-staging --output build/packages --manifest packages.json [options]

Every member carries the time SOURCE_DATE_EPOCH, by default that of the
source tree's last commit. The version is the project's, "+git", that time
(UTC, YYYYMMDDhhmmss), "." and the number of commits up to it, "+" the
commit, and the revision "-r0": later commits sort later, also two in the
same second, and the version names the commit it was built from (in a
shallow clone the number counts the commits fetched). Older versions of the
same packages in the output folder are removed; the manifest (JSON) names
the files written and the arguments, so that a test can write other
versions of the same objects."""
import argparse
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import time

import ipk

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "cross"))
from check_symbols import version, version_references  # noqa: E402

PANEL_FOLDER = "SystemPlugins/OrvanePanel"
MODULE_PACKAGE = "DriverManager"
MODULE_FILE = "DriverManager.so"
SOURCE = "drivermanager"
# No licence is stated for the project: the name OE gives code without one.
LICENSE = "CLOSED"
REVISION = "r0"
# What the module needs on the box, by the feeds' names, besides the C++
# library (whose version follows from the module). GNU wget: BusyBox's wget
# does not check TLS certificates, so it cannot authenticate the archive.
RUNTIME = ["python-core", "python-gettext", "libgcc1", "libc6", "wget"]
# The trust roots GNU wget verifies an HTTPS archive with.
TRUST_ROOTS = "ca-certificates"
# The previous release (commit 95bbcd1), whose module asked for its own
# panel's version exactly, and its debug package for its module's.
PREVIOUS_RELEASE = "1.0+git20261222213609+95bbcd1"
# The GCC release whose libstdc++ first has each symbol version; the
# versions before the table's are all in GCC 4.9's.
LIBSTDCXX_SINCE = {
    "GLIBCXX": {"3.4.20": "4.9", "3.4.21": "5.1", "3.4.22": "6.1", "3.4.23": "7.1", "3.4.24": "7.2",
                "3.4.25": "8.1", "3.4.26": "9.1", "3.4.27": "9.2", "3.4.28": "9.3", "3.4.29": "11.1",
                "3.4.30": "12.1", "3.4.31": "13.1", "3.4.32": "13.2", "3.4.33": "14.1"},
    "CXXABI": {"1.3.8": "4.9", "1.3.9": "5.1", "1.3.10": "6.1", "1.3.11": "7.1", "1.3.12": "9.1",
               "1.3.13": "11.1", "1.3.14": "12.1", "1.3.15": "13.1"},
}
PACKAGE_NAME = re.compile(r"^[a-z0-9][a-z0-9+.-]+$")
ARCHITECTURE = re.compile(r"^[a-z0-9][a-z0-9_+.-]*$")


def fail(message):
    sys.exit("make_packages: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(command, harmless=None):
    """Runs `command`; a failure ends this script. Of what it says on
    standard error, the lines that `harmless` matches are left out."""
    try:
        process = subprocess.Popen(command, stderr=subprocess.PIPE if harmless else None)
    except OSError as error:
        fail("%s failed: %s" % (" ".join(command), error))
    said = process.communicate()[1]
    if harmless:
        sys.stderr.write(harmless.sub("", said))
    if process.returncode != 0:
        fail("%s failed with exit status %d" % (" ".join(command), process.returncode))


# objcopy --only-keep-debug on MIPS: the debug file's build-id note has no
# loadable segment to go in, which nothing reads it from (gdb finds it as a
# section); objcopy says so, with a line on the segment after it.
HARMLESS_DEBUG_WARNING = re.compile(r"^\S*objcopy: .*: section `\.note\.gnu\.build-id' can't be allocated in segment "
                                    r"\d+\n(LOAD: .*\n)?", re.M)


def git(source_dir, *arguments):
    """The output of a git command in the source tree, or None outside git."""
    try:
        with open(os.devnull, "w") as quiet:
            return subprocess.check_output(["git", "-C", source_dir] + list(arguments), stderr=quiet).strip()
    except (OSError, subprocess.CalledProcessError):
        return None


class Commit(object):
    """The source tree's last commit: its time, hash, the number of commits
    up to it and its committer; all None outside git."""

    def __init__(self, source_dir):
        lines = git(source_dir, "log", "-1", "--format=%ct%n%H%n%cn <%ce>")
        time_, self.hash, self.committer = lines.split("\n") if lines else (None, None, None)
        self.time = int(time_) if lines else None
        self.count = int(git(source_dir, "rev-list", "--count", "HEAD")) if lines else None


def source_date(commit, source_dir):
    """The packages' time: SOURCE_DATE_EPOCH, or the last commit's."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if epoch:
        if not epoch.isdigit():
            fail("SOURCE_DATE_EPOCH must be seconds since 1970, not %r" % epoch)
        return int(epoch)
    if commit.time is None:
        fail("%s is no git checkout: set SOURCE_DATE_EPOCH to the time of the sources" % source_dir)
    return commit.time


def package_version(project_version, epoch, commit):
    """1.0+git20261222164736.68+21aa2d5-r0; outside git 1.0+git20261222164736-r0."""
    version = "%s+git%s" % (project_version, time.strftime("%Y%m%d%H%M%S", time.gmtime(epoch)))
    if commit.hash:
        version += ".%d+%s" % (commit.count, commit.hash[:7])
    return "%s-%s" % (version, REVISION)


def maintainer(given, commit):
    """The given maintainer, or the committer of the commit built."""
    if "\n" in given:
        fail("the maintainer must be one line")
    if given:
        return given
    if not commit.committer:
        fail("outside a git checkout the maintainer must be given (DRIVERMANAGER_PACKAGE_MAINTAINER)")
    return commit.committer


def libstdcxx_since(objdump, module):
    """The oldest GCC release whose libstdc++ has every C++ symbol version
    the module asks for."""
    release = "4.9"
    for kind, number in version_references(objdump, module):
        since = LIBSTDCXX_SINCE.get(kind, {})
        if since and version(number) > max(map(version, since)):
            fail("%s needs %s_%s, newer than LIBSTDCXX_SINCE knows" % (module, kind, number))
        release = max(release, since.get(number, release), key=version)
    return release


def split_debug_info(module, work, objcopy, strip):
    """(the module stripped, with a debug link to its debug information; that
    debug information), as .debug/DriverManager.so beside the module expects."""
    debug = os.path.join(work, ".debug", MODULE_FILE)
    stripped = os.path.join(work, MODULE_FILE)
    if not os.path.isdir(os.path.dirname(debug)):
        os.makedirs(os.path.dirname(debug))
    run([objcopy, "--only-keep-debug", module, debug], HARMLESS_DEBUG_WARNING)
    run([strip, "--strip-unneeded", "-o", stripped, module])
    run([objcopy, "--add-gnu-debuglink=" + debug, stripped])
    return read(stripped), read(debug)


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def bytecode_removal(paths):
    """prerm: the interpreter writes bytecode beside each .py file it
    imports; it belongs to no package, so it goes before opkg removes the
    package's files and then its emptied folders."""
    targets = ["\"${PKG_ROOT%/}\"" + shell_quote("/" + path + ending)
               for path in sorted(paths) for ending in ("c", "o")]
    return ("#!/bin/sh\n# Bytecode that the interpreter wrote beside the package's Python files.\n"
            "rm -f " + " \\\n      ".join(targets) + "\nexit 0\n")


def emptied_folders_removal(folders):
    """postrm: the package's folders where they are empty. The packages
    share the panel's folders, and opkg removes a shared folder with none of
    them (0.9.0 forgets its owner when the first of them goes)."""
    return ("#!/bin/sh\n# The package's folders that its removal left empty.\n" +
            "".join("rmdir \"${PKG_ROOT%%/}\"%s 2>/dev/null\n" % shell_quote("/" + folder) for folder in folders) +
            "exit 0\n")


def owned_folders(files, top):
    """The folders above the files (path, content) up to `top`, deepest first."""
    folders = set()
    for path, _ in files:
        parent = os.path.dirname(path)
        while (parent == top or parent.startswith(top + "/")) and parent not in folders:
            folders.add(parent)
            parent = os.path.dirname(parent)
    return sorted(folders, reverse=True)


def data_members(files, top):
    """The files (path, content) and the folders above them up to `top`: the
    package owns those, not the host's folders further up (opkg makes
    those when missing)."""
    return ([ipk.folder(path) for path in owned_folders(files, top)] +
            [ipk.regular_file(path, content) for path, content in files])


# The box's start-up script and its place in the start-up sequence: before
# udev (S03 or S04 on OE images; "drivermanager" sorts before "udev") and the
# modules listed for loading at boot (S06).
START_UP_SCRIPT = "etc/init.d/drivermanager"
START_UP_LINK = "etc/rcS.d/S03drivermanager"


def start_up_script(template, staging_name, module_path):
    """The start-up script (drivermanager.init) with the staging folder's
    name and the module's path filled in, each quoted for the shell."""
    script = read(template)
    for placeholder, value in (("@STAGING_NAME@", staging_name), ("@MODULE@", module_path)):
        if placeholder not in script:
            fail("%s has no %s" % (template, placeholder))
        script = script.replace(placeholder, shell_quote(value))
    return script


class Package(object):
    """`files` (path, content) below the panel's folder `top`: the package
    owns the folders they are in up to that one, so that any of them unpacks
    first (0.2.4 unpacks a recommended package after the one that
    recommends it, and makes no missing folder); `others`, ipk members in
    the host's folders. `relations`: the Depends and Recommends lists."""

    def __init__(self, name, architecture, relations, section, description, top, files, others=()):
        self.name = name
        self.architecture = architecture
        self.relations = relations
        self.section = section
        self.description = description
        self.top = top
        self.files = files
        self.others = list(others)

    def file_name(self, version):
        return "%s_%s_%s.ipk" % (self.name, version, self.architecture)

    def content(self, version, maintainer, epoch):
        # No Installed-Size: opkg counts what it unpacks itself (0.9.0 adds
        # its count to the field's), as for OE's packages, which have none.
        relations = [(field, ", ".join(self.relations[field])) for field in ("Depends", "Recommends")
                     if self.relations.get(field)]
        fields = ([("Package", self.name), ("Version", version), ("Architecture", self.architecture),
                   ("Maintainer", maintainer), ("License", LICENSE)] + relations +
                  [("Section", self.section), ("Priority", "optional"), ("Source", SOURCE),
                   ("Description", self.description)])
        python_files = [path for path, _ in self.files if path.endswith(".py")]
        scripts = {"prerm": bytecode_removal(python_files)} if python_files else {}
        scripts["postrm"] = emptied_folders_removal(owned_folders(self.files, self.top))
        return ipk.ipk(fields, scripts, data_members(self.files, self.top) + self.others, epoch)


def files_below(folder, paths, on_box):
    """(path on the box, content) of files below `folder`, placed below `on_box`."""
    return [(os.path.join(on_box, os.path.relpath(path, folder)), read(path)) for path in paths]


def panel_files(options, on_box):
    sources = [os.path.join(options.panel_dir, name) for name in ("__init__.py", "plugin.py")]
    pictures = [os.path.join(options.pictures_dir, "plugin.png")]
    pictures += sorted(glob.glob(os.path.join(options.pictures_dir, "pictures", "*.png")))
    return files_below(options.panel_dir, sources, on_box) + files_below(options.pictures_dir, pictures, on_box)


def module_files(options, on_box, module):
    package = os.path.join(on_box, MODULE_PACKAGE)
    catalogues = sorted(glob.glob(os.path.join(options.module_dir, "locale", "*", "LC_MESSAGES", "*.mo")))
    return ([(os.path.join(package, MODULE_FILE), module)] +
            files_below(options.module_dir, [os.path.join(options.module_dir, "__init__.py")] + catalogues, package))


def start_up_members(options, module_path):
    script = start_up_script(options.start_up_script, options.staging_name, module_path)
    return [ipk.regular_file(START_UP_SCRIPT, script, 0o755),
            ipk.symbolic_link(START_UP_LINK, os.path.relpath(START_UP_SCRIPT, os.path.dirname(START_UP_LINK)))]


def module_depends(options):
    module = os.path.join(options.module_dir, MODULE_FILE)
    trust_roots = [TRUST_ROOTS] if options.archive_url.startswith("https://") else []
    return ["libstdc++6 (>= %s)" % libstdcxx_since(options.objdump, module)] + RUNTIME + trust_roots


def packages(options):
    if not os.path.isabs(options.plugins_dir):
        fail("the plug-in folder must be an absolute path, not %r" % options.plugins_dir)
    on_box = os.path.join(os.path.normpath(options.plugins_dir).lstrip("/"), PANEL_FOLDER)
    module_folder = os.path.join(on_box, MODULE_PACKAGE)
    module, debug_info = split_debug_info(os.path.join(options.module_dir, MODULE_FILE), options.work,
                                          options.objcopy, options.strip)
    panel = options.prefix
    module_package = panel + "-drivermanager"
    # Between themselves the packages recommend, never depend: opkg 0.2.4
    # upgrades the installed packages one at a time, in the order of its
    # hash table of names, and each upgrade installs the newest version of
    # every package it depends on, whose own turn then fails as "already
    # installed" (status 255, "unknown" and stale stanzas in the status
    # file); recommended packages it leaves to their own turn. The module
    # asks for a panel later than the previous release's, which that
    # release's module holds to: so 0.2.4 and 0.9.0's internal solver take
    # the panel along when they upgrade from it. The debug package asks for
    # any module of this release on: for more, 0.2.4 would take the module
    # along from that release ahead of the module's own turn.
    module_recommends = "%s (>> %s)" % (panel, PREVIOUS_RELEASE)
    debug_recommends = "%s (>= %s)" % (module_package, options.project_version)
    return {
        "panel": Package(panel, "all", {"Depends": ["python-core"]}, "misc",
                         "Orvane panel: the plug-in menu entry and the pictures of the driver manager",
                         on_box, panel_files(options, on_box)),
        "module": Package(module_package, options.architecture,
                          {"Depends": module_depends(options), "Recommends": [module_recommends]},
                          "misc", "DriverManager: installs the DVB driver package of the box from the archive or a "
                          "local device", on_box, module_files(options, on_box, module),
                          start_up_members(options, "/" + os.path.join(module_folder, MODULE_FILE))),
        "debug": Package(module_package + "-dbg", options.architecture, {"Recommends": [debug_recommends]}, "devel",
                         "DriverManager: debug information of the module", on_box,
                         [(os.path.join(module_folder, ".debug", MODULE_FILE), debug_info)]),
    }


def write_if_changed(path, content):
    """Readable by everyone whatever the umask: a feed's web server may run
    as another user."""
    if not (os.path.isfile(path) and read(path) == content):
        with open(path + ".new", "wb") as f:
            f.write(content)
        os.rename(path + ".new", path)
    os.chmod(path, 0o644)


def index_entry(path):
    """The package's stanza in the feed's index: its control fields and
    where and what the file is."""
    content = read(path)
    control = ipk.control_of(content)
    return control + "Filename: %s\nSize: %d\nMD5Sum: %s\nSHA256sum: %s\n" % (
        os.path.basename(path), len(content), hashlib.md5(content).hexdigest(), hashlib.sha256(content).hexdigest())


def write_index(output):
    """Packages and Packages.gz of every package in the folder."""
    index = "\n".join(index_entry(path) for path in sorted(glob.glob(os.path.join(output, "*.ipk"))))
    write_if_changed(os.path.join(output, "Packages"), index)
    write_if_changed(os.path.join(output, "Packages.gz"), ipk.gzipped(index))


def remove_other_versions(output, package, keep):
    for path in glob.glob(os.path.join(output, "%s_*_%s.ipk" % (package.name, package.architecture))):
        if os.path.basename(path) != keep:
            os.remove(path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--module-dir", "--panel-dir", "--pictures-dir", "--plugins-dir", "--architecture",
                   "--output", "--manifest", "--work", "--source-dir", "--project-version", "--start-up-script",
                   "--staging-name"):
        parser.add_argument(option, required=True)
    parser.add_argument("--prefix", default="orvanepanel")
    parser.add_argument("--maintainer", default="", help="by default the committer of the commit built")
    parser.add_argument("--archive-url", required=True, help="the module's driver archive")
    parser.add_argument("--objcopy", default="objcopy")
    parser.add_argument("--strip", default="strip")
    parser.add_argument("--objdump", default="objdump")
    options = parser.parse_args(argv)
    if not PACKAGE_NAME.match(options.prefix):
        fail("the package prefix %r must be lower case letters, digits, '+', '-' and '.'" % options.prefix)
    if not ARCHITECTURE.match(options.architecture):
        fail("the architecture %r must be lower case letters, digits, '_', '+', '-' and '.'" % options.architecture)

    commit = Commit(options.source_dir)
    epoch = source_date(commit, options.source_dir)
    version = package_version(options.project_version, epoch, commit)
    who = maintainer(options.maintainer, commit)
    if not os.path.isdir(options.output):
        os.makedirs(options.output)
        os.chmod(options.output, 0o755)
    written = {}
    for role, package in sorted(packages(options).items()):
        name = package.file_name(version)
        write_if_changed(os.path.join(options.output, name), package.content(version, who, epoch))
        remove_other_versions(options.output, package, name)
        written[role] = {"package": package.name, "file": os.path.abspath(os.path.join(options.output, name))}
    write_index(options.output)
    manifest = {"version": version, "epoch": epoch, "architecture": options.architecture,
                "plugins_dir": os.path.normpath(options.plugins_dir), "packages": written,
                "index": os.path.abspath(os.path.join(options.output, "Packages")),
                "arguments": [os.path.abspath(__file__)] + argv}
    write_if_changed(options.manifest, json.dumps(manifest, indent=2, separators=(",", ": "), sort_keys=True) + "\n")
    for role in ("panel", "module", "debug"):
        print("%s (%d bytes)" % (written[role]["file"], os.path.getsize(written[role]["file"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
