#include "install.h"

#include "errors.h"
#include "file_status.h"
#include "folders.h"
#include "pipeline.h"
#include "staging.h"
#include "tar_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace dm {
namespace {

FileStatus entryStatus(int folder, const char* name) {
    FileStatus status{};
    if (!statusAt(folder, name, false, status)) {
        throw Refused{withError(std::string("cannot look at ") + name)};
    }
    return status;
}

// Opens `name` without following a link, and checks by `fstat` that it is
// still the entry `status` describes (same device and inode).
Fd openChecked(int folder, const char* name, const FileStatus& status, int flags) {
    Fd opened(openat(folder, name, flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    FileStatus now{};
    if (!opened || !statusAt(opened.get(), "", false, now) || now.device != status.device || now.inode != status.inode) {
        throw Refused{std::string("the unpacked ") + name + " changed while it was checked"};
    }
    return opened;
}

Fd openFolder(int folder, const char* name) { return openChecked(folder, name, entryStatus(folder, name), O_DIRECTORY); }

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

// What gzip's failure comes from, told by the package's first bytes and by
// reading it all once more; asked only once gzip failed.
std::string whyGzipFailed(const Fd& archive) {
    char magic[6] = {};
    const ssize_t got = pread(archive.get(), magic, sizeof magic, 0);
    if (got < 0) return withError("cannot read the package");
    const std::string start(magic, static_cast<size_t>(got));
    if (start.compare(0, 6, std::string("\xfd" "7zXZ\0", 6)) == 0) return "the package is xz-compressed, not gzip";
    if (start.compare(0, 3, "BZh") == 0) return "the package is bzip2-compressed, not gzip";
    if (start.compare(0, 2, "\x1f\x8b") != 0) return "the package is not gzip-compressed";
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(archive.get(), buffer, sizeof buffer, at);
        if (n < 0) return withError("cannot read the package");
        if (n == 0) return "the package's gzip data is damaged or cut short";
        at += n;
    }
}

// gzip's verdict on the data; a signal is gzip stopped once tar had gone.
bool gzipFailed(int gzipStatus) { return gzipStatus == 1; }

// How tar failed, for the log: tar may fail without a word of its own.
std::string whyTarFailed(const Tool& tar, const PipeOutcome& outcome, const std::string& package) {
    const std::string on = " on " + package;
    if (!tar.found()) return "no tar on PATH to unpack " + package;
    if (outcome.consumerSignal != 0) {
        return "tar was ended by signal " + std::to_string(outcome.consumerSignal) + " (" +
               strsignal(outcome.consumerSignal) + ")" + on;
    }
    if (outcome.consumerStatus == notStarted) return "tar could not be started" + on;
    return "tar failed with exit status " + std::to_string(outcome.consumerStatus) + on;
}

// gzip reads the package, tar unpacks what the stream check lets through
// into the staging folder. False when tar failed (and said so).
bool unpacked(const std::string& package, const Fd& archive, const Staging& staging, TarStreamCheck& check) {
    const Tool gzip({"gzip", "-dc"});
    const Tool tar({"tar", "-xvf", "-", "-C", staging.treePath()});
    const PipeOutcome outcome = runPiped(gzip, archive.get(), check, tar);
    if (outcome.producerStatus == notCollected || outcome.consumerStatus == notCollected) {
        throw Refused{"how gzip and tar ended could not be learned: the host has its children reaped for it"};
    }
    if (outcome.verdict == StreamCheck::Verdict::refuse) throw Refused{std::string("the package holds ") + check.refusal()};
    if (gzipFailed(outcome.producerStatus)) throw Refused{whyGzipFailed(archive)};
    if (outcome.consumerStatus != 0) {
        report(whyTarFailed(tar, outcome, package));
        return false;
    }
    if (!outcome.delivered) throw Refused{"tar stopped before the end of the archive"};
    if (!decompressed(outcome.producerStatus)) {
        throw Refused{"gzip was stopped (status " + std::to_string(outcome.producerStatus) + ")"};
    }
    if (!check.complete()) throw Refused{"the archive ends before its end marker"};
    return true;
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

    // Checks the unpacked `path`, a file of `size` bytes with `digest` or a
    // folder, off the list: false, and the difference noted, when it is
    // not one of them as it is.
    bool checkOff(const std::string& path, TarMember::Kind kind, unsigned long long size, const Digest& digest) {
        const auto entry = entries_.find(path);
        if (entry == entries_.end()) return differs(path, "the package unpacked " + path + ", which it does not hold");
        if (entry->second.kind != kind) return differs(path, "the package unpacked " + path + " as another kind of entry");
        if (entry->second.size != size) return differs(path, "the package unpacked " + path + " with another size");
        if (entry->second.digest != digest) return differs(path, "the package unpacked " + path + " with other bytes");
        ++checkedOff_;
        return true;
    }

    // Refuses the tree unless every one was checked off, and nothing else
    // was found (each is found once: a tree has each path once). The first
    // difference by path is reported, whatever order the folders list
    // their entries in.
    void requireAllCheckedOff() const {
        if (!difference_.empty()) throw Refused{difference_};
        if (checkedOff_ != entries_.size()) throw Refused{"the package unpacked fewer entries than it holds"};
    }

private:
    static TarMember folder() { return TarMember{std::string(), TarMember::Kind::folder, 0, Digest{}}; }

    bool differs(const std::string& path, std::string why) {
        if (difference_.empty() || path < differingPath_) {
            differingPath_ = path;
            difference_ = std::move(why);
        }
        return false;
    }

    std::map<std::string, TarMember> entries_;
    size_t checkedOff_ = 0;
    std::string differingPath_;
    std::string difference_;
};

// The SHA-256 of what the unpacked file `name` holds.
Digest digestOf(const Fd& file, const char* name) {
    Sha256 digest;
    forEachPiece(file.get(), std::string("cannot read the unpacked ") + name,
                 [&](const char* data, size_t size) { digest.update(data, size); });
    return digest.finish();
}

struct Contents {
    explicit Contents(const std::vector<TarMember>& members) : expected(members) {}
    Expected expected;
    unsigned long long modules = 0;
};

// A folder the package does not hold is not entered: what it holds sorts
// after it, and only the folders the stream check saw, no deeper than it
// allows, are walked.
void checkFolder(int folder, const std::string& path, Contents& found) {
    forEachEntry(folder, [&](const char* name) {
        const FileStatus status = entryStatus(folder, name);
        const std::string entry = path.empty() ? name : path + "/" + name;
        if (S_ISDIR(status.mode)) {
            if (!found.expected.checkOff(entry, TarMember::Kind::folder, 0, Digest{})) return;
            const Fd inside = openChecked(folder, name, status, O_DIRECTORY);
            normalise(inside.get(), status, name);
            checkFolder(inside.get(), entry, found);
        } else if (S_ISREG(status.mode)) {
            if (status.links > 1) throw Refused{std::string("the package unpacks a hard link: ") + name};
            const Fd file = openChecked(folder, name, status, 0);
            found.expected.checkOff(entry, TarMember::Kind::file, status.size, digestOf(file, name));
            normalise(file.get(), status, name);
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
    checkFolder(staging.tree(), std::string(), found);
    found.expected.requireAllCheckedOff();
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

// The moves that take the unpacked folder `from` into `to` (-1: a folder
// that is new, so nothing is there), below `prefix`: each file, and each
// folder that is new before what it holds; a folder on both sides is gone
// into, and never one that is a link. Every target is `lstat`ed before the
// first rename, while extra/ is still untouched.
void planMoves(int from, int to, const std::string& prefix, std::vector<Move>& moves) {
    forEachEntry(from, [&](const char* name) {
        const bool folder = S_ISDIR(entryStatus(from, name).mode);
        const Place place = to < 0 ? Place::free : placeOf(to, name);
        const std::string path = prefix + name;
        if (folder && place == Place::taken) {
            throw Refused{"the driver folder has a file or link where the package has the folder " + path};
        }
        if (!folder && place == Place::folder) {
            throw Refused{"the driver folder has a folder where the package has the file " + path};
        }
        if (!folder) {
            moves.push_back(Move{path, false, place == Place::taken});
            return;
        }
        if (place == Place::free) moves.push_back(Move{path, true, false});
        const Fd unpacked = openFolder(from, name);
        const Fd target = place == Place::folder ? openFolder(to, name) : Fd();
        planMoves(unpacked.get(), target.get(), path + "/", moves);
    });
}

// In the order of their paths, whatever order the folders list them in: a
// folder comes before what it holds.
std::vector<Move> plannedMoves(const Staging& staging, const InstallFolders& folders) {
    std::vector<Move> moves;
    planMoves(staging.tree(), folders.extra.get(), "", moves);
    std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.path < b.path; });
    return moves;
}

}  // namespace

bool isRegularFile(const std::string& path) {
    FileStatus status{};
    return statusAt(AT_FDCWD, path.c_str(), true, status) && S_ISREG(status.mode);
}

InstallOutcome installPackage(const std::string& package, const std::string& target) {
    try {
        const Fd archive = openPackage(package);
        const InstallFolders folders(target);
        Staging staging(folders);
        // Members announcing more bytes than the flash has free stop the
        // stream: tar would write on into a full flash for as long as the
        // package lasts.
        TarStreamCheck check(staging.freeSpace());
        if (!unpacked(package, archive, staging, check)) return InstallOutcome::tarFailed;
        checkUnpacked(staging, check);
        const bool completed = staging.moveInto(plannedMoves(staging, folders));
        return completed ? InstallOutcome::installed : InstallOutcome::notCompleted;
    } catch (const Refused& refusal) {
        report(refusal.why);
        return InstallOutcome::refused;
    }
}

}  // namespace dm
