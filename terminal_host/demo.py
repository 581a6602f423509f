#!/usr/bin/python2.7
"""DriverManager on a simulated box, in this terminal: the plug-in's packages
installed into the box and started through their entry in the plug-in menu
of our stand-in host, a local archive server, real wget and tar.

Keys: arrows, Enter (OK), Esc or Backspace (exit), r g y b (the colour
keys; y twice quickly switches to the beta archive), PgUp/PgDn; Ctrl-C
ends the demo. Answering yes to the reboot restarts the GUI on the same
box. The log (the plug-in's lines, what tar prints, and every command,
screen and message box of the host) is kept after the demo ends."""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "tools")]

import demo_box  # noqa: E402
import sandbox  # noqa: E402
from terminal import TerminalMissing, open_tty  # noqa: E402

LAST_LINES = 10
ENDINGS = {0: "ended", 130: "interrupted"}


def options_of(argv):
    parser = argparse.ArgumentParser(prog="tools/demo.sh", description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--model", default="solo2", choices=sorted(demo_box.MODELS),
                        help="the box model (default: %(default)s)")
    parser.add_argument("--keep-box", action="store_true",
                        help="keep the simulated box's folder (its /media, /lib/modules, /tmp, the archive)")
    parser.add_argument("--throttle", type=int, metavar="BYTES_PER_SECOND",
                        help="the archive serves at this rate, to watch a slow download (e.g. 50000)")
    parser.add_argument("--lang", metavar="LANGUAGE", help="the user's language, e.g. de (default: the texts as they are)")
    # Given by tools/demo.sh and the tests, not by the user.
    parser.add_argument("--packages", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build", "demo"), help=argparse.SUPPRESS)
    # The module's own interpreter (on a cross build an emulated one) runs the GUI; this one the sandbox.
    parser.add_argument("--python", default=sys.executable, help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def shown(path):
    """A path as the user finds it from the checkout."""
    relative = os.path.relpath(path, ROOT)
    return path if relative.startswith("..") else relative


def check_terminal():
    try:
        os.close(open_tty())
    except TerminalMissing as error:
        sys.stderr.write("demo: %s\n" % error)
        sys.exit(1)


def run_box(options, box, log):
    """Runs the box's GUI in its sandbox; returns its exit status."""
    command = [sys.executable, os.path.join(ROOT, "tools", "sandbox.py"), "--box", box, "--",
               options.python, os.path.join(HERE, "gui.py"), "--packages", os.path.abspath(options.packages),
               "--model", options.model, "--log", log, "--shown-log", shown(log)]
    if options.throttle:
        command += ["--throttle", str(options.throttle)]
    if options.lang:
        command += ["--lang", options.lang]
    return sandbox.call_waiting(command)


def report(status, log, box, kept):
    """The log's last lines, then how the demo ended and where its log is."""
    if os.path.exists(log):
        with open(log) as f:
            lines = f.read().splitlines()[-LAST_LINES:]
        sys.stderr.write("The log's last lines:\n%s\n" % "\n".join("  " + line for line in lines))
    sys.stderr.write("DriverManager demo %s. The log: %s\n" % (ENDINGS.get(status, "failed (exit status %d)" % status),
                                                                log))
    if kept:
        sys.stderr.write("The simulated box is kept in %s\n" % box)


def main(argv):
    options = options_of(argv)
    check_terminal()
    if not os.path.isdir(options.work_dir):
        os.makedirs(options.work_dir)
    box = tempfile.mkdtemp(prefix="box-", dir=options.work_dir)
    log = box + ".log"
    try:
        status = run_box(options, box, log)
    finally:
        if not options.keep_box:
            shutil.rmtree(box)
    report(status, log, box, options.keep_box)
    return status


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
