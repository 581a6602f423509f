"""The boxes' package manager on an offline root laid out as a box image:
the real opkg (tools/opkg_peers.sh builds it: 0.9.0 with libsolv, 0.9.0
with its internal solver, 0.2.4), a configuration as the image's (its feed's
address, the architectures of the box's CPU), and status entries for what
the image holds, as an image builder's root file system step has them.
Maintainer scripts run as on a box (--force-postinstall), with /bin/sh or
with BusyBox's sh in its place."""
import os
import shutil
import subprocess

import support

OPKG_DIR = os.environ.get("DRIVERMANAGER_OPKG_DIR", os.path.join(support.ROOT, "build", "opkg"))
BUILDS = ("0.9.0", "0.9.0-internal", "0.2.4")
# Where each build keeps its state below the root (0.2.4 knows no option for it).
STATE = {"0.9.0": "var/lib/opkg", "0.9.0-internal": "var/lib/opkg", "0.2.4": "usr/lib/opkg"}
# opkg's own folders below the root besides its state: downloads, lock.
IMAGE_START_UP_FOLDERS = ("etc/init.d", "etc/rcS.d")
OPKG_FOLDERS = ("var/lib/opkg", "usr/lib/opkg", "var/cache/opkg", "var/run", "etc/opkg")
MACHINE = "testbox"
# The architectures of an OE box of each CPU, lowest priority first.
ARCHITECTURES = {
    "mips32el": ["all", "any", "noarch", "mipsel", "mips32el", MACHINE],
    "armv7ahf-vfp": ["all", "any", "noarch", "armv5hf-vfp", "armv5ehf-vfp", "armv6hf-vfp", "armv7ahf-vfp",
                     "armv7vehf-vfp", "armv7vehf-neon", "cortexa15hf-vfp", "cortexa15hf-neon",
                     "cortexa15hf-neon-vfpv4", MACHINE],
}
# What the image holds that the packages need: name -> version.
IMAGE = {"python-core": "2.7.18-r0", "python-gettext": "2.7.18-r0", "libstdc++6": "12.2.0-r0",
         "libgcc1": "12.2.0-r0", "libc6": "2.35-r0", "wget": "1.21.3-r0", "ca-certificates": "20211016-r0"}
# BusyBox's sh in place of /bin/sh, for one command, in a mount namespace of its own.
WITH_BUSYBOX_SH = ["unshare", "--mount", "--", "sh", "-c",
                   'mount --bind %s /bin/sh && exec "$@"' % support.BUSYBOX, "sh"]


def opkg_path(build):
    path = os.path.join(OPKG_DIR, build, "opkg")
    if not os.access(path, os.X_OK):
        raise AssertionError("%s is missing: tools/opkg_peers.sh builds it (tools/test.sh runs it)" % path)
    return path


def architectures(architecture):
    return ARCHITECTURES.get(architecture, ["all", "any", "noarch", architecture, MACHINE])


class Box(object):
    """An offline root in `folder` for opkg `build`, whose feed is at the
    address `feed` (http://, file://) and whose image holds the packages
    `image` (name -> version) of the CPU's `architecture`, and the host's
    plug-in folder."""

    def __init__(self, build, folder, feed, architecture, plugins_dir, image=IMAGE, busybox_sh=False):
        self.build, self.root, self.busybox_sh = build, folder, busybox_sh
        self.opkg_binary = opkg_path(build)
        self.state = os.path.join(folder, STATE[build])
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(os.path.join(self.state, "info"))
        os.makedirs(os.path.join(folder, plugins_dir.lstrip("/"), "SystemPlugins"))
        # The start-up folders every image has.
        for start_up in IMAGE_START_UP_FOLDERS:
            os.makedirs(os.path.join(folder, start_up))
        self.conf = os.path.join(folder, "etc", "opkg", "opkg.conf")
        self.set_feed(feed, architecture)
        entries = []
        for name, version in sorted(image.items()):
            entries.append("Package: %s\nVersion: %s\nStatus: install ok installed\nArchitecture: %s\n" %
                           (name, version, architecture))
            support.write_file(os.path.join(self.state, "info", name + ".list"))
        support.write_file(os.path.join(self.state, "status"), "\n".join(entries))

    def set_feed(self, feed, architecture):
        """The image's opkg.conf, its feed at the address `feed`."""
        lines = ["src/gz orvane %s" % feed, "dest root /"]
        lines += ["arch %s %d" % (name, 1 + 5 * index) for index, name in enumerate(architectures(architecture))]
        lines.append("option lists_dir /var/lib/opkg/lists")
        if self.build != "0.2.4":
            lines += ["option info_dir /%s/info" % STATE[self.build], "option status_file /%s/status" % STATE[self.build]]
        support.write_file(self.conf, "\n".join(lines) + "\n")

    def opkg(self, *arguments):
        """(exit status, output) of opkg on this root."""
        command = [self.opkg_binary, "-o", self.root, "-f", self.conf, "--force-postinstall"] + list(arguments)
        process = subprocess.Popen((WITH_BUSYBOX_SH if self.busybox_sh else []) + command,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = process.communicate()[0]
        return process.returncode, output

    def must(self, *arguments):
        status, output = self.opkg(*arguments)
        if status != 0:
            raise AssertionError("opkg %s failed (%d):\n%s" % (" ".join(arguments), status, output))
        return output

    def stanzas(self):
        """The status file's stanzas, each {field: value}."""
        with open(os.path.join(self.state, "status")) as f:
            stanzas = [dict(line.split(": ", 1) for line in stanza.splitlines() if ": " in line)
                       for stanza in f.read().split("\n\n")]
        return [fields for fields in stanzas if fields]

    def status(self):
        """{package: {field: value}} of the status file's installed packages."""
        return dict((fields["Package"], fields) for fields in self.stanzas() if fields["Status"].endswith(" installed"))

    def unclean(self):
        """(package, version, status) of each stanza that is not of a package
        installed and wanted so: what an opkg that fails half-way leaves
        ("unknown ok installed", a stale "install ok not-installed")."""
        return [(fields["Package"], fields["Version"], fields["Status"]) for fields in self.stanzas()
                if fields["Status"] not in ("install ok installed", "install user installed")]

    def installed(self):
        """{package: version} of what is installed, the image's aside."""
        return dict((name, fields["Version"]) for name, fields in self.status().items() if name not in IMAGE)

    def files(self):
        """Everything in the root but opkg's own folders: path -> (mode, content)."""
        return dict((os.path.relpath(path, self.root), (mode, content))
                    for path, (mode, _, content) in support.tree(self.root).items()
                    if not any((os.path.relpath(path, self.root) + "/").startswith(folder + "/")
                               for folder in OPKG_FOLDERS))
