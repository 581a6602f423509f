#!/usr/bin/python2.7
"""Writes the opkg packages of one box CPU into the output folder, as
<package>_<version>_<architecture>.ipk: the panel (Architecture all), the
module package and its -dbg package with the module's debug information.

    make_packages.py --module-dir build/package/DriverManager --panel-dir plugin/panel
        --pictures-dir build/panel --plugins-dir PLUGINS_DIR --architecture mips32el
        --output build/packages --manifest packages.json [options]

Every member carries the time SOURCE_DATE_EPOCH, by default that of the
source tree's last commit. The version is the project's, "+git", that time
(UTC, YYYYMMDDhhmmss) and the commit: later commits sort later, and the
version names the commit it was built from. Older versions of the same
packages in the output folder are removed; the manifest (JSON) names the
files written."""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import time

import ipk

PANEL_FOLDER = "SystemPlugins/OrvanePanel"
MODULE_PACKAGE = "DriverManager"
MODULE_FILE = "DriverManager.so"
SOURCE = "drivermanager"
# What the module needs on the box, by the feeds' names. GNU wget: BusyBox's
# wget does not check TLS certificates, so it cannot authenticate the archive.
RUNTIME = ["python-core", "python-gettext", "libstdc++6", "libgcc1", "libc6", "wget"]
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


def last_commit(source_dir):
    """(time, hash) of the source tree's last commit, or (None, None)."""
    try:
        with open(os.devnull, "w") as quiet:
            line = subprocess.check_output(["git", "-C", source_dir, "log", "-1", "--format=%ct %H"], stderr=quiet)
        commit_time, commit = line.split()
        return int(commit_time), commit
    except (OSError, subprocess.CalledProcessError, ValueError):
        return None, None


def source_date(source_dir):
    """The packages' time and the commit they come from (None outside git)."""
    commit_time, commit = last_commit(source_dir)
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if epoch:
        if not epoch.isdigit():
            fail("SOURCE_DATE_EPOCH must be seconds since 1970, not %r" % epoch)
        return int(epoch), commit
    if commit_time is None:
        fail("%s is no git checkout: set SOURCE_DATE_EPOCH to the time of the sources" % source_dir)
    return commit_time, commit


def package_version(project_version, epoch, commit):
    version = "%s+git%s" % (project_version, time.strftime("%Y%m%d%H%M%S", time.gmtime(epoch)))
    return version + ("+" + commit[:7] if commit else "")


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


def data_members(files):
    """The files (path, content) and every folder above them."""
    folders = set()
    for path, _ in files:
        parent = os.path.dirname(path)
        while parent:
            folders.add(parent)
            parent = os.path.dirname(parent)
    return [ipk.folder(path) for path in folders] + [ipk.regular_file(path, content) for path, content in files]


class Package(object):
    def __init__(self, name, architecture, depends, section, description, files):
        self.name = name
        self.architecture = architecture
        self.depends = depends
        self.section = section
        self.description = description
        self.files = files

    def file_name(self, version):
        return "%s_%s_%s.ipk" % (self.name, version, self.architecture)

    def content(self, version, maintainer, epoch):
        installed_size = sum(len(content) for _, content in self.files)
        fields = [("Package", self.name), ("Version", version), ("Architecture", self.architecture),
                  ("Maintainer", maintainer), ("Installed-Size", str(installed_size)),
                  ("Depends", ", ".join(self.depends)), ("Section", self.section), ("Priority", "optional"),
                  ("Source", SOURCE), ("Description", self.description)]
        python_files = [path for path, _ in self.files if path.endswith(".py")]
        scripts = {"prerm": bytecode_removal(python_files)} if python_files else {}
        return ipk.ipk(fields, scripts, data_members(self.files), epoch)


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


def packages(options, version):
    if not os.path.isabs(options.plugins_dir):
        fail("the plug-in folder must be an absolute path, not %r" % options.plugins_dir)
    on_box = os.path.join(os.path.normpath(options.plugins_dir).lstrip("/"), PANEL_FOLDER)
    module, debug_info = split_debug_info(os.path.join(options.module_dir, MODULE_FILE), options.work,
                                          options.objcopy, options.strip)
    panel = options.prefix
    module_package = panel + "-drivermanager"
    pinned = " (= %s)" % version
    return {
        "panel": Package(panel, "all", ["python-core"], "misc",
                         "Orvane panel: the plug-in menu entry and the pictures of the driver manager",
                         panel_files(options, on_box)),
        "module": Package(module_package, options.architecture, [panel + pinned] + RUNTIME, "misc",
                          "DriverManager: installs the DVB driver package of the box from the archive or a "
                          "local device", module_files(options, on_box, module)),
        "debug": Package(module_package + "-dbg", options.architecture, [module_package + pinned], "devel",
                         "DriverManager: debug information of the module",
                         [(os.path.join(on_box, MODULE_PACKAGE, ".debug", MODULE_FILE), debug_info)]),
    }


def write_if_changed(path, content):
    if os.path.isfile(path) and read(path) == content:
        return
    with open(path + ".new", "wb") as f:
        f.write(content)
    os.rename(path + ".new", path)


def remove_other_versions(output, package, keep):
    for path in glob.glob(os.path.join(output, "%s_*_%s.ipk" % (package.name, package.architecture))):
        if os.path.basename(path) != keep:
            os.remove(path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--module-dir", "--panel-dir", "--pictures-dir", "--plugins-dir", "--architecture",
                   "--output", "--manifest", "--work", "--source-dir", "--project-version"):
        parser.add_argument(option, required=True)
    parser.add_argument("--prefix", default="orvanepanel")
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("--objcopy", default="objcopy")
    parser.add_argument("--strip", default="strip")
    options = parser.parse_args(argv)
    if not PACKAGE_NAME.match(options.prefix):
        fail("the package prefix %r must be lower case letters, digits, '+', '-' and '.'" % options.prefix)
    if not ARCHITECTURE.match(options.architecture):
        fail("the architecture %r must be lower case letters, digits, '_', '+', '-' and '.'" % options.architecture)
    if "\n" in options.maintainer:
        fail("the maintainer must be one line")

    epoch, commit = source_date(options.source_dir)
    version = package_version(options.project_version, epoch, commit)
    if not os.path.isdir(options.output):
        os.makedirs(options.output)
    written = {}
    for role, package in sorted(packages(options, version).items()):
        name = package.file_name(version)
        write_if_changed(os.path.join(options.output, name), package.content(version, options.maintainer, epoch))
        remove_other_versions(options.output, package, name)
        written[role] = {"package": package.name, "file": os.path.abspath(os.path.join(options.output, name))}
    manifest = {"version": version, "epoch": epoch, "architecture": options.architecture,
                "plugins_dir": os.path.normpath(options.plugins_dir), "packages": written}
    write_if_changed(options.manifest, json.dumps(manifest, indent=2, separators=(",", ": "), sort_keys=True) + "\n")
    for role in ("panel", "module", "debug"):
        print("%s (%d bytes)" % (written[role]["file"], os.path.getsize(written[role]["file"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
