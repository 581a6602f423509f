#include "staging.h"

#include "file_status.h"
#include "staging_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dm {
namespace {

const char stagingName[] = DRIVERMANAGER_STAGING_NAME;
const char journalName[] = "journal";
// What the journal starts with; a path, a NUL each, follow, and one NUL more
// ends it. One without that end was being written: nothing had moved yet.
const char journalMagic[] = "DriverManager moves 1\n";

// The journal goes first: a journal beside a tree that is half removed
// would finish the removed moves as done.
bool removeStaging(int place) noexcept {
    unlinkat(place, (std::string(stagingName) + "/" + journalName).c_str(), 0);
    return removeTree(place, stagingName);
}

bool isStagingName(const char* name) { return std::strncmp(name, stagingName, sizeof stagingName - 1) == 0; }

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(int folder, const char* name) {
    FileStatus status{};
    if (statusAt(folder, name, false, status)) return true;
    if (errno == ENOENT) return false;
    throw Refused{withError(std::string("cannot look at ") + name)};
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Refused{withError("cannot write the install's journal")};
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeJournal(int folder, const std::vector<std::string>& paths) {
    std::string text = journalMagic;
    for (const std::string& path : paths) text.append(path.c_str(), path.size() + 1);
    text.push_back('\0');
    const Fd journal(openat(folder, journalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal) throw Refused{withError("cannot write the install's journal")};
    writeAll(journal.get(), text.data(), text.size());
}

// A path as the check let it through: relative, no part empty, "." or "..".
bool isPlainPath(const std::string& path) {
    size_t start = 0;
    for (size_t end; start <= path.size(); start = end + 1) {
        end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// The paths of a journal written to its end; false for one that was not
// (or is damaged): the moves start only once it is on disk.
bool readJournal(int folder, std::vector<std::string>& paths) {
    const Fd journal(openat(folder, journalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!journal) {
        if (errno == ENOENT) return false;
        throw Refused{withError("cannot read the journal of an interrupted install")};
    }
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(journal.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Refused{withError("cannot read the journal of an interrupted install")};
        text.append(buffer, static_cast<size_t>(n));
    }
    const size_t magic = sizeof journalMagic - 1;
    if (text.compare(0, magic, journalMagic) != 0) return false;
    for (size_t start = magic; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos) return false;
        if (end == start) return end + 1 == text.size();
        paths.push_back(text.substr(start, end - start));
        if (!isPlainPath(paths.back())) return false;
        start = end + 1;
    }
    return false;
}

// An entry by its path below a folder: the folder that holds it, reached
// without following a link, and its name there.
class Entry {
public:
    Entry(int top, const std::string& path) : folder_(top) {
        size_t start = 0;
        for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            opened_ = openFolderAt(folder_, path.substr(start, slash - start).c_str());
            if (!opened_) throw Refused{withError("cannot open the folder of " + path)};
            folder_ = opened_.get();
        }
        name_ = path.substr(start);
    }
    int folder() const { return folder_; }
    const char* name() const { return name_.c_str(); }
    bool exists() const { return dm::exists(folder_, name_.c_str()); }

private:
    Fd opened_;
    int folder_;
    std::string name_;
};

bool renamed(const Entry& from, const Entry& to) { return renameat(from.folder(), from.name(), to.folder(), to.name()) == 0; }

// The moves of one install: move n takes the staged entry at paths[n] into
// extra/, after the old entry there went aside as aside/<n>. A name that is
// a number keeps what went aside from looking like a module to the
// kernel's tools. Each move is done only as far as it was not yet, so that
// the moves can run again after a crash.
class Moves {
public:
    // A failure after which old and new are mixed: the journal stays for
    // the next start.
    struct NotPutBack : Refused {};

    Moves(int tree, int aside, int extra, const std::vector<std::string>& paths)
        : tree_(tree), aside_(aside), extra_(extra), paths_(paths) {}

    // All of them, or none: what was moved is put back when one fails.
    void all() const {
        size_t n = 0;
        try {
            for (; n < paths_.size(); ++n) moveIn(n);
        } catch (const Refused& failure) {
            if (!putBack(n)) throw NotPutBack{{failure.why + "; putting the old drivers back failed too, the next start tries again"}};
            throw;
        }
    }

private:
    // Whether everything up to move `last` is back as it was.
    bool putBack(size_t last) const noexcept {
        bool back = true;
        for (size_t n = last + 1; n-- > 0;) {
            try {
                moveOut(n);
            } catch (const Refused&) {
                back = false;
            }
        }
        return back;
    }

    void moveIn(size_t n) const {
        const std::string& path = paths_.at(n);
        const Entry staged(tree_, path), target(extra_, path), aside(aside_, std::to_string(n));
        if (!staged.exists()) return;
        if (target.exists() && !aside.exists() && !renamed(target, aside)) {
            throw Refused{withError("moving the old " + path + " aside failed")};
        }
        if (!renamed(staged, target)) throw Refused{withError("moving " + path + " into the driver folder failed")};
    }

    void moveOut(size_t n) const {
        const std::string& path = paths_[n];
        const Entry staged(tree_, path), target(extra_, path), aside(aside_, std::to_string(n));
        if (!staged.exists() && target.exists() && !renamed(target, staged)) throw Refused{};
        if (aside.exists() && !renamed(aside, target)) throw Refused{};
    }

    int tree_, aside_, extra_;
    const std::vector<std::string>& paths_;
};

void flushFileSystem(int fd, const char* what) {
    if (syncfs(fd) != 0) throw Refused{withError(std::string("cannot write ") + what + " to disk")};
}

// A staging folder in `place` that a crash left: the moves its journal
// names are finished, or undone where finishing fails; then it goes.
void recoverAt(int place, int extra) {
    if (place < 0 || !exists(place, stagingName)) return;
    const Fd staging = openFolderAt(place, stagingName);
    std::vector<std::string> paths;
    if (staging && readJournal(staging.get(), paths)) {
        const Fd tree = openFolderAt(staging.get(), "tree"), aside = openFolderAt(staging.get(), "aside");
        if (!tree || !aside) throw Refused{"the staging folder of an interrupted install is damaged"};
        try {
            Moves(tree.get(), aside.get(), extra, paths).all();
        } catch (const Moves::NotPutBack&) {
            throw;
        } catch (const Refused&) {
            // Undone: the old set is back, as before the install.
            removeStaging(place);
            throw;
        }
        flushFileSystem(extra, "the driver folder");
    }
    if (!removeStaging(place)) throw Refused{withError("cannot remove the staging folder of an earlier install")};
}

// Both places a staging folder can be in.
void recoverInterrupted(const InstallFolders& folders) {
    recoverAt(folders.modules.get(), folders.extra.get());
    recoverAt(folders.extra.get(), folders.extra.get());
}

}  // namespace

InstallFolders::InstallFolders(const std::string& target) : extraPath(withoutTrailingSlash(target)) {
    kernelPath = folderOf(extraPath);
    modulesPath = folderOf(kernelPath);
    extra = Fd(open(extraPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!extra) throw Refused{withError("cannot open " + extraPath)};
    kernel = Fd(open(kernelPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    modules = Fd(open(modulesPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Staging::Staging(const InstallFolders& folders) : folders_(folders) {
    recoverInterrupted(folders);
    for (const Fd* place : {&folders.modules, &folders.kernel, &folders.extra}) {
        if (*place) removeEntries(place->get(), isStagingName);
    }
    std::string path = makeFolder(folders) + "/" + stagingName;
    folder_ = openFolderAt(owned_.place, stagingName);
    if (!folder_ || mkdirat(folder_.get(), "tree", 0700) != 0 || mkdirat(folder_.get(), "aside", 0700) != 0) {
        throw Refused{withError("cannot make a staging folder in " + path)};
    }
    tree_ = openFolderAt(folder_.get(), "tree");
    if (!tree_) throw Refused{withError("cannot open the staging folder " + path)};
    treePath_ = path + "/tree";
}

// Beside the kernel folder when a rename from there reaches extra/, else
// in extra/. Tried, as two mounts of one file system have the same device
// number: a rename between mounts fails with EXDEV before anything else is
// looked at (a full extra/ gives ENOSPC, which the moves then meet and
// report). The folder it is in.
std::string Staging::makeFolder(const InstallFolders& folders) {
    const int modules = folders.modules.get(), extra = folders.extra.get();
    if (modules >= 0 && mkdirat(modules, stagingName, 0700) == 0) {
        if (renameat(modules, stagingName, extra, stagingName) != 0) {
            if (errno != EXDEV) {
                owned_.place = modules;
                return folders.modulesPath;
            }
            unlinkat(modules, stagingName, AT_REMOVEDIR);
        } else if (renameat(extra, stagingName, modules, stagingName) == 0) {
            owned_.place = modules;
            return folders.modulesPath;
        } else {
            owned_.place = extra;
            return folders.extraPath;
        }
    }
    if (mkdirat(extra, stagingName, 0700) != 0) {
        throw Refused{withError("cannot make a staging folder in " + folders.extraPath)};
    }
    owned_.place = extra;
    return folders.extraPath;
}

Staging::Owned::~Owned() {
    if (place >= 0 && !keep) removeStaging(place);
}

unsigned long long Staging::room() const {
    struct statvfs status {};
    if (fstatvfs(folder_.get(), &status) != 0) throw Refused{withError("cannot learn the room left on the flash")};
    // tar runs as root, which may use the blocks kept for root as well.
    return static_cast<unsigned long long>(status.f_bfree) * status.f_frsize;
}

// The journal, and the staged files it names, are on disk before the first
// rename: from then on a crash is finished by the next start.
void Staging::moveInto(const std::vector<std::string>& paths) {
    writeJournal(folder_.get(), paths);
    flushFileSystem(folder_.get(), "the staged files");
    const Fd aside = openFolderAt(folder_.get(), "aside");
    if (!aside) throw Refused{withError("cannot open the staging folder")};
    try {
        Moves(tree_.get(), aside.get(), folders_.extra.get(), paths).all();
    } catch (const Moves::NotPutBack&) {
        owned_.keep = true;
        throw;
    }
    flushFileSystem(folders_.extra.get(), "the driver folder");
}

void finishInterruptedInstall(const std::string& target) noexcept {
    try {
        const std::string extraPath = withoutTrailingSlash(target);
        FileStatus status{};
        for (const std::string& path : {folderOf(folderOf(extraPath)), extraPath}) {
            if (statusAt(AT_FDCWD, (path + "/" + stagingName).c_str(), false, status)) {
                recoverInterrupted(InstallFolders(target));
                return;
            }
        }
    } catch (const Refused& failure) {
        report("an interrupted install: " + failure.why);
    } catch (const std::exception&) {
        report("an interrupted install: out of memory");
    }
}

}  // namespace dm
