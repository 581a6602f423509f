"""The built module exports its two init functions (DriverManager and the
box start-up's DriverManagerBoot) and nothing else."""
import subprocess
import sys

module = sys.argv[1]
# Local symbols may stand in the dynamic symbol table too (MIPS keeps those
# its GOT refers to); only global ones (upper case, or "u" for unique) are exports.
entries = [line.split() for line in subprocess.check_output(["nm", "-D", "--defined-only", module]).splitlines()]
symbols = [name for _, kind, name in entries if kind.isupper() or kind == "u"]
if sorted(symbols) != ["initDriverManager", "initDriverManagerBoot"]:
    sys.exit("%s exports %s; only initDriverManager and initDriverManagerBoot belong there" % (module, symbols))
print "1 passed, 0 failed"
