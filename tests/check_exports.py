"""The built module exports its init function and nothing else."""
import subprocess
import sys

module = sys.argv[1]
symbols = subprocess.check_output(["nm", "-D", "--defined-only", module]).split()[2::3]
if symbols != ["initDriverManager"]:
    sys.exit("%s exports %s; only initDriverManager belongs there" % (module, symbols))
print "1 passed, 0 failed"
