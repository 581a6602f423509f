// What the kernel knows of a file, asked of it directly: since glibc 2.33
// the C library's stat functions carry a symbol version that the oldest
// boxes' library lacks.
#pragma once

namespace dm {

struct FileStatus {
    unsigned long long device;
    unsigned long long inode;
    unsigned long long size;
    unsigned mode;
    unsigned long links;
};

// Of `name` in the folder `folder` (AT_FDCWD: a path), following a last
// link only when `followLink`; of `folder` itself when `name` is "".
// False with errno set when the kernel refuses.
bool statusAt(int folder, const char* name, bool followLink, FileStatus& status) noexcept;

}  // namespace dm
