#!/usr/bin/python2.7
"""The mipsel module runs on plain MIPS32 cores (release 1): it may hold no
instruction that release 2 added, as the older boxes' cores would stop on it
with SIGILL.

    check_mips32.py [--objdump OBJDUMP] FILE...

Exits non-zero naming each such instruction with its address and the
function it is in; prints how many instructions it read otherwise.

Release 2 only, and not emulated by the kernel on release 1: the bit-field,
byte-swap, rotate and sign-extension instructions (ext, ins, wsbh, rotr,
rotrv, seb, seh), synci, the interrupt and shadow-register instructions, the
hazard-barrier jumps (jr.hb, jalr.hb), the high-half FPU moves (mfhc1,
mthc1), the indexed FPU loads and stores, the fused multiply-adds, recip and
rsqrt, the 64-bit integer FPU conversions, paired single, and the
lightweight sync types. Allowed: rdhwr, which release 1 kernels emulate (the
C library reads the thread pointer with it), and ehb, pause and ssnop,
which release 1 runs as no-ops."""
import argparse
import re
import subprocess
import sys

from check_report import report

RELEASE_2_ONLY = re.compile(
    r"^(ext|ins|wsbh|rotr|rotrv|ror|rorv|seb|seh|synci|di|ei|rdpgpr|wrpgpr|jr\.hb|jalr\.hb"
    r"|mfhc1|mthc1|mfhc2|mthc2|lwxc1|ldxc1|luxc1|swxc1|sdxc1|suxc1|prefx"
    r"|(madd|msub|nmadd|nmsub)\.(s|d|ps)|(recip|rsqrt)\.(s|d)"
    r"|(cvt|trunc|round|ceil|floor)\.l\.(s|d)|cvt\.(s|d)\.l|cvt\.s\.p[lu]|cvt\.ps\.s|[a-z.]+\.ps|sync_[a-z]+)$")
# objdump -d (which writes rotr as ror): "00009200 <dm::ui::row(...)>:" opens a function,
# "    9214:\text\tv0,v0,0x0,0x1d" is an instruction.
FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")


def disassembly(tool, path):
    # Decoded as release 2, whatever the file's header claims, so that
    # every release 2 instruction is named.
    command = [tool, "-d", "-C", "--no-show-raw-insn", "-m", "mips:isa32r2", path]
    try:
        return subprocess.check_output(command).decode("utf-8", "replace")
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("check_mips32: %s failed: %s" % (" ".join(command), error))


def check(path, tool):
    """The release 2 instructions in one file, and how many instructions it has."""
    found, count, function = [], 0, "?"
    for line in disassembly(tool, path).splitlines():
        start = FUNCTION.match(line)
        if start:
            function = start.group(1)
            continue
        instruction = INSTRUCTION.match(line)
        if not instruction:
            continue
        count += 1
        address, mnemonic, operands = instruction.groups()
        if RELEASE_2_ONLY.match(mnemonic):
            found.append("%s: %s %s at 0x%s in %s is a MIPS32 release 2 instruction" %
                         (path, mnemonic, operands, address, function))
    if count == 0:
        sys.exit("check_mips32: no instructions read from %s (wrong objdump?)" % path)
    return found, count


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args(argv)

    def summary(path):
        found, count = check(path, options.objdump)
        return "%d instructions, %d of MIPS32 release 2" % (count, len(found)), found
    return report(options.files, summary)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
