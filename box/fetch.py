"""Debian's packages for an emulated box, fetched with an apt of its own
(its own architecture list, lists, cache and sources from the machine's
mirror; the machine's dpkg never learns the foreign architecture) and
unpacked under build/box/ARCH/debian: the kernel and its modules, its
headers with the build tools of exactly its version, BusyBox (for stage 1).
And from the suite of the box's runtime (userland): the image's feed and its
BusyBox. box/image.py fetches them. A second run with the same package
versions unpacks nothing again."""
import json
import os
import re
import shutil
import subprocess

from cpus import CPUS

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
APT_MIRROR = os.path.join(ROOT, "tools", "apt_mirror.sh")
SUITE = "bookworm"
# The packages of wget's closure that the image's runtime (the cross
# sysroot) already holds.
RUNTIME_HOLDS = re.compile(r"^(libc6|libgcc-s1|gcc-\d+-base|libcrypt1)$")


class FetchError(Exception):
    pass


def mirror(codename):
    found = subprocess.check_output(["bash", "-c", '. "$0"; current_mirror "$1"', APT_MIRROR, codename]).strip()
    if not found:
        raise FetchError("no Debian mirror for %s in the machine's apt sources" % codename)
    return found


def private_apt(folder, arch, suite=None):
    """An apt configuration of its own for `arch` (and amd64, for the
    kernel's build tools that run here); returns its environment. Its
    sources: bookworm with its security updates, or `suite` alone from the
    same mirror, as the cross sysroot takes it."""
    if suite is None:
        sources = "".join("deb [signed-by=%s] %s %s main\n" % (KEYRING, mirror(each), each)
                          for each in (SUITE, SUITE + "-security"))
    else:
        sources = "deb [signed-by=%s] %s %s main\n" % (KEYRING, mirror(SUITE), suite)
    process = subprocess.Popen(["bash", "-c", '. "$0"; private_apt "$@"', APT_MIRROR, folder, arch, arch, "amd64"],
                               stdin=subprocess.PIPE)
    process.communicate(sources)
    if process.returncode != 0:
        raise FetchError("cannot write an apt configuration into %s" % folder)
    return dict(os.environ, APT_CONFIG=os.path.join(folder, "apt.conf"))


def apt(env, *args, **kwargs):
    tool = "apt-cache" if args[0] == "show" else "apt-get"
    try:
        return subprocess.check_output((tool,) + args, env=env, **kwargs)
    except subprocess.CalledProcessError as error:
        raise FetchError("%s failed (status %d): is the mirror reachable?" % (" ".join(error.cmd), error.returncode))


def field(record, name):
    found = re.search(r"^%s: (.*)$" % name, record, re.M)
    if not found:
        raise FetchError("no %s in the package record:\n%s" % (name, record))
    return found.group(1).strip()


def packages_of(env, cpu):
    """(kernel release, [package=version]) of the newest kernel of the flavour."""
    meta = apt(env, "show", "--no-all-versions", "linux-image-" + cpu["kernel_flavour"])
    image = [dep.strip().split(" ")[0] for dep in field(meta, "Depends").split(",")
             if dep.strip().startswith("linux-image-6")][0]
    release = image[len("linux-image-"):]
    version = field(apt(env, "show", "--no-all-versions", image), "Version")
    abi = release[:-len("-" + cpu["kernel_flavour"])]
    kbuild = "linux-kbuild-" + ".".join(release.split(".")[:2])
    wanted = [image + "=" + version, "linux-headers-%s=%s" % (release, version),
              "linux-headers-%s-common=%s" % (abi, version), "%s:amd64=%s" % (kbuild, version)]
    busybox = field(apt(env, "show", "--no-all-versions", "busybox-static"), "Version")
    return release, wanted + ["busybox-static=" + busybox]


def pinned_closure(env, names):
    """(name, version) of `names` and all they depend on, as apt would
    install them into an empty root."""
    simulated = apt(env, "install", "-s", *names)
    return re.findall(r"^Inst (\S+) \((\S+) ", simulated, re.M)


