// Folders as the install handles them: through descriptors, never following
// a link, and removed without running out of descriptors.
#pragma once

#include "errors.h"

#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <unistd.h>

namespace dm {

// One open descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The entries of a folder but "." and "..", read through a descriptor of
// its own: the folder's stays its owner's.
class Listing {
public:
    explicit Listing(int folder) noexcept;
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    explicit operator bool() const { return dir_ != nullptr; }
    bool failed() const { return failed_; }
    void rewind() noexcept { rewinddir(dir_); }

    // Valid until the next call; nullptr at the end.
    const char* next() noexcept;

private:
    DIR* dir_;
    bool failed_ = false;
};

// Calls each(name) for every entry of `folder`; a folder that cannot be
// listed is refused.
template <class Each>
void forEachEntry(int folder, Each each) {
    Listing listing(folder);
    if (!listing) throw Refused{withError("cannot list a folder")};
    while (const char* name = listing.next()) each(name);
    if (listing.failed()) throw Refused{withError("cannot list a folder")};
}

// Calls each(data, size) for every piece read from `fd` up to its end; a
// read that fails is refused as `cannot`, with errno's reason.
template <class Each>
void forEachPiece(int fd, const std::string& cannot, Each each) {
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Refused{withError(cannot)};
        each(buffer, static_cast<size_t>(n));
    }
}

// Opens the folder `name` in `folder`, never through a link.
Fd openFolderAt(int folder, const char* name) noexcept;

// Removes `name` and, for a folder, everything in it, never following a
// link. False when something of it is still there.
bool removeTree(int folder, const char* name) noexcept;

// Removes the entries of `folder` that `chosen` picks. Entries removed
// while listing may hide others: it lists again until a pass removes nothing.
template <class Chosen>
void removeEntries(int folder, Chosen chosen) noexcept {
    Listing listing(folder);
    for (bool removed = true; listing && removed; listing.rewind()) {
        removed = false;
        while (const char* name = listing.next()) {
            if (chosen(name)) removed = removeTree(folder, name) || removed;
        }
    }
}

}  // namespace dm
