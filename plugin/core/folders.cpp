#include "folders.h"

#include "file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace dm {

Listing::Listing(int folder) noexcept {
    const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dir_ = own >= 0 ? fdopendir(own) : nullptr;
    if (dir_ == nullptr && own >= 0) close(own);
}

Listing::~Listing() {
    if (dir_ != nullptr) closedir(dir_);
}

// The 64-bit form: on a 32-bit box readdir fails on the large positions
// ext4 hands out.
const char* Listing::next() noexcept {
    errno = 0;
    while (const dirent64* entry = readdir64(dir_)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry->d_name;
    }
    failed_ = errno != 0;
    return nullptr;
}

Fd openFolderAt(int folder, const char* name) noexcept {
    return Fd(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

namespace {

struct FolderId {
    unsigned long long device;
    unsigned long long inode;

    bool operator==(const FolderId& other) const { return device == other.device && inode == other.inode; }
};

bool idOf(int folder, FolderId& id) noexcept {
    FileStatus status{};
    if (!statusAt(folder, "", false, status)) return false;
    id = {status.device, status.inode};
    return true;
}

// What one pass over a folder did.
struct Pass {
    bool removed = false;
    bool left = false;
    Fd deeper;  // a folder in it that is not empty yet
};

// Removes what can go at once: files, links, empty folders. Stops at the
// first folder that is not empty.
Pass removeShallow(int folder) noexcept {
    Pass pass;
    Listing listing(folder);
    if (!listing) {
        pass.left = true;
        return pass;
    }
    while (const char* name = listing.next()) {
        if (unlinkat(folder, name, 0) == 0 || (errno == EISDIR && unlinkat(folder, name, AT_REMOVEDIR) == 0)) {
            pass.removed = true;
        } else if (errno == ENOTEMPTY || errno == EEXIST) {
            pass.deeper = openFolderAt(folder, name);
            if (pass.deeper) return pass;
            pass.left = true;
        } else if (errno != ENOENT) {
            pass.left = true;
        }
    }
    pass.left = pass.left || listing.failed();
    return pass;
}

// Empties the folder `top`, one level at a time: it holds the descriptor of
// the folder it is in and that of its listing, whatever the depth, and goes
// back up through "..", which must be the folder it came from. Returns
// without finishing when something cannot be removed.
void emptyFolder(Fd top) noexcept {
    try {
        std::vector<FolderId> above;
        Fd current = std::move(top);
        for (;;) {
            Pass pass = removeShallow(current.get());
            FolderId id{};
            if (pass.deeper) {
                if (!idOf(current.get(), id)) return;
                above.push_back(id);
                current = std::move(pass.deeper);
            } else if (pass.left) {
                return;
            } else if (!pass.removed) {
                if (above.empty()) return;
                current = openFolderAt(current.get(), "..");
                if (!current || !idOf(current.get(), id) || !(id == above.back())) return;
                above.pop_back();
            }
        }
    } catch (const std::bad_alloc&) {
        // No memory for another folder's device and inode: what is left stays.
    }
}

}  // namespace

bool removeTree(int folder, const char* name) noexcept {
    FileStatus status{};
    if (!statusAt(folder, name, false, status)) return errno == ENOENT;
    if (!S_ISDIR(status.mode)) return unlinkat(folder, name, 0) == 0;
    Fd inside = openFolderAt(folder, name);
    if (inside) emptyFolder(std::move(inside));
    return unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

}  // namespace dm
