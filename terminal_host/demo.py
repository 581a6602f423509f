#!/usr/bin/python2.7
"""DriverManager on a simulated box, in this terminal: the plug-in's packages
installed into the box and started through their entry in the plug-in menu
of our stand-in host, a local archive server, real wget and tar.

Keys: arrows, Enter (OK), Esc or Backspace (exit), r g y (the colour
keys; y twice quickly switches to the beta archive), PgUp/PgDn, Home/End;
q, F10 or Ctrl-C end the demo. The help line at the bottom tells what each
key does on the screen shown. Answering yes to the reboot restarts the GUI
on the same box. The log (timed lines of the demo, the host's commands
with their output, screens and message boxes, the plug-in's lines, what
tar prints, each install and each refusal with its reason, the texts
shown) is kept after the demo ends."""
import argparse
import errno
import fcntl
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "tools")]

import demo_fixtures  # noqa: E402
import demo_texts  # noqa: E402
import sandbox  # noqa: E402
from demo_texts import say  # noqa: E402
from terminal import TerminalMissing, locale_encoding, open_tty  # noqa: E402
from text_cells import encode, unicode_text  # noqa: E402

LAST_LINES = 10
# The box that --keep-box keeps, in the working folder.
KEPT_BOX = "box-kept"
ENDINGS = {0: u"DriverManager demo ended. The log: {log}", 130: u"DriverManager demo interrupted. The log: {log}"}


def bytes_a_second(text):
    try:
        rate = int(text)
    except ValueError:
        rate = 0
    if rate < 1:
        raise argparse.ArgumentTypeError("%r is no whole number of bytes a second above 0" % text)
    return rate


def options_of(argv):
    parser = argparse.ArgumentParser(prog="tools/demo.sh", description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--model", default="solo2", choices=sorted(demo_fixtures.MODELS),
                        help="the box model (default: %(default)s)")
    parser.add_argument("--keep-box", action="store_true",
                        help="keep the simulated box (its /media, /lib/modules, /tmp, the archive) and start on it "
                        "if an earlier run kept it")
    parser.add_argument("--throttle", type=bytes_a_second, metavar="BYTES_PER_SECOND",
                        help="the archive serves at this rate, to watch a slow download (e.g. 50000)")
    parser.add_argument("--lang", metavar="LANGUAGE", choices=demo_texts.LANGUAGES,
                        help="the user's language: %s (default: the locale's as the plug-in takes it, else en)" %
                        ", ".join(demo_texts.LANGUAGES))
    # tools/demo.sh checks the options and the terminal before it builds.
    parser.add_argument("--check", action="store_true", help=argparse.SUPPRESS)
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
               options.python, os.path.join(HERE, "demo_host.py"), "--packages", os.path.abspath(options.packages),
               "--model", options.model, "--log", log, "--shown-log", shown(log)]
    if options.throttle:
        command += ["--throttle", str(options.throttle)]
    if options.lang:
        command += ["--lang", options.lang]
    return sandbox.call_waiting(command)


def tell(text):
    """A line on the terminal, if there still is one (not after a hang-up)."""
    try:
        sys.stderr.write(encode(text + u"\n", locale_encoding()))
    except (IOError, OSError):
        pass


def report(status, log, box, kept):
    """The log's last lines, then how the demo ended and where its log is
    (a start that failed before the box ran has none)."""
    if os.path.exists(log):
        with open(log) as f:
            lines = unicode_text(f.read()).splitlines()[-LAST_LINES:]
        tell(say(u"The log's last lines:") + u"\n" + u"\n".join(u"  " + line for line in lines))
        ending = ENDINGS.get(status, u"DriverManager demo failed (exit status {status}). The log: {log}")
    else:
        ending = u"DriverManager demo failed (exit status {status}) before it wrote its log."
    tell(say(ending, status=status, log=unicode_text(log)))
    if kept:
        tell(say(u"The simulated box is kept in {box}; with --keep-box the next run starts on it",
                 box=unicode_text(box)))


def kept_box(work_dir, model):
    """The box that --keep-box keeps from one run to the next, made if it
    is not there; held for this run alone (a second demo on it is refused)."""
    box = os.path.join(work_dir, KEPT_BOX)
    if not os.path.isdir(box):
        os.mkdir(box)
    made_for = demo_fixtures.made_for(box)
    if made_for not in (None, model):
        sys.stderr.write("demo: the kept box %s is a %s; start it with --model %s, or remove it\n" %
                         (box, made_for, made_for))
        sys.exit(1)
    # Held while this process lives: the lock goes with the descriptor.
    held = os.open(box, os.O_RDONLY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except IOError as error:
        if error.errno != errno.EWOULDBLOCK:
            raise
        sys.stderr.write("demo: the kept box %s is in use by another demo\n" % box)
        sys.exit(1)
    return box


def main(argv):
    options = options_of(argv)
    check_terminal()
    if options.check:
        return 0
    # The demo speaks the plug-in's language, which the plug-in is told.
    options.lang = options.lang or demo_texts.language_of(os.environ)
    demo_texts.set_language(options.lang)
    if not os.path.isdir(options.work_dir):
        os.makedirs(options.work_dir)
    if options.keep_box:
        box = kept_box(options.work_dir, options.model)
    else:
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
