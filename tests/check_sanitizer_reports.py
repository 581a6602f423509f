"""Reads the sanitizer reports that the sanitized test runs left and fails
on any report from the module's code: a memory error, undefined behaviour,
or a leak of memory that the module allocated.

The interpreter is not instrumented and frees little at exit; a leak whose
memory the interpreter's own code allocated (the first frame above the
allocator lies in the interpreter) is counted, not failed."""
import os
import re
import sys

ALLOCATORS = re.compile(r" in (__interceptor_|operator new|malloc|calloc|realloc|__libc_)")
FRAME = re.compile(r"^\s+#\d+ ")
# The module's sources: its screens, host/ and the core library.
MODULE_CODE = "plugin/"


def reports(folder):
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name)) as f:
            text = f.read()
        # A log holds one error, or one leak summary of many leaks.
        for block in re.split(r"\n(?=Direct leak|Indirect leak|==\d+==ERROR)", text):
            if block.strip():
                yield name, block


def allocating_frame(block):
    for line in block.splitlines():
        if FRAME.match(line) and not ALLOCATORS.search(line):
            return line
    return ""


def main(folder):
    ours, interpreter_leaks = [], 0
    if os.path.isdir(folder):
        for name, block in reports(folder):
            if block.startswith(("Direct leak", "Indirect leak")):
                if MODULE_CODE in allocating_frame(block):
                    ours.append((name, block))
                else:
                    interpreter_leaks += 1
            elif "ERROR: LeakSanitizer" not in block and ("ERROR" in block or "runtime error" in block):
                ours.append((name, block))
    for name, block in ours:
        print "--- %s\n%s" % (name, block)
    print "%d leak records of the interpreter's own allocations left alone" % interpreter_leaks
    print "%d passed, %d failed" % (0 if ours else 1, 1 if ours else 0)
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
