# The host's command runner: shell command lines run in the background; the
# completion arrives later on the loop, as (output, exit status, extra_args)
# or, as some hosts deliver it, (output, exit status) alone.
# DRIVERMANAGER_COMPLETION_VALUES (3 or 2) gives the first setting.
import fcntl
import os
import shlex
import signal
import subprocess
import time

from standin import activity
from standin.mainloop import loop


def _completion_values():
    value = os.environ.get("DRIVERMANAGER_COMPLETION_VALUES", "3")
    if value not in ("2", "3"):
        raise ValueError("DRIVERMANAGER_COMPLETION_VALUES must be 2 or 3, not %r" % value)
    return int(value)


def _output_file(cmd):
    """The file a `wget ... -O file` command writes, or None."""
    try:
        words = shlex.split(cmd)
    except ValueError:
        return None
    if words[:1] != ["wget"] or "-O" not in words[:-1]:
        return None
    return words[words.index("-O") + 1]


def _file_state(path):
    """What tells one state of the file at `path` from the next (its inode,
    size and change time), or None where there is none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino, status.st_size, status.st_ctime


class Command(object):
    """One running command line, with what an onlooker may want to know."""

    def __init__(self, cmd, callback, extra_args):
        self.cmd = cmd
        self.callback = callback
        self.extra_args = extra_args
        self.output_file = _output_file(cmd)
        # The output file as an earlier command left it, before this one empties it.
        self.earlier_file = _file_state(self.output_file) if self.output_file else None
        self.output = []
        self.started = time.time()
        self.ended = None
        with open(os.devnull) as nothing:
            # A session of its own, so that kill stops the shell and its children.
            self.process = subprocess.Popen(["/bin/sh", "-c", cmd], stdin=nothing, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, close_fds=True, preexec_fn=os.setsid)
        self.fd = self.process.stdout.fileno()
        flags = fcntl.fcntl(self.fd, fcntl.F_GETFL)
        fcntl.fcntl(self.fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)

    def seconds(self):
        """How long the command has run, or ran."""
        return (self.ended or time.time()) - self.started

    def bytes_written(self):
        """How much of its output file the command has written so far, or None."""
        if not self.output_file:
            return None
        state = _file_state(self.output_file)
        # Until the command writes, the file it names is an earlier one, none of whose bytes are this command's.
        return 0 if state is None or state == self.earlier_file else state[2]

    def read(self):
        """Takes what the command wrote; True at the end of its output."""
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.output.append(data)
        return not data

    def finish(self):
        self.process.stdout.close()
        status = self.process.wait()
        self.ended = time.time()
        return "".join(self.output), (status if status >= 0 else 128 - status)

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except OSError:
            pass
        self.process.stdout.close()
        self.process.wait()
        self.ended = time.time()


class Console(object):
    completion_values = _completion_values()

    def __init__(self):
        # name -> running command
        self.appContainers = {}

    def ePopen(self, cmd, callback=None, extra_args=None):
        name = cmd
        while name in self.appContainers:
            name += "#"
        command = Command(cmd, callback, extra_args)
        self.appContainers[name] = command
        activity.tell("command started", command=command)
        loop.add_reader(command.fd, lambda: self._output(name, command))
        return name

    def _output(self, name, command):
        if not command.read():
            return
        loop.remove_reader(command.fd)
        if self.appContainers.get(name) is command:
            del self.appContainers[name]
        result, retval = command.finish()
        activity.tell("command ended", command=command, status=retval)
        if command.callback is not None:
            loop.deliver(command.callback, *(result, retval, command.extra_args)[:self.completion_values])

    def kill(self, name):
        """Stops the command; a killed command reports no completion."""
        command = self.appContainers.pop(name, None)
        if command is None:
            return
        loop.remove_reader(command.fd)
        command.stop()
        activity.tell("command killed", command=command)

    def killAll(self):
        for name in list(self.appContainers):
            self.kill(name)
