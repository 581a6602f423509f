"""Builds an emulated box under build/box/ARCH/ from Debian's packages
(box/fetch.py), our cross sysroot and the plug-in's packages:

    image.py ARCH BUILD_DIR

- the driver sets: the modules of our own (box/driver/), built against
  the guest kernel's headers, one set per build stamp;
- archive/: the archive's folders (normal and beta) with the driver
  packages for this model and kernel, and a few for others;
- stick.img: the USB stick, an ext4 disk with one package;
- root/ and disk.img: the box's root (BusyBox, the runtime of the sysroot,
  the kernel's modules it needs, a preinstalled driver set in extra/ with
  depmod run, the GUI service with the stand-in host, the plug-in's
  packages installed with the real opkg, opkg for the box itself, the UBI
  image of the kernel's module folder for a box with it on flash);
- initrd.cpio.gz: stage 1, the modules for the root's disk;
- box.json: what the tests and vm.py need to know of it."""
import glob
import gzip
import io
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "terminal_host"), os.path.join(ROOT, "ipk")]

import fetch  # noqa: E402
import ipk  # noqa: E402
import make_packages  # noqa: E402
from cpus import CPUS  # noqa: E402
from demo_fixtures import MODELS, package_name, stamp_noon  # noqa: E402

MODEL = "solo2"
# The guest reaches the archive at this address only, over HTTPS as the
# shipped module does: qemu forwards it to our server, whose certificate the
# box's own test CA issued (tls/, made with the image; its root is in the
# image's trust store).
ARCHIVE_ADDRESS = "10.0.2.100"
ARCHIVE_URL = "https://" + ARCHIVE_ADDRESS
GUI_DIR = "/usr/lib/gui/python"
PLUGINS_DIR = GUI_DIR + "/Plugins"
# The rest of the driver set besides the model's main module.
OTHER_MODULES = ["dvb-frontend-box", "dvb-demux-box"]
# The module that the newest set adds, a file name no earlier set has: its
# main module needs it.
HELPER_MODULE = "dvb-ci-box"
# Build stamps: the preinstalled set, the archive's, the beta folder's, the stick's.
PREINSTALLED = "20140601"
NORMAL = ["20140206", "20150110", "20150110_2", "20160301"]
WITH_HELPER = ["20160301"]
BETA = ["20151224b1"]
STICK = "20150305"
# Kernel modules the box needs: for its root disk (stage 1), and then.
STAGE1_MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4"]
ROOT_MODULES = STAGE1_MODULES + ["virtio_console", "virtio_net", "nandsim", "ubi", "ubifs", "zstd", "deflate"]
# The flash (box/guest/box-flash): the simulated chip's pages and blocks,
# its subpages (where UBI puts its VID header, after the EC header in the
# first page) and UBI's logical blocks (a block less that first page); the
# UBI image of the kernel's module folder.
FLASH_PAGE = 2048
FLASH_BLOCK = 128 * 1024
FLASH_SUBPAGE = 512
FLASH_LEB = FLASH_BLOCK - FLASH_PAGE
FLASH_MAX_LEBS = 128
FLASH_IMAGE = "/usr/share/box-flash/modules.ubi"
FLASH_CUT = "/usr/libexec/box-tests/flash-cut"
# What the image holds that the packages depend on (opkg must know of it).
# GNU wget and ca-certificates come from the image's feed, made of Debian's
# packages (fetch.userland), which need libgcc-s1 by Debian's name.
IMAGE_PROVIDES = [("libc6", "2.36"), ("libgcc1", "12.2.0"), ("libgcc-s1", "12.2.0"), ("libstdc++6", "12.2.0"),
                  ("python-core", "2.7.18"), ("python-gettext", "2.7.18"), ("busybox", "1.35.0")]
