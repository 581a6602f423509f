"""Two builds of one commit give the same packages, byte for byte: builds
the package target once more in a fresh tree with the same settings and
compares each package with this tree's. The second build runs under umask
077: its packages and their index must still be readable by everyone (a
feed's web server may run as another user).

    check_reproducible.py SOURCE SETTINGS BUILD TREE TARGET MANIFEST

BUILD is this tree, MANIFEST the package target's manifest in it."""
import json
import multiprocessing
import os
import shutil
import stat
import subprocess
import sys


def run(command):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.communicate()[0]
    if process.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(command), output))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(source, settings, build, tree, target, manifest):
    if os.path.isdir(tree):
        shutil.rmtree(tree)
    os.umask(0o077)
    run(["cmake", "-S", source, "-B", tree, "-C", settings])
    run(["cmake", "--build", tree, "--target", target, "-j%d" % multiprocessing.cpu_count()])
    first = json.loads(read(manifest))["packages"]
    rebuilt = json.loads(read(os.path.join(tree, os.path.relpath(manifest, build))))
    second = rebuilt["packages"]
    passed = []
    for role in sorted(first):
        one, other = first[role]["file"], second[role]["file"]
        same = os.path.basename(one) == os.path.basename(other) and read(one) == read(other)
        print "%s %s (%d bytes)%s" % ("same" if same else "DIFFERENT", os.path.basename(one), len(read(one)),
                                       "" if same else " and " + other)
        passed.append(same)
    for path in [second[role]["file"] for role in sorted(second)] + [rebuilt["index"], rebuilt["index"] + ".gz"]:
        mode = stat.S_IMODE(os.stat(path).st_mode)
        print "mode %o %s" % (mode, os.path.basename(path))
        passed.append(mode == 0o644)
    print "%d passed, %d failed" % (passed.count(True), passed.count(False))
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
