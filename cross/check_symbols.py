#!/usr/bin/python2.7
"""The built module asks the box's libraries for nothing newer than the
oldest boxes have: glibc, libstdc++ (GCC 6) and no UCS2/UCS4 Unicode API,
which would tie it to one build of the interpreter.

    check_symbols.py [--objdump OBJDUMP] [--glibc 2.17] [--glibcxx 3.4.22]
                     [--cxxabi 1.3.10] MODULE...

Exits non-zero, naming each symbol and the version it needs, when a limit is
crossed; prints the highest version of each kind found otherwise."""
import argparse
import re
import subprocess
import sys

from check_report import report

# objdump -T: "00000000      DF *UND*  00000000 (GLIBC_2.4)  memcpy", the
# version column being "Base" or missing for unversioned references.
VERSION_TAG = re.compile(r"^\(?([A-Z_]*[A-Z])_([0-9][0-9.]*)\)?$")
# objdump -p, "Version References": "    0x0d696914 0x00 04 GLIBC_2.4"
VERSION_NEED = re.compile(r"^\s+0x[0-9a-f]+ 0x[0-9a-f]+ [0-9a-f]+ ([A-Z_]+[A-Z])_([0-9][0-9.]*)$")
UNICODE_ABI = re.compile(r"^PyUnicodeUCS[24]_")


def version(text):
    return tuple(int(part) for part in text.split(".") if part)


def show(parts):
    return ".".join(str(part) for part in parts)


def objdump(tool, flag, path):
    try:
        return subprocess.check_output([tool, flag, path]).decode("utf-8", "replace")
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("check_symbols: %s %s %s failed: %s" % (tool, flag, path, error))


def version_references(tool, path):
    """(kind, number) of each version the module asks the loader for: ("GLIBCXX", "3.4.21")."""
    return [match.groups() for match in map(VERSION_NEED.match, objdump(tool, "-p", path).splitlines()) if match]


def check(path, tool, limits):
    """Problems of one module, and the highest version of each kind it needs."""
    problems = []
    highest = {}
    undefined = 0
    for line in objdump(tool, "-T", path).splitlines():
        fields = line.split()
        if "*UND*" not in fields:
            continue
        undefined += 1
        rest = fields[fields.index("*UND*") + 2:]
        name = rest[-1]
        tag = VERSION_TAG.match(rest[0]) if len(rest) > 1 else None
        kind, number = tag.groups() if tag else (None, None)
        if UNICODE_ABI.match(name):
            problems.append("%s: %s ties the module to one Unicode build of Python (UCS2/UCS4); "
                            "the box may run the other" % (path, name))
        if kind is None:
            continue
        needed = version(number)
        if needed > highest.get(kind, ()):
            highest[kind] = needed
        if kind in limits and needed > limits[kind]:
            problems.append("%s: %s needs %s_%s, newer than the %s_%s of the oldest boxes" %
                            (path, name, kind, number, kind, show(limits[kind])))
    if undefined == 0:
        sys.exit("check_symbols: no undefined dynamic symbols read from %s (wrong objdump?)" % path)
    # The version references are what the dynamic loader checks: a need
    # without a symbol (a weak or versioned-only reference) counts too.
    for kind, number in version_references(tool, path):
        needed = version(number)
        if needed > highest.get(kind, ()):
            highest[kind] = needed
        if kind in limits and needed > limits[kind] and not any("%s_%s," % (kind, number) in p for p in problems):
            problems.append("%s: needs %s_%s (version reference), newer than the %s_%s of the oldest boxes" %
                            (path, kind, number, kind, show(limits[kind])))
    return problems, highest


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--glibc", default="2.17")
    parser.add_argument("--glibcxx", default="3.4.22")
    parser.add_argument("--cxxabi", default="1.3.10")
    parser.add_argument("modules", nargs="+")
    options = parser.parse_args(argv)
    limits = {"GLIBC": version(options.glibc), "GLIBCXX": version(options.glibcxx),
              "CXXABI": version(options.cxxabi)}

    def summary(path):
        problems, highest = check(path, options.objdump, limits)
        return "highest needed %s" % (", ".join("%s_%s" % (kind, show(highest[kind]))
                                                for kind in sorted(highest)) or "none"), problems
    return report(options.modules, summary)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