def downloaded(env, archives, pinned):
    """The package file of each (name, version), downloaded unless there."""
    files = {}
    for name, version in pinned:
        prefix = "%s_%s_" % (name, version.replace(":", "%3a"))
        found = [deb for deb in os.listdir(archives) if deb.startswith(prefix)]
        if not found:
            apt(env, "download", "-qq", "%s=%s" % (name, version), cwd=archives)
            found = [deb for deb in os.listdir(archives) if deb.startswith(prefix)]
        if len(found) != 1:
            raise FetchError("downloaded no single package file for %s=%s: %s" % (name, version, found))
        files[name] = os.path.join(archives, found[0])
    return files


def userland(arch, build):
    """From the suite of the box's runtime: ({name: .deb} of the image's
    feed: GNU wget with the libraries it needs that the runtime lacks, and
    ca-certificates, whose own dependencies serve only its maintainer
    scripts, which an image's build does not run on the box), and the .deb
    of the image's BusyBox: Debian's dynamic flavour, whose shell runs what
    PATH finds, as an image's does (the static flavour's runs its own
    applets first, its wget before GNU wget)."""
    cpu = CPUS[arch]
    if cpu["runtime_suite"] == SUITE:
        # The kernel's apt has it already, with its security updates.
        folder = os.path.join(build, "box", arch, "apt")
        env = dict(os.environ, APT_CONFIG=os.path.join(folder, "apt.conf"))
    else:
        folder = os.path.join(build, "box", arch, "apt-" + cpu["runtime_suite"])
        env = private_apt(folder, cpu["deb_arch"], cpu["runtime_suite"])
        apt(env, "update", "-qq")
    pinned = [(name, version) for name, version in pinned_closure(env, ["wget"]) if not RUNTIME_HOLDS.match(name)]
    alone = [(name, version) for name, version in pinned_closure(env, ["ca-certificates", "busybox"])
             if name in ("ca-certificates", "busybox")]
    debs = downloaded(env, os.path.join(folder, "cache", "archives"), pinned + alone)
    return debs, debs.pop("busybox")


def unpack(debs, target):
    if os.path.isdir(target):
        shutil.rmtree(target)
    os.makedirs(target)
    for deb in debs:
        subprocess.check_call(["dpkg-deb", "-x", deb, target])


def fix_headers(tree, release):
    """The headers' Makefile and build links name /usr/src and /usr/lib
    absolutely: point them into the unpacked tree."""
    headers = os.path.join(tree, "usr", "src", "linux-headers-" + release)
    makefile = os.path.join(headers, "Makefile")
    with open(makefile) as f:
        text = f.read()
    with open(makefile, "w") as f:
        f.write(re.sub(r"/usr/src/", tree + "/usr/src/", text))
    for base, folders, files in os.walk(os.path.join(tree, "usr")):
        for name in folders + files:
            path = os.path.join(base, name)
            if os.path.islink(path) and os.readlink(path).startswith("/usr/"):
                target = tree + os.readlink(path)
                os.remove(path)
                os.symlink(target, path)


def fetch(arch, build):
    cpu = CPUS[arch]
    folder = os.path.join(build, "box", arch)
    env = private_apt(os.path.join(folder, "apt"), cpu["deb_arch"])
    apt(env, "update", "-qq")
    release, wanted = packages_of(env, cpu)
    archives = os.path.join(folder, "apt", "cache", "archives")
    stamp_path = os.path.join(folder, "debian.json")
    stamp = {"release": release, "packages": wanted}
    if os.path.exists(stamp_path) and json.load(open(stamp_path)) == stamp:
        return release
    apt(env, "download", "-qq", *wanted, cwd=archives)
    debs = {}
    for pinned in wanted:
        name, version = pinned.split("=")
        name = name.split(":")[0]
        matches = [deb for deb in os.listdir(archives)
                   if deb.startswith(name + "_" + version.replace(":", "%3a") + "_")]
        if len(matches) != 1:
            raise FetchError("downloaded no single package file for %s: %s" % (pinned, matches))
        debs[name] = os.path.join(archives, matches[0])
    tree = os.path.join(folder, "debian")
    unpack([deb for name, deb in sorted(debs.items()) if name != "busybox-static"], os.path.join(tree, "kernel"))
    fix_headers(os.path.join(tree, "kernel"), release)
    unpack([debs["busybox-static"]], os.path.join(tree, "busybox"))
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)
    return release

