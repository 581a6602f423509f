"""What the demo's sandbox holds at the box's fixed paths, and its archive:
a kernel, an installed driver with an old date, a USB stick with packages
to take and to refuse, an archive folder tree with normal and beta
packages, and the plug-in's opkg packages installed into the box's root."""
import errno
import glob
import io
import os
import shutil
import subprocess
import tarfile
import time

RELEASE = "3.14.28-1.8"
KERNEL = "3.14.28"
EXTRA = "/lib/modules/%s/extra/" % RELEASE
OLD_DRIVER_DATE = (2014, 6, 1)
# In a box folder once its fixed paths are made: the model they are for.
MADE_FOR = "made-for"

# Box model -> (device name in package names, its main DVB module).
MODELS = {
    "duo": ("bm750", "dvb-bcm7335.ko"), "solo": ("vusolo", "dvb-bcm7325.ko"), "uno": ("vuuno", "dvb-bcm7413.ko"),
    "ultimo": ("vuultimo", "dvb-bcm7413.ko"), "solo2": ("vusolo2", "dvb-bcm7356.ko"),
    "duo2": ("vuduo2", "dvb-bcm7424.ko"), "solose": ("vusolose", "dvb-bcm7241.ko"), "zero": ("vuzero", "dvb-bcm7362.ko"),
}
NORMAL_STAMPS = ["20140206", "20150110", "20150110_2"]
BETA_STAMPS = ["20151224b1"]
STICK_STAMP = "20150305"
UNSAFE_STAMP = "20150306"
FIRMWARE_SIZE = 256 * 1024


def noon(year, month, day):
    return time.mktime((year, month, day, 12, 0, 0, 0, 0, -1))


def stamp_noon(stamp):
    """Noon of the day a package stamp (YYYYMMDD...) names."""
    return noon(int(stamp[0:4]), int(stamp[4:6]), int(stamp[6:8]))


PREFIX = "vuplus-dvb-modules-"
ENDING = ".tar.gz"


def package_name(device, kernel, stamp, ending=ENDING):
    return "%s%s-%s-%s%s" % (PREFIX, device, kernel, stamp, ending)


def why_refused(name, model):
    """Why the browser refuses a file of this name on this box, told from
    the rules of the box's package names."""
    device = MODELS[model][0]
    if not name.endswith(ENDING):
        return "the name does not end in %s" % ENDING
    if not name.startswith(PREFIX + device):
        return "the name is not that of a package for this box (%s%s...)" % (PREFIX, device)
    if KERNEL not in name:
        return "the name does not carry the box's kernel version %s" % KERNEL
    return "the name does not have the shape %s%s-%s-<date>%s" % (PREFIX, device, KERNEL, ENDING)


def make_package(path, module_file, stamp, unsafe=False):
    """A gzip tar of kernel modules dated by the stamp's date, with a
    firmware blob that does not compress, so that a slow download shows;
    an unsafe one has a member that would land outside the driver folder."""
    date = stamp_noon(stamp)
    data = io.BytesIO()
    archive = tarfile.open(fileobj=data, mode="w:gz")
    names = (module_file, "dvb_frontend_demo.ko") + (("../../../etc/demo_outside.ko",) if unsafe else ())
    members = [(name, "demo kernel module %s built %s\n" % (name, stamp)) for name in names]
    for name, content in members + [("dvb_demo_firmware.bin", os.urandom(FIRMWARE_SIZE))]:
        info = tarfile.TarInfo(name)
        info.size, info.mtime, info.mode = len(content), date, 0o644
        archive.addfile(info, io.BytesIO(content))
    archive.close()
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    with open(path, "wb") as f:
        f.write(data.getvalue())


