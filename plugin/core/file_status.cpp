#include "file_status.h"

// The kernel's own structures and flags: the C library's <sys/stat.h> and
// <fcntl.h> would declare the same names.
#include <asm/stat.h>
#include <linux/fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dm {
namespace {

// 32-bit systems have a call of their own for 64-bit sizes and inodes.
#ifdef SYS_fstatat64
using KernelStatus = struct stat64;
const long statCall = SYS_fstatat64;
#else
using KernelStatus = struct stat;
const long statCall = SYS_newfstatat;
#endif

}  // namespace

bool statusAt(int folder, const char* name, bool followLink, FileStatus& status) noexcept {
    KernelStatus raw{};
    const int flags = (followLink ? 0 : AT_SYMLINK_NOFOLLOW) | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (syscall(statCall, folder, name, &raw, flags) != 0) return false;
    status.device = raw.st_dev;
    status.inode = raw.st_ino;
    status.size = static_cast<unsigned long long>(raw.st_size);
    status.mode = raw.st_mode;
    status.links = raw.st_nlink;
    return true;
}

}  // namespace dm
