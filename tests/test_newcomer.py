"""What a newcomer meets on a fresh machine: tools/setup.sh run by another
user than root names the Debian packages it misses, sudo, and where Python
2.7 comes from, and the scripts' later installs say the same; the sandbox
passes on unshare's own words where it cannot make its namespaces; the
demo names no log that it never wrote."""
import os
import shutil
import subprocess
import sys
import unittest

import support

sys.path.insert(0, os.path.join(support.ROOT, "terminal_host"))
import demo  # noqa: E402

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Where setup looks for python2.7-dev and libclang-rt-dev: hidden under an
# empty tmpfs, they stand for a machine that lacks the two.
HIDDEN = ["/usr/include/python2.7", "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux"]


def run(command, **options):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)
    output, errors = process.communicate()
    return process.returncode, output, errors


class NewcomerTest(unittest.TestCase):
    def setUp(self):
        support.reset_box()
        # The box's /tmp, which every user may enter: the scripts, for another user to run.
        self.tools = os.path.join("/tmp", "checkout", "tools")
        os.makedirs(self.tools)
        for name in ("setup.sh", "apt_install.sh"):
            shutil.copy(os.path.join(support.ROOT, "tools", name), self.tools)
        os.chmod(os.path.dirname(self.tools), 0o755)
        os.chmod(self.tools, 0o755)

    def test_another_user_is_told_what_is_missing_and_to_use_sudo(self):
        hide = "".join("mount -t tmpfs hidden %s && " % folder for folder in HIDDEN)
        status, output, errors = run(["unshare", "--mount", "--", "sh", "-c", hide + 'exec "$@"', "sh"] + NOBODY +
                                     ["bash", os.path.join(self.tools, "setup.sh")])
        self.assertEqual((1, "setup: missing: libclang-rt-dev python2.7-dev\n", [
            "setup: installing them needs root: run the command again with sudo (sudo ./tools/test.sh, "
            "sudo ./tools/demo.sh).",
            "setup: Python 2.7 comes from Debian bullseye: as root, setup adds that suite to the apt sources, on "
            "this machine's mirror, pinned low."]), (status, output, errors.splitlines()))
        status, output, errors = run(NOBODY + ["bash", "-c", '. "$0" && apt_install cross-tools qemu-user-static',
                                               os.path.join(self.tools, "apt_install.sh")])
        self.assertEqual((1, "cross-tools: installing qemu-user-static\n",
                          "cross-tools: installing them needs root: run the command again with sudo, or first: "
                          "sudo apt-get install qemu-user-static\n"), (status, output, errors))

    def test_the_sandbox_says_which_command_failed_with_its_own_words(self):
        # unshare as it fails in a chroot whose / is no mount point.
        support.write_script(os.path.join(self.tools, "unshare"), """
            echo 'unshare: cannot change root filesystem propagation: Invalid argument' >&2
            exit 1
        """)
        status, output, errors = run([support.HOST_PYTHON, os.path.join(support.ROOT, "tools", "sandbox.py"), "--",
                                      "true"], env=dict(os.environ, PATH=self.tools + ":" + os.environ["PATH"]))
        self.assertEqual((2, "", "sandbox: cannot make the private mount and network namespaces the box runs in: "
                                 "unshare --mount --propagation private --net true failed (exit status 1): "
                                 "unshare: cannot change root filesystem propagation: Invalid argument\n"),
                         (status, output, errors))

    def test_the_demo_names_its_log_only_once_it_wrote_one(self):
        log = os.path.join("/tmp", "box-demo.log")
        with support.Table(self) as table:
            for written, said in ((False, "DriverManager demo failed (exit status 2) before it wrote its log.\n"),
                                  (True, "DriverManager demo failed (exit status 2). The log: %s\n" % log)):
                with table.row(written):
                    if written:
                        support.write_file(log, "12:00:00.000 [demo] the start\n")
                    with support.captured_output(2) as told:
                        demo.report(2, log, "/tmp/box-demo", False)
                    self.assertEqual(said, told.text.splitlines(True)[-1])


if __name__ == "__main__":
    unittest.main()