# BusyBox's applets that a package of the feed brings instead.
BUSYBOX_LEFT_OUT = ["wget"]
# What an image's build leaves out of Debian's packages.
DEBIAN_LEFT_OUT = re.compile(r"^usr/share/(doc|man|info|locale|lintian)(/|$)")
CUTPOINT = "/usr/libexec/box-tests/cutpoint"
ROOT_SIZE = "256M"
STICK_SIZE = "8M"
# Python's standard library without what a box image leaves out.
PYTHON_LEFT_OUT = ["test", "idlelib", "lib-tk", "config", "ensurepip", "distutils", "lib2to3", "bsddb/test",
                   "ctypes/test", "email/test", "unittest/test", "sqlite3/test", "json/tests", "pydoc_data"]


def run(*command, **kwargs):
    subprocess.check_call(list(command), **kwargs)


def make_ca(folder, name):
    """A certificate authority of its own, named `name`, in `folder`, and
    the archive's certificate from it (for ARCHIVE_ADDRESS); returns the
    paths of (its root certificate, the archive's certificate, its key)."""
    fresh(folder)
    ca_key, ca, key, request, certificate, extensions = [os.path.join(folder, file_name) for file_name in (
        "ca.key", "ca.crt", "archive.key", "archive.csr", "archive.crt", "archive.ext")]
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n" % ARCHIVE_ADDRESS)
    quiet = {"stdout": open(os.devnull, "w"), "stderr": subprocess.STDOUT}
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "30",
        "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", **quiet)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
        "-subj", "/CN=" + ARCHIVE_ADDRESS, **quiet)
    run("openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out",
        certificate, "-days", "30", "-extfile", extensions, **quiet)
    return ca, certificate, key


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)
    os.makedirs(path)
    return path


