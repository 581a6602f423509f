// The power-cut tests' stop: follows a process and all it starts with
// ptrace, counts the system calls of one kind, and at the Nth holds every
// traced process before that call runs. The test then kills the emulator:
// the power goes at exactly that point of an install.
//
//   cutpoint PID create-ko N            the Nth creation of a file named *.ko
//   cutpoint PID create-package N       the Nth creation of a file named *.tar.gz (a download)
//   cutpoint PID rename-into-extra N    the Nth rename onto a *.ko in a folder named extra
//   cutpoint PID rename-out-of-extra N  the Nth rename of a *.ko out of a folder named extra
//
// Prints "cutpoint: watching PID" once attached, each counted call, and
// "cutpoint: holding at ..." at the Nth; then waits to be killed with the box.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The stack of a 32-bit process sits above 2 GiB (near 0xbe800000 on
// armhf): an offset into /proc/PID/mem there is negative in a 32-bit off_t,
// and pread then reads nothing.
_Static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

enum kind { CREATE_KO, CREATE_PACKAGE, RENAME_INTO_EXTRA, RENAME_OUT_OF_EXTRA };

static void fail(const char *what)
{
	fprintf(stderr, "cutpoint: %s: %s\n", what, strerror(errno));
	exit(1);
}

// A string argument of the stopped process.
static void read_string(pid_t pid, unsigned long address, char *text, size_t size)
{
	char path[64];
	snprintf(path, sizeof path, "/proc/%d/mem", pid);
	int fd = open(path, O_RDONLY);
	ssize_t got = fd < 0 ? -1 : pread(fd, text, size - 1, (off_t)address);
	if (fd >= 0)
		close(fd);
	text[got > 0 ? got : 0] = '\0';
}

// The folder a path argument is relative to: the working folder, or a descriptor's.
static void folder_of(pid_t pid, long dirfd, char *folder, size_t size)
{
	char link[64];
	if (dirfd == AT_FDCWD)
		snprintf(link, sizeof link, "/proc/%d/cwd", pid);
	else
		snprintf(link, sizeof link, "/proc/%d/fd/%ld", pid, dirfd);
	ssize_t got = readlink(link, folder, size - 1);
	folder[got > 0 ? got : 0] = '\0';
}

// The full path of a (dirfd, path) argument pair.
static void full_path(pid_t pid, long dirfd, unsigned long address, char *out, size_t size)
{
	char name[1024], folder[1024];
	read_string(pid, address, name, sizeof name);
	if (name[0] == '/') {
		snprintf(out, size, "%s", name);
		return;
	}
	folder_of(pid, dirfd, folder, sizeof folder);
	snprintf(out, size, "%s/%s", folder, name);
}

static int ends_with(const char *text, const char *end)
{
	size_t length = strlen(text), end_length = strlen(end);
	return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

// The folder part of a path, in place.
static const char *parent(char *path)
{
	char *slash = strrchr(path, '/');
	if (slash != NULL)
		*slash = '\0';
	return path;
}

// Whether the call about to run is one of `kind`; `what` describes it.
static int counts(pid_t pid, const struct __ptrace_syscall_info *call, enum kind kind, char *what, size_t size)
{
	const unsigned long long *a = call->entry.args;
	long nr = (long)call->entry.nr;
	char from[2048], to[2048];
	if (kind == CREATE_KO || kind == CREATE_PACKAGE) {
		long flags;
		if (nr == SYS_openat) {
			full_path(pid, (long)a[0], a[1], to, sizeof to);
			flags = (long)a[2];
		}
#ifdef SYS_open
		else if (nr == SYS_open) {
			full_path(pid, AT_FDCWD, a[0], to, sizeof to);
			flags = (long)a[1];
		}
#endif
		else
			return 0;
		snprintf(what, size, "create %s", to);
		return (flags & O_CREAT) && ends_with(to, kind == CREATE_KO ? ".ko" : ".tar.gz");
	}
	if (nr == SYS_renameat || nr == SYS_renameat2) {
		full_path(pid, (long)a[0], a[1], from, sizeof from);
		full_path(pid, (long)a[2], a[3], to, sizeof to);
	}
#ifdef SYS_rename
	else if (nr == SYS_rename) {
		full_path(pid, AT_FDCWD, a[0], from, sizeof from);
		full_path(pid, AT_FDCWD, a[1], to, sizeof to);
	}
#endif
	else
		return 0;
	snprintf(what, size, "rename %s -> %s", from, to);
	// What moves into extra/ may wait under another name; what moves out is a module.
	char *module = kind == RENAME_INTO_EXTRA ? to : from;
	return ends_with(module, ".ko") && ends_with(parent(module), "/extra");
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: cutpoint PID create-ko|create-package|rename-into-extra|rename-out-of-extra N\n");
		return 2;
	}
	pid_t target = atoi(argv[1]);
	enum kind kind = strcmp(argv[2], "create-ko") == 0 ? CREATE_KO
			 : strcmp(argv[2], "create-package") == 0 ? CREATE_PACKAGE
			 : strcmp(argv[2], "rename-into-extra") == 0 ? RENAME_INTO_EXTRA
			 : strcmp(argv[2], "rename-out-of-extra") == 0 ? RENAME_OUT_OF_EXTRA : -1;
	long wanted = atol(argv[3]);
	if ((int)kind < 0 || wanted < 1) {
		fprintf(stderr, "cutpoint: unknown kind %s or count %s\n", argv[2], argv[3]);
		return 2;
	}
	const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;
	if (ptrace(PTRACE_SEIZE, target, 0, options) != 0)
		fail("cannot trace the process");
	if (ptrace(PTRACE_INTERRUPT, target, 0, 0) != 0)
		fail("cannot stop the process");
	printf("cutpoint: watching %d for %s %ld\n", target, argv[2], wanted);
	fflush(stdout);
	long seen = 0;
	for (;;) {
		int status;
		pid_t pid = waitpid(-1, &status, __WALL);
		if (pid < 0) {
			if (errno == EINTR)
				continue;
			fail("the traced processes are gone");
		}
		if (!WIFSTOPPED(status))
			continue;
		int signal_number = 0;
		if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
			struct __ptrace_syscall_info call;
			char what[4200];
			if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 &&
			    call.op == PTRACE_SYSCALL_INFO_ENTRY && counts(pid, &call, kind, what, sizeof what)) {
				seen++;
				printf("cutpoint: %s %ld: %s\n", argv[2], seen, what);
				fflush(stdout);
				if (seen == wanted) {
					// Nobody is let on: each traced process stays at its next system call.
					printf("cutpoint: holding at %s %ld\n", argv[2], seen);
					fflush(stdout);
					for (;;)
						pause();
				}
			}
		} else if ((status >> 16) == 0 && WSTOPSIG(status) != SIGSTOP) {
			// A signal for the process: delivered as without us.
			signal_number = WSTOPSIG(status);
		}
		ptrace(PTRACE_SYSCALL, pid, 0, signal_number);
	}
}
