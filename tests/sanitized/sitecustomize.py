# Loaded at start-up by the interpreter that runs the sanitized module: the
# sanitizer runtime is in this process now; the tools it starts (sh, wget,
# tar) run without it. A program that starts itself again (the demo after
# a reboot) does so through the wrapper, and so with the runtime.
import os
import sys

os.environ.pop("LD_PRELOAD", None)
sys.executable = os.environ.get("DRIVERMANAGER_SANITIZED_PYTHON", sys.executable)