class Box(object):
    def __init__(self, arch, build):
        self.arch = arch
        self.cpu = CPUS[arch]
        self.build = build
        self.folder = os.path.join(build, "box", arch)
        self.sysroot = os.path.join(build, "cross", arch, "sysroot")
        self.kernel_tree = os.path.join(self.folder, "debian", "kernel")
        self.device, self.main_module = MODELS[MODEL]
        self.modules = [self.main_module[:-len(".ko")]] + OTHER_MODULES

    @property
    def headers(self):
        return os.path.join(self.kernel_tree, "usr", "src", "linux-headers-" + self.release)

    @property
    def kernel_modules(self):
        return os.path.join(self.kernel_tree, "lib", "modules", self.release)

    @property
    def kernel_version(self):
        """The kernel version in package names: the release's first three parts."""
        return re.match(r"\d+\.\d+\.\d+", self.release).group(0)

    def user_emulation(self, *command):
        qemu = "qemu-%s-static" % self.arch.replace("armhf", "arm")
        return [qemu, "-L", self.sysroot] + list(command)

    # The driver sets.
    def set_modules(self, stamp):
        """The modules of the set of `stamp`, its main module first."""
        return self.modules + ([HELPER_MODULE] if stamp in WITH_HELPER else [])

    def build_drivers(self):
        """One folder of .ko files for each stamp, built in parallel."""
        source = os.path.join(HERE, "driver", "box_driver.c")
        jobs = []
        sets = {}
        for stamp in [PREINSTALLED] + NORMAL + BETA + [STICK]:
            work = fresh(os.path.join(self.folder, "drivers", stamp))
            modules = self.set_modules(stamp)
            for module in modules:
                shutil.copy(source, os.path.join(work, module + ".c"))
            with open(os.path.join(work, "Kbuild"), "w") as f:
                f.write("obj-m := %s\n" % " ".join(module + ".o" for module in modules))
                if HELPER_MODULE in modules:
                    f.write("CFLAGS_%s.o := -DDRIVER_HELPER\nCFLAGS_%s.o := -DDRIVER_NEEDS_HELPER\n" % (
                        HELPER_MODULE, modules[0]))
            command = ["make", "-s", "-C", self.headers, "M=" + work, "ARCH=" + self.cpu["kernel_arch"],
                       "CROSS_COMPILE=" + self.cpu["cross_compile"], 'KCFLAGS=-DDRIVER_STAMP=\\"%s\\"' % stamp,
                       "modules"]
            log = open(os.path.join(work, "build.log"), "w")
            jobs.append((stamp, subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT), log))
            sets[stamp] = [os.path.join(work, module + ".ko") for module in modules]
        for stamp, job, log in jobs:
            log.close()
            if job.wait() != 0:
                raise SystemExit("box: building the driver modules %s failed:\n%s" % (stamp, open(log.name).read()))
        return sets

    def package(self, path, modules, stamp):
        """A driver package as the archive has them: a gzip tar of the
        modules, each dated by the stamp's date."""
        date = stamp_noon(stamp)
        with tarfile.open(path, "w:gz") as archive:
            for module in modules:
                info = archive.gettarinfo(module, os.path.basename(module))
                info.mtime, info.mode, info.uid, info.gid, info.uname, info.gname = date, 0o644, 0, 0, "", ""
                with open(module, "rb") as f:
                    archive.addfile(info, f)

    def make_archive(self, sets):
        archive = fresh(os.path.join(self.folder, "archive"))
        normal = os.path.join(archive, "download", "drivers")
        beta = os.path.join(normal, "beta")
        os.makedirs(beta)
        for folder, stamps in ((normal, NORMAL), (beta, BETA)):
            for stamp in stamps:
                self.package(os.path.join(folder, package_name(self.device, self.kernel_version, stamp)),
                             sets[stamp], stamp)
        # What this box must not list: another model's, another kernel's.
        other = "vuduo2"
        self.package(os.path.join(normal, package_name(other, self.kernel_version, "20160101")),
                     sets[NORMAL[-1]], "20160101")
        self.package(os.path.join(normal, package_name(self.device, "3.14.28", "20160101")),
                     sets[NORMAL[-1]], "20160101")

    def make_stick(self, sets):
        stick = fresh(os.path.join(self.folder, "stick"))
        self.package(os.path.join(stick, package_name(self.device, self.kernel_version, STICK)), sets[STICK], STICK)
        image = os.path.join(self.folder, "stick.img")
        if os.path.exists(image):
            os.remove(image)
        run("mke2fs", "-q", "-t", "ext4", "-L", "usb", "-d", stick, image, STICK_SIZE)

    # The root.
    def module_paths(self, names):
        """Paths (below the kernel's module folder) of `names` and what they
        depend on, in load order."""
        paths = {}
        for base, _, files in os.walk(os.path.join(self.kernel_modules, "kernel")):
            for name in files:
                if name.endswith(".ko"):
                    paths[name[:-len(".ko")].replace("-", "_")] = os.path.join(base, name)
        ordered = []

        def add(name):
            name = name.replace("-", "_")
            if name in [n for n, _ in ordered]:
                return
            if name not in paths:
                raise SystemExit("box: the kernel has no module %s" % name)
            with open(paths[name], "rb") as f:
                found = re.search(b"\0depends=([^\0]*)\0", f.read())
            for dependency in filter(None, found.group(1).split(",")) if found else []:
                add(dependency)
            ordered.append((name, paths[name]))

        for name in names:
            add(name)
        return ordered

    def install_busybox(self, root):
        """The runtime suite's BusyBox (fetch.userland), with a link for each applet."""
        busybox = os.path.join(self.folder, "debian", "busybox-runtime", "bin", "busybox")
        if not os.path.isdir(os.path.join(root, "bin")):
            os.makedirs(os.path.join(root, "bin"))
        shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
        applets = subprocess.check_output(self.user_emulation(busybox, "--list-full")).split()
        for applet in applets:
            if os.path.basename(applet) in BUSYBOX_LEFT_OUT:
                continue
            link = os.path.join(root, applet)
            if os.path.lexists(link):
                continue
            if not os.path.isdir(os.path.dirname(link)):
                os.makedirs(os.path.dirname(link))
            os.symlink(os.path.relpath(os.path.join(root, "bin", "busybox"), os.path.dirname(link)), link)

    def install_runtime(self, root):
        """The C and C++ libraries and Python 2.7 of the sysroot, without
        what only builds need."""
        def ignored(folder, names):
            relative = os.path.relpath(folder, self.sysroot)
            left_out = set()
            for name in names:
                path = os.path.join(relative, name)
                if name.endswith((".a", ".o", ".pyo", ".h")) or path in ("usr/include", "usr/share", "etc") \
                        or path.startswith("usr/lib/python2.7/") and path[len("usr/lib/python2.7/"):] in PYTHON_LEFT_OUT \
                        or name in ("pkgconfig", "cmake", "valgrind", "diet", "gconv", "krb5", "engines-3", "audit"):
                    left_out.add(name)
            return left_out

        for part in ("lib", "usr"):
            shutil.copytree(os.path.join(self.sysroot, part), os.path.join(root, part), symlinks=True,
                            ignore=ignored)

    def install_kernel_modules(self, root, preinstalled):
        target = os.path.join(root, "lib", "modules", self.release)
        for name, path in self.module_paths(ROOT_MODULES):
            relative = os.path.relpath(path, self.kernel_modules)
            if not os.path.isdir(os.path.dirname(os.path.join(target, relative))):
                os.makedirs(os.path.dirname(os.path.join(target, relative)))
            shutil.copy(path, os.path.join(target, relative))
        for name in ("modules.builtin", "modules.order", "modules.builtin.modinfo"):
            shutil.copy(os.path.join(self.kernel_modules, name), target)
        extra = os.path.join(target, "extra")
        os.makedirs(extra)
        date = stamp_noon(PREINSTALLED)
        for module in preinstalled:
            shutil.copy(module, extra)
            os.utime(os.path.join(extra, os.path.basename(module)), (date, date))
        run(*self.user_emulation(os.path.join(root, "bin", "busybox"), "depmod", "-b", root, self.release))

    def install_gui(self, root):
        gui = os.path.join(root, GUI_DIR.lstrip("/"))
        shutil.copytree(os.path.join(ROOT, "standin_host"), gui, ignore=shutil.ignore_patterns("*.pyc", "*.pyo"))
        for name in ("screen_view.py", "text_cells.py", "host_activity.py", "demo_texts.py"):
            shutil.copy(os.path.join(ROOT, "terminal_host", name), gui)
        shutil.copy(os.path.join(HERE, "guest", "box_gui.py"), gui)
        shutil.copy(os.path.join(HERE, "guest", "gui-service"), os.path.join(root, "usr", "bin"))

    def install_etc(self, root):
        etc = os.path.join(root, "etc")
        os.makedirs(os.path.join(etc, "init.d"))
        os.makedirs(os.path.join(etc, "rcS.d"))
        shutil.copy(os.path.join(HERE, "guest", "inittab"), etc)
        for script in ("rcS", "rcK", "box-drivers", "box-flash"):
            shutil.copy(os.path.join(HERE, "guest", script), os.path.join(etc, "init.d"))
        files = {"passwd": "root::0:0:root:/root:/bin/sh\n", "group": "root:x:0:\n", "hostname": "box\n",
                 "model": MODEL + "\n", "box-drivers": "\n".join(self.modules) + "\n",
                 "profile": "export PATH=/bin:/sbin:/usr/bin:/usr/sbin\n"}
        for name, text in files.items():
            with open(os.path.join(etc, name), "w") as f:
                f.write(text)
        for folder in ("proc", "sys", "dev", "tmp", "root", "media/usb", "var/lock", "run"):
            if not os.path.isdir(os.path.join(root, folder)):
                os.makedirs(os.path.join(root, folder))

    def install_packages(self, root):
        """The plug-in's packages, installed offline by the real opkg as an
        image builder does. The box runs opkg 0.2.4 (0.9.0 needs libarchive,
        which the box's runtime lacks), so the image is made with 0.2.4 too:
        0.9.0 writes file lists that 0.2.4 cannot read. Its state folder is
        /usr/lib/opkg."""
        state = os.path.join(root, "usr", "lib", "opkg")
        os.makedirs(os.path.join(state, "info"))
        with open(os.path.join(state, "status"), "w") as f:
            for name, version in IMAGE_PROVIDES:
                # Their files are the image's own, not opkg's to remove.
                open(os.path.join(state, "info", name + ".list"), "w").close()
                f.write("Package: %s\nVersion: %s\nStatus: install user installed\nArchitecture: %s\n\n" % (
                    name, version, self.cpu["feed_arch"]))
        os.makedirs(os.path.join(root, "etc", "opkg"))
        conf = os.path.join(root, "etc", "opkg", "opkg.conf")
        with open(conf, "w") as f:
            f.write("dest root /\n")
            for priority, arch in enumerate(self.cpu["feed_arches"]):
                f.write("arch %s %d\n" % (arch, 1 + 5 * priority))
        packages = sorted(path for path in glob.glob(os.path.join(self.folder, "packages", "*.ipk"))
                          if "-dbg_" not in path)
        if len(packages) != 2:
            raise SystemExit("box: expected the panel and the module package in %s, found %s" % (
                os.path.join(self.folder, "packages"), packages))
        # The image's build also knows the feed of Debian's packages, which
        # the packages' Depends pull in (GNU wget, ca-certificates); the box does not.
        build_conf = os.path.join(self.folder, "opkg-image.conf")
        with open(conf) as f, open(build_conf, "w") as out:
            out.write(f.read() + "src debian file://%s\n" % self.debian_feed())
        opkg = os.path.join(self.build, "opkg", "0.2.4", "opkg")
        run(opkg, "-o", root, "-f", build_conf, "update", stdout=open(os.devnull, "w"))
        run(opkg, "-o", root, "-f", build_conf, "--force-postinstall", "install", *packages)
        shutil.rmtree(os.path.join(state, "lists"))
        run("bash", os.path.join(HERE, "guest_opkg.sh"), self.cpu["cross_compile"],
            os.path.join(self.folder, "opkg-0.2.4"))
        shutil.copy(os.path.join(self.folder, "opkg-0.2.4"), os.path.join(root, "usr", "bin", "opkg"))

    def debian_feed(self):
        """The feed of Debian's packages that the image's build uses:
        each of fetch.userland's as an ipk of the box's architecture, without
        the documentation, with Debian's dependencies (none for
        ca-certificates: those serve its maintainer scripts, which are not
        run; the image's build makes the trust store itself)."""
        feed = fresh(os.path.join(self.folder, "debian-feed"))
        for name, deb in sorted(self.userland.items()):
            control = subprocess.check_output(["dpkg-deb", "-f", deb])
            fields = dict(re.findall(r"^(\S+): (.*)$", control, re.M))
            depends = [] if name == "ca-certificates" else filter(None, [
                fields.get("Pre-Depends"), fields.get("Depends")])
            architecture = "all" if fields["Architecture"] == "all" else self.cpu["feed_arch"]
            data = tarfile.open(fileobj=io.BytesIO(subprocess.check_output(["dpkg-deb", "--fsys-tarfile", deb])))
            members = []
            for info in data.getmembers():
                path = os.path.normpath(info.name)
                if path == "." or DEBIAN_LEFT_OUT.match(path):
                    continue
                if info.isdir():
                    members.append(ipk.Member(path, info.mode))
                elif info.issym():
                    members.append(ipk.Member(path, info.mode, link=info.linkname))
                else:
                    members.append(ipk.Member(path, info.mode, data.extractfile(info).read()))
            package = ipk.ipk([("Package", name), ("Version", fields["Version"]), ("Architecture", architecture),
                               ("Maintainer", fields["Maintainer"]), ("Depends", ", ".join(depends).replace(":any", "")),
                               ("Section", fields.get("Section", "misc")), ("Description", fields["Description"])],
                              {}, members, stamp_noon(PREINSTALLED))
            with open(os.path.join(feed, "%s_%s_%s.ipk" % (name, fields["Version"].split(":")[-1], architecture)),
                      "wb") as f:
                f.write(package)
        make_packages.write_index(feed)
        return feed

    def install_trust_roots(self, root):
        """The box's test CA among the trust roots, as an image maintainer
        adds one: its certificate in the local folder, then Debian's
        update-ca-certificates on the image's root (every certificate of the
        package trusted, as its set-up would have it), its links made the
        box's own."""
        local = os.path.join(root, "usr", "local", "share", "ca-certificates")
        os.makedirs(local)
        shutil.copy(self.tls[0], os.path.join(local, "box-test-ca.crt"))
        certificates = os.path.join(root, "usr", "share", "ca-certificates")
        with open(os.path.join(root, "etc", "ca-certificates.conf"), "w") as f:
            for base, _, files in sorted(os.walk(certificates)):
                f.write("".join(os.path.relpath(os.path.join(base, name), certificates) + "\n"
                                for name in sorted(files) if name.endswith(".crt")))
        etc_certs = os.path.join(root, "etc", "ssl", "certs")
        run("sh", os.path.join(root, "usr", "sbin", "update-ca-certificates"), "--fresh",
            "--certsconf", os.path.join(root, "etc", "ca-certificates.conf"), "--certsdir", certificates,
            "--localcertsdir", local, "--etccertsdir", etc_certs,
            "--hooksdir", os.path.join(root, "etc", "ca-certificates", "update.d"), stdout=open(os.devnull, "w"))
        for name in os.listdir(etc_certs):
            link = os.path.join(etc_certs, name)
            if os.path.islink(link) and os.readlink(link).startswith(root + "/"):
                target = os.readlink(link)[len(root):]
                os.remove(link)
                os.symlink(target, link)

    def install_flash_image(self, root):
        """The UBI image of the kernel's module folder as the image holds it
        (UBIFS in one volume that grows to the chip), which the box writes
        onto its blank chip at each start."""
        work = fresh(os.path.join(self.folder, "flash"))
        filesystem = os.path.join(work, "modules.ubifs")
        run("mkfs.ubifs", "--squash-uids", "-r", os.path.join(root, "lib", "modules"), "-m", str(FLASH_PAGE),
            "-e", str(FLASH_LEB), "-c", str(FLASH_MAX_LEBS), "-o", filesystem)
        config = os.path.join(work, "ubinize.cfg")
        with open(config, "w") as f:
            f.write("[modules]\nmode=ubi\nimage=%s\nvol_id=0\nvol_type=dynamic\nvol_name=modules\n"
                    "vol_flags=autoresize\n" % filesystem)
        image = os.path.join(root, FLASH_IMAGE.lstrip("/"))
        os.makedirs(os.path.dirname(image))
        run("ubinize", "-o", image, "-m", str(FLASH_PAGE), "-p", str(FLASH_BLOCK), "-s", str(FLASH_SUBPAGE), config,
            stdout=open(os.devnull, "w"))

    def install_cutpoint(self, root):
        """The power-cut tests' stop (box/guest/cutpoint.c); no box has it,
        only the tests start it."""
        folder = os.path.join(root, CUTPOINT.lstrip("/").rsplit("/", 1)[0])
        os.makedirs(folder)
        # A 64-bit off_t for reading another process's memory above 2 GiB (cutpoint.c checks it).
        run(self.cpu["cross_compile"] + "gcc", "-O2", "-static", "-D_FILE_OFFSET_BITS=64", "-Wall", "-Wextra",
            "-Werror", "-o", os.path.join(root, CUTPOINT.lstrip("/")), os.path.join(HERE, "guest", "cutpoint.c"))
        shutil.copy(os.path.join(HERE, "guest", "flash-cut"), os.path.join(root, FLASH_CUT.lstrip("/")))

    def make_root(self, sets):
        root = fresh(os.path.join(self.folder, "root"))
        self.install_runtime(root)
        self.install_busybox(root)
        self.install_etc(root)
        self.install_kernel_modules(root, sets[PREINSTALLED])
        self.install_flash_image(root)
        self.install_gui(root)
        self.install_packages(root)
        self.install_trust_roots(root)
        self.install_cutpoint(root)
        image = os.path.join(self.folder, "disk.img")
        if os.path.exists(image):
            os.remove(image)
        run("mke2fs", "-q", "-t", "ext4", "-L", "root", "-d", root, image, ROOT_SIZE)

    def make_initrd(self):
        """Stage 1 as a newc cpio: BusyBox, its init, the modules for the root's disk."""
        entries = [("dev", stat.S_IFDIR | 0o755, b"", 0), ("dev/console", stat.S_IFCHR | 0o600, b"", (5, 1)),
                   ("bin", stat.S_IFDIR | 0o755, b"", 0), ("lib", stat.S_IFDIR | 0o755, b"", 0),
                   ("lib/modules", stat.S_IFDIR | 0o755, b"", 0), ("proc", stat.S_IFDIR | 0o755, b"", 0)]

        def add_file(name, path, mode):
            with open(path, "rb") as f:
                entries.append((name, stat.S_IFREG | mode, f.read(), 0))

        add_file("init", os.path.join(HERE, "guest", "init"), 0o755)
        add_file("bin/busybox", os.path.join(self.folder, "debian", "busybox", "bin", "busybox"), 0o755)
        order = []
        for name, path in self.module_paths(STAGE1_MODULES):
            add_file("lib/modules/" + name + ".ko", path, 0o644)
            order.append(name + ".ko")
        entries.append(("modules", stat.S_IFREG | 0o644, ("\n".join(order) + "\n").encode(), 0))
        data = io.BytesIO()
        for number, (name, mode, content, device) in enumerate(entries + [("TRAILER!!!", 0, b"", 0)]):
            major, minor = device if device else (0, 0)
            header = "070701" + "".join("%08x" % value for value in (
                number + 1, mode, 0, 0, 1, 0, len(content), 0, 0, major, minor, len(name) + 1, 0))
            data.write(header.encode() + name.encode() + b"\0")
            data.write(b"\0" * (-data.tell() % 4))
            data.write(content)
            data.write(b"\0" * (-data.tell() % 4))
        with gzip.GzipFile(os.path.join(self.folder, "initrd.cpio.gz"), "wb", mtime=0) as f:
            f.write(data.getvalue())

    def describe(self):
        kernel = os.path.join(self.kernel_tree, "boot", "vmlinuz-" + self.release)
        facts = {"arch": self.arch, "release": self.release, "kernel": kernel, "model": MODEL,
                 "device": self.device, "kernel_version": self.kernel_version, "modules": self.modules,
                 "main_module": self.main_module, "preinstalled": PREINSTALLED, "normal": NORMAL, "beta": BETA,
                 "set_modules": dict((stamp, self.set_modules(stamp)) for stamp in [PREINSTALLED] + NORMAL + BETA +
                                     [STICK]),
                 "stick": STICK, "cutpoint": CUTPOINT, "flash_cut": FLASH_CUT, "tls": self.tls[1:], "packages": [os.path.basename(p) for p in
                                              glob.glob(os.path.join(self.folder, "packages", "*.ipk"))]}
        with open(os.path.join(self.folder, "box.json"), "w") as f:
            json.dump(facts, f, indent=1, sort_keys=True)

    def make(self):
        started = time.time()
        self.release = fetch.fetch(self.arch, self.build)
        self.userland, busybox = fetch.userland(self.arch, self.build)
        fetch.unpack([busybox], os.path.join(self.folder, "debian", "busybox-runtime"))
        self.tls = make_ca(os.path.join(self.folder, "tls"), "Box test CA")
        sets = self.build_drivers()
        self.make_archive(sets)
        self.make_stick(sets)
        self.make_root(sets)
        self.make_initrd()
        self.describe()
        print("box: %s box with kernel %s built in %.1f s (%s)" % (self.arch, self.release, time.time() - started,
                                                                   self.folder))


def main(argv):
    try:
        Box(argv[0], os.path.abspath(argv[1])).make()
    except fetch.FetchError as error:
        sys.stderr.write("box: cannot fetch Debian's packages for the %s box: %s\n" % (argv[0], error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