def prepare_box(model):
    device, module_file = MODELS[model]
    with open("/proc/version", "w") as f:
        f.write("Linux version %s (demo@box) (gcc version 4.8.4) #1 SMP Tue Jan 6 2015\n" % RELEASE)
    if not os.path.isdir(EXTRA):
        os.makedirs(EXTRA)
    with open(os.path.join(EXTRA, module_file), "w") as f:
        f.write("the installed demo driver\n")
    os.utime(os.path.join(EXTRA, module_file), (noon(*OLD_DRIVER_DATE),) * 2)
    stick = "/media/usb"
    os.makedirs(os.path.join(stick, "old"))
    make_package(os.path.join(stick, package_name(device, KERNEL, STICK_STAMP)), module_file, STICK_STAMP)
    # Named as a package for this box, but the plug-in refuses to install it.
    make_package(os.path.join(stick, package_name(device, KERNEL, UNSAFE_STAMP)), module_file, UNSAFE_STAMP, unsafe=True)
    for refused in (package_name(device, KERNEL, STICK_STAMP, ".tgz"), package_name(device, "3.9.6", STICK_STAMP),
                    package_name("vuduo2" if device != "vuduo2" else "vusolo2", KERNEL, STICK_STAMP)):
        make_package(os.path.join(stick, refused), module_file, STICK_STAMP)
    with open(os.path.join(stick, "notes.txt"), "w") as f:
        f.write("not a driver\n")


def made_for(box):
    """The model whose fixed paths the box folder `box` holds, or None
    while it has none (a new box)."""
    try:
        with open(os.path.join(box, MADE_FOR)) as f:
            return f.read().strip()
    except IOError as error:
        if error.errno != errno.ENOENT:
            raise
        return None


def mark_made(box, model):
    with open(os.path.join(box, MADE_FOR), "w") as f:
        f.write(model + "\n")


def holdings(folder):
    """What `folder` holds, for the log: each entry with its date as the
    plug-in writes it (folders end in /)."""
    try:
        names = sorted(os.listdir(folder))
    except OSError as error:
        return "nothing that can be read (%s)" % error.strerror
    entries = []
    for name in names:
        path = os.path.join(folder, name)
        day = time.localtime(os.lstat(path).st_mtime)
        entries.append("%s%s (%d.%d.%d)" % (name, "/" if os.path.isdir(path) else "", day.tm_mday, day.tm_mon,
                                            day.tm_year))
    return ", ".join(entries) or "nothing"


def prepare_archive(root, model):
    device, module_file = MODELS[model]
    normal, beta = os.path.join(root, "download", "drivers"), os.path.join(root, "download", "drivers", "beta")
    for stamp in NORMAL_STAMPS:
        make_package(os.path.join(normal, package_name(device, KERNEL, stamp)), module_file, stamp)
    for stamp in BETA_STAMPS:
        make_package(os.path.join(beta, package_name(device, KERNEL, stamp)), module_file, stamp)
    # Packages this box must not list.
    other = "vuduo2" if device != "vuduo2" else "vusolo2"
    make_package(os.path.join(normal, package_name(other, KERNEL, "20160101")), module_file, "20160101")
    make_package(os.path.join(normal, package_name(device, "3.13.5", "20160101")), module_file, "20160101")


def install_packages(folder, root):
    """Installs every opkg package in `folder` into the box's `root` as opkg
    does: each one's data unpacked there. Returns the packages' names and
    versions, as their file names tell them."""
    if os.path.isdir(root):
        shutil.rmtree(root)
    os.makedirs(root)
    packages = sorted(glob.glob(os.path.join(folder, "*.ipk")))
    if not packages:
        raise ValueError("no packages (*.ipk) in %s" % folder)
    for path in packages:
        data = subprocess.check_output(["ar", "p", path, "data.tar.gz"])
        tar = subprocess.Popen(["tar", "-xzf", "-", "-C", root], stdin=subprocess.PIPE)
        tar.communicate(data)
        if tar.returncode != 0:
            raise ValueError("tar could not unpack %s" % path)
    return ["%s %s" % tuple(os.path.basename(path).split("_")[:2]) for path in packages]


def plugin_folder(root):
    """The host's plug-in folder in the box's `root`: where the packages put
    SystemPlugins/OrvanePanel."""
    for base, folders, _ in os.walk(root):
        if "OrvanePanel" in folders and os.path.basename(base) == "SystemPlugins":
            return os.path.dirname(base)
    raise ValueError("the packages installed no SystemPlugins/OrvanePanel into %s" % root)
