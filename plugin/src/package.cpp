#include "package.h"

#include "file_status.h"
#include "tar_stream.h"
#include "tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace dm {
namespace {

// A step that refused the package, and why.
struct Refused {
    std::string why;
};

std::string withError(const std::string& what) { return what + ": " + std::strerror(errno); }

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
    explicit Listing(int folder) noexcept {
        const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir_ = own >= 0 ? fdopendir(own) : nullptr;
        if (dir_ == nullptr && own >= 0) close(own);
    }
    ~Listing() {
        if (dir_ != nullptr) closedir(dir_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    explicit operator bool() const { return dir_ != nullptr; }
    bool failed() const { return failed_; }
    void rewind() noexcept { rewinddir(dir_); }

    // Valid until the next call; nullptr at the end. The 64-bit form: on a
    // 32-bit box readdir fails on the large positions ext4 hands out.
    const char* next() noexcept {
        errno = 0;
        while (const dirent64* entry = readdir64(dir_)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry->d_name;
        }
        failed_ = errno != 0;
        return nullptr;
    }

private:
    DIR* dir_;
    bool failed_ = false;
};

template <class Each>
void forEachEntry(int folder, Each each) {
    Listing listing(folder);
    if (!listing) throw Refused{withError("cannot list a folder")};
    while (const char* name = listing.next()) each(name);
    if (listing.failed()) throw Refused{withError("cannot list a folder")};
}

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

// Removes `name` and, for a folder, everything in it, never following a
// link. False when it is still there.
bool removeTree(int folder, const char* name) noexcept {
    FileStatus status{};
    if (!statusAt(folder, name, false, status)) return errno == ENOENT;
    if (!S_ISDIR(status.mode)) return unlinkat(folder, name, 0) == 0;
    const Fd inside(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inside) removeEntries(inside.get(), [](const char*) { return true; });
    return unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

FileStatus entryStatus(int folder, const char* name) {
    FileStatus status{};
    if (!statusAt(folder, name, false, status)) {
        throw Refused{withError(std::string("cannot look at ") + name)};
    }
    return status;
}

// Opens what `status` describes, as long as it still is that.
Fd openChecked(int folder, const char* name, const FileStatus& status, int flags) {
    Fd opened(openat(folder, name, flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    FileStatus now{};
    if (!opened || !statusAt(opened.get(), "", false, now) || now.device != status.device || now.inode != status.inode) {
        throw Refused{std::string("the unpacked ") + name + " changed while it was checked"};
    }
    return opened;
}

Fd openFolder(int folder, const char* name) { return openChecked(folder, name, entryStatus(folder, name), O_DIRECTORY); }

void flush(int fd, const char* name) {
    if (fsync(fd) != 0) throw Refused{withError(std::string("cannot write ") + name + " to disk")};
}

// The driver folder (extra/) and the kernel folder that holds it.
struct InstallFolders {
    explicit InstallFolders(const std::string& target);

    std::string extraPath;
    std::string kernelPath;
    Fd extra;
    Fd kernel;
};

InstallFolders::InstallFolders(const std::string& target) : extraPath(target) {
    while (extraPath.size() > 1 && extraPath.back() == '/') extraPath.pop_back();
    const size_t slash = extraPath.rfind('/');
    kernelPath = slash == std::string::npos ? "." : slash == 0 ? "/" : extraPath.substr(0, slash);
    extra = Fd(open(extraPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!extra) throw Refused{withError("cannot open " + extraPath)};
    kernel = Fd(open(kernelPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!kernel) throw Refused{withError("cannot open " + kernelPath)};
}

bool sameFileSystem(int a, int b) {
    FileStatus first{}, second{};
    return statusAt(a, "", false, first) && statusAt(b, "", false, second) && first.device == second.device;
}

const char* const stagingPrefix = ".DriverManager-staging-";

bool isStagingName(const char* name) { return std::strncmp(name, stagingPrefix, std::strlen(stagingPrefix)) == 0; }

// The hidden folder a package is unpacked into: beside extra/, on its file
// system (inside it when extra/ is a file system of its own), so that the
// files reach extra/ by rename. tar unpacks into its "tree", inside a folder
// that only root may enter, whatever modes the package gives. It is removed
// with all it holds when it ends; one that a crash left is removed by the
// next install.
class Staging {
public:
    explicit Staging(const InstallFolders& folders);

    int tree() const { return tree_.get(); }
    const std::string& treePath() const { return treePath_; }

private:
    // Removes the folder it names when it ends.
    struct Owned {
        ~Owned() {
            if (!name.empty()) removeTree(place, name.c_str());
        }
        int place = -1;
        std::string name;
    };

    Owned folder_;
    std::string treePath_;
    Fd tree_;
};

Staging::Staging(const InstallFolders& folders) {
    removeEntries(folders.kernel.get(), isStagingName);
    removeEntries(folders.extra.get(), isStagingName);
    const bool beside = sameFileSystem(folders.kernel.get(), folders.extra.get());
    std::string path = (beside ? folders.kernelPath : folders.extraPath) + "/" + stagingPrefix + "XXXXXX";
    if (mkdtemp(&path[0]) == nullptr) throw Refused{withError("cannot make a staging folder beside " + folders.extraPath)};
    folder_.place = beside ? folders.kernel.get() : folders.extra.get();
    folder_.name = path.substr(path.rfind('/') + 1);
    const Fd folder = openFolder(folder_.place, folder_.name.c_str());
    if (mkdirat(folder.get(), "tree", 0700) != 0) throw Refused{withError("cannot make a staging folder in " + path)};
    tree_ = openFolder(folder.get(), "tree");
    treePath_ = path + "/tree";
}

// Opened once: what tar reads is what was checked. Only a regular file is
// opened at all (opening a device can act), and opening does not wait on a
// FIFO put in its place meanwhile; reads of a regular file do not heed
// O_NONBLOCK.
Fd openPackage(const std::string& package) {
    if (!isRegularFile(package)) throw Refused{package + " is not a regular file"};
    Fd file(open(package.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file) throw Refused{withError("cannot open " + package)};
    FileStatus status{};
    if (!statusAt(file.get(), "", false, status) || !S_ISREG(status.mode)) {
        throw Refused{package + " is not a regular file"};
    }
    return file;
}

// GNU gzip's 2 is a warning only: the data was whole, trailing garbage was
// ignored (as BusyBox's gzip does silently).
bool decompressed(int gzipStatus) { return gzipStatus == 0 || gzipStatus == 2; }

// gzip reads the package, tar unpacks what the stream check lets through
// into the staging folder. tar's status, or 0.
int unpack(const Fd& archive, const Staging& staging, TarStreamCheck& check) {
    const Tool gzip({"gzip", "-dc"});
    const Tool tar({"tar", "-xvf", "-", "-C", staging.treePath()});
    const PipeOutcome outcome = runPiped(gzip, archive.get(), check, tar);
    if (outcome.verdict == StreamCheck::Verdict::refuse) throw Refused{std::string("the package holds ") + check.refusal()};
    if (outcome.consumerStatus != 0) return outcome.consumerStatus;
    if (!outcome.delivered) throw Refused{"tar stopped before the end of the archive"};
    if (!decompressed(outcome.producerStatus)) {
        throw Refused{"gzip could not read the package (status " + std::to_string(outcome.producerStatus) + ")"};
    }
    if (!check.complete()) throw Refused{"the archive ends before its end marker"};
    return 0;
}

bool isModuleName(const char* name) {
    const size_t length = std::strlen(name);
    return length > 3 && std::strcmp(name + length - 3, ".ko") == 0;
}

const char* kindOf(unsigned mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device node";
}

// Root's, with no setuid or setgid bit, and writable by root alone.
void normalise(int fd, const FileStatus& status, const char* name) {
    if (fchown(fd, 0, 0) != 0 || fchmod(fd, status.mode & 0755) != 0) {
        throw Refused{withError(std::string("cannot set the owner and mode of ") + name)};
    }
}

// What the unpacked tree must hold, entry by entry: the members the stream
// check let through, and the folders above them that tar makes unasked.
class Expected {
public:
    explicit Expected(const std::vector<TarMember>& members) {
        for (const TarMember& member : members) {
            for (size_t slash = member.path.find('/'); slash != std::string::npos;
                 slash = member.path.find('/', slash + 1)) {
                entries_.emplace(member.path.substr(0, slash), folder());
            }
            entries_[member.path] = member;
        }
    }

    // The unpacked `path`, a file of `size` bytes or a folder, is one of them.
    void found(const std::string& path, TarMember::Kind kind, unsigned long long size) {
        const auto entry = entries_.find(path);
        if (entry == entries_.end()) return differs(path, "the package unpacked " + path + ", which it does not hold");
        if (entry->second.kind != kind) return differs(path, "the package unpacked " + path + " as another kind of entry");
        if (entry->second.size != size) return differs(path, "the package unpacked " + path + " with another size");
        ++found_;
    }

    // Every one was found as it is, and nothing else (each is found once: a
    // tree has each path once). The first difference by path is reported,
    // whatever order the folders list their entries in.
    void allFound() const {
        if (!difference_.empty()) throw Refused{difference_};
        if (found_ != entries_.size()) throw Refused{"the package unpacked fewer entries than it holds"};
    }

private:
    static TarMember folder() { return TarMember{std::string(), TarMember::Kind::folder, 0}; }

    void differs(const std::string& path, std::string why) {
        if (difference_.empty() || path < differingPath_) {
            differingPath_ = path;
            difference_ = std::move(why);
        }
    }

    std::map<std::string, TarMember> entries_;
    size_t found_ = 0;
    std::string differingPath_;
    std::string difference_;
};

struct Contents {
    explicit Contents(const std::vector<TarMember>& members) : expected(members) {}
    Expected expected;
    unsigned long long modules = 0;
};

void checkFolder(int folder, const std::string& path, unsigned depth, Contents& found) {
    if (depth > maxFolderDepth) throw Refused{"the package unpacks folders nested too deep"};
    forEachEntry(folder, [&](const char* name) {
        const FileStatus status = entryStatus(folder, name);
        const std::string entry = path.empty() ? name : path + "/" + name;
        if (S_ISDIR(status.mode)) {
            found.expected.found(entry, TarMember::Kind::folder, 0);
            const Fd inside = openChecked(folder, name, status, O_DIRECTORY);
            normalise(inside.get(), status, name);
            checkFolder(inside.get(), entry, depth + 1, found);
            flush(inside.get(), name);
        } else if (S_ISREG(status.mode)) {
            if (status.links > 1) throw Refused{std::string("the package unpacks a hard link: ") + name};
            found.expected.found(entry, TarMember::Kind::file, status.size);
            const Fd file = openChecked(folder, name, status, 0);
            normalise(file.get(), status, name);
            flush(file.get(), name);
            found.modules += isModuleName(name);
        } else {
            throw Refused{std::string("the package unpacks ") + kindOf(status.mode) + ": " + name};
        }
    });
}

// Plain files and folders only, exactly the members the stream check let
// through (a tar that stopped short on a full disk without saying so, or
// one that read the archive otherwise, is caught here), and at least one
// kernel module.
void checkUnpacked(const Staging& staging, const TarStreamCheck& check) {
    Contents found(check.members());
    checkFolder(staging.tree(), std::string(), 0, found);
    flush(staging.tree(), "the staging folder");
    found.expected.allFound();
    if (found.modules == 0) throw Refused{"the package holds no kernel module (.ko)"};
}

// What stands in extra/ where a staged entry goes.
enum class Place { free, folder, taken };

Place placeOf(int folder, const char* name) {
    FileStatus status{};
    if (statusAt(folder, name, false, status)) {
        return S_ISDIR(status.mode) ? Place::folder : Place::taken;
    }
    if (errno == ENOENT) return Place::free;
    throw Refused{withError(std::string("cannot look at ") + name + " in the driver folder")};
}

// Calls move(from, to, name, isFolder, place) for each entry that moving
// the staged folder `from` into `to` renames; a folder on both sides is
// gone into instead, and never one that is a link. done(to) follows the
// entries of each folder.
template <class Move, class Done>
void forEachMove(int from, int to, Move move, Done done) {
    forEachEntry(from, [&](const char* name) {
        FileStatus staged{};
        if (!statusAt(from, name, false, staged)) {
            // Renamed away while listing, and still listed.
            if (errno == ENOENT) return;
            throw Refused{withError(std::string("cannot look at ") + name)};
        }
        const bool folder = S_ISDIR(staged.mode);
        const Place place = placeOf(to, name);
        if (folder && place == Place::folder) {
            const Fd stagedFolder = openFolder(from, name);
            const Fd target = openFolder(to, name);
            forEachMove(stagedFolder.get(), target.get(), move, done);
        } else {
            move(from, to, name, folder, place);
        }
    });
    done(to);
}

// Every target is looked at before the first rename, while extra/ is
// still untouched.
void checkTargets(const Staging& staging, const InstallFolders& folders) {
    auto fits = [](int, int, const char* name, bool folder, Place place) {
        if (folder && place == Place::taken) {
            throw Refused{std::string("the driver folder has a file or link where the package has the folder ") + name};
        }
        if (!folder && place == Place::folder) {
            throw Refused{std::string("the driver folder has a folder where the package has the file ") + name};
        }
    };
    forEachMove(staging.tree(), folders.extra.get(), fits, [](int) {});
}

// The only window in which a crash mixes old and new: renames alone.
void moveInto(const Staging& staging, const InstallFolders& folders) {
    auto moveOne = [](int from, int to, const char* name, bool, Place) {
        if (renameat(from, name, to, name) != 0) {
            throw Refused{withError(std::string("moving ") + name + " into the driver folder failed")};
        }
    };
    forEachMove(staging.tree(), folders.extra.get(), moveOne, [](int to) { flush(to, "the driver folder"); });
}

void report(const std::string& why) { std::fprintf(stderr, "DriverManager: %s\n", why.c_str()); }

}  // namespace

bool isRegularFile(const std::string& path) {
    FileStatus status{};
    return statusAt(AT_FDCWD, path.c_str(), true, status) && S_ISREG(status.mode);
}

int installPackage(const std::string& package, const std::string& target) {
    try {
        const Fd archive = openPackage(package);
        const InstallFolders folders(target);
        const Staging staging(folders);
        TarStreamCheck check;
        const int status = unpack(archive, staging, check);
        if (status != 0) return status;
        checkUnpacked(staging, check);
        checkTargets(staging, folders);
        moveInto(staging, folders);
        return 0;
    } catch (const Refused& refusal) {
        report(refusal.why);
        return refused;
    }
}

}  // namespace dm
