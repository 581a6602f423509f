#include "staging.h"

#include "errors.h"
#include "file_status.h"
#include "pipeline.h"
#include "staging_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace dm {
namespace {

const char stagingName[] = DRIVERMANAGER_STAGING_NAME;
// What a staging folder that could not be removed, or whose old drivers no
// journal accounts for, is renamed to: nothing removes it but a person.
const char keptName[] = ".DriverManager-kept-";
const char treeName[] = "tree";
const char stagedName[] = "new";
const char asideName[] = "aside";
// The journal of the moves, renamed to the mark of a complete install once
// they are all done and on disk.
const char journalName[] = "journal";
const char completeName[] = "complete";
// What a journal starts with; each move follows as '+' (it replaces an
// entry of extra/) or '-', its path and a NUL; one NUL more ends it. One
// without that end was being written: nothing had moved yet.
const char journalMagic[] = "DriverManager moves 2\n";
const char* const kernelModules = "/lib/modules";

bool isStagingName(const char* name) { return std::strncmp(name, stagingName, sizeof stagingName - 1) == 0; }

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool exists(int folder, const char* name) {
    FileStatus status{};
    if (statusAt(folder, name, false, status)) return true;
    if (errno == ENOENT) return false;
    throw Refused{withError(std::string("cannot look at ") + name)};
}

void writeAll(int fd, const char* data, size_t size, const std::string& what) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Refused{withError("cannot write " + what)};
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void flushFileSystem(int fd, const char* what) {
    if (syncfs(fd) != 0) throw Refused{withError(std::string("cannot write ") + what + " to disk")};
}

void writeJournal(int folder, const std::vector<Move>& moves) {
    std::string text = journalMagic;
    for (const Move& move : moves) {
        text.push_back(move.replaces ? '+' : '-');
        text.append(move.path.c_str(), move.path.size() + 1);
    }
    text.push_back('\0');
    const Fd journal(openat(folder, journalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal) throw Refused{withError("cannot write the install's journal")};
    writeAll(journal.get(), text.data(), text.size(), "the install's journal");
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

// What reading a journal found: none, one a crash cut short while it was
// written, a damaged one, or a whole one and its moves.
struct Journal {
    enum class Found { absent, unfinished, damaged, whole };
    Found found = Found::absent;
    std::string damage;
    std::vector<Move> moves;
};

Journal damagedJournal(const char* name, const std::string& why) {
    Journal journal;
    journal.found = Journal::Found::damaged;
    journal.damage = std::string("its ") + name + " " + why;
    return journal;
}

Journal unfinishedJournal(const char* name) {
    Journal journal = damagedJournal(name, "was not written to its end");
    journal.found = Journal::Found::unfinished;
    return journal;
}

Journal parseJournal(const char* name, const std::string& text) {
    const std::string magic = journalMagic;
    if (text.compare(0, magic.size(), magic, 0, text.size()) != 0) return damagedJournal(name, "is not a journal of moves");
    if (text.size() < magic.size()) return unfinishedJournal(name);
    Journal journal;
    journal.found = Journal::Found::whole;
    for (size_t start = magic.size(); start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos) return unfinishedJournal(name);
        if (end == start) return end + 1 == text.size() ? journal : damagedJournal(name, "goes on after its end");
        const std::string path = text.substr(start + 1, end - start - 1);
        if ((text[start] != '+' && text[start] != '-') || !isPlainPath(path)) {
            return damagedJournal(name, "names " + path + ", which is no path inside the driver folder");
        }
        journal.moves.push_back(Move{path, false, text[start] == '+'});
        start = end + 1;
    }
    return unfinishedJournal(name);
}

// The journal `name` of a staging folder. Only a regular file is opened at
// all (opening a device can act), and without waiting on a FIFO put in its
// place meanwhile.
Journal readJournal(int staging, const char* name) {
    const std::string cannotRead = std::string("cannot read the ") + name + " of an interrupted install";
    FileStatus status{};
    if (!statusAt(staging, name, false, status)) {
        if (errno == ENOENT) return Journal{};
        throw Refused{withError(cannotRead)};
    }
    if (!S_ISREG(status.mode)) return damagedJournal(name, "is not a regular file");
    const Fd file(openat(staging, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    FileStatus opened{};
    if (!file || !statusAt(file.get(), "", false, opened)) throw Refused{withError(cannotRead)};
    if (!S_ISREG(opened.mode)) return damagedJournal(name, "changed while it was read");
    std::string text;
    forEachPiece(file.get(), cannotRead, [&](const char* data, size_t size) { text.append(data, size); });
    return parseJournal(name, text);
}

// An entry by its path below a folder: the folder that holds it, reached
// without following a link, and its name there. A folder on the way that
// is not there leaves nothing to find.
class Entry {
public:
    Entry(int top, const std::string& path) : folder_(top), name_(nameOf(path)) {
        size_t start = 0;
        for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            opened_ = openFolderAt(folder_, path.substr(start, slash - start).c_str());
            if (!opened_ && errno != ENOENT) throw Refused{withError("cannot open the folder of " + path)};
            folder_ = opened_.get();
            if (folder_ < 0) return;
        }
    }
    int folder() const { return folder_; }
    const char* name() const { return name_.c_str(); }
    bool exists() const { return folder_ >= 0 && dm::exists(folder_, name_.c_str()); }

private:
    Fd opened_;
    int folder_;
    std::string name_;
};

bool renamed(const Entry& from, const Entry& to) {
    if (from.folder() < 0 || to.folder() < 0) {
        errno = ENOENT;
        return false;
    }
    return renameat(from.folder(), from.name(), to.folder(), to.name()) == 0;
}

// The moves of one install: move n takes the staged entry new/<n> to its
// path in extra/, after the old entry there went aside as aside/<n>. Each
// move is done only as far as it was not yet, so that the moves can run
// again after a crash; what a move replaced is known from the journal, not
// from what is found, which a crash or damage may have changed.
class Moves {
public:
    // A failure after which old and new are mixed: the journal stays for
    // the next start.
    struct NotPutBack : Refused {};

    // `asideLost`: what went aside is gone, so a move that replaced an
    // entry is in place without it.
    Moves(int staged, int aside, int extra, const std::vector<Move>& moves, bool asideLost = false)
        : staged_(staged), aside_(aside), extra_(extra), moves_(moves), asideLost_(asideLost) {}

    // All of them, or none: what was moved is put back when one fails or
    // when a staged entry is found missing.
    void performAllOrNone() const {
        if (moves_.empty()) return;
        size_t n = 0;
        try {
            for (; n < moves_.size(); ++n) moveIn(n);
            n = moves_.size() - 1;
            for (size_t k = 0; k < moves_.size(); ++k) checkInPlace(k);
        } catch (const Refused& failure) {
            if (!putBack(n)) throw NotPutBack{{failure.why + "; putting the old drivers back failed too, the next start tries again"}};
            throw;
        }
    }

private:
    struct Entries {
        Entry staged, target, aside;
    };

    Entries entriesOf(size_t n) const {
        const std::string number = std::to_string(n);
        return Entries{Entry(staged_, number), Entry(extra_, moves_[n].path), Entry(aside_, number)};
    }

    // A staged entry that is gone, its target missing or the old one
    // there still, is missing: the old one is known to be out of the way
    // only by being aside.
    void checkInPlace(size_t n) const {
        const Entries e = entriesOf(n);
        if (!e.target.exists() || e.staged.exists()) throw Refused{"the staged " + moves_[n].path + " is missing"};
        if (moves_[n].replaces && !asideLost_ && !e.aside.exists()) {
            throw Refused{"the staged " + moves_[n].path + " is missing, or the old one it replaces"};
        }
    }

    // Whether everything up to move `last` is back as it was.
    bool putBack(size_t last) const noexcept {
        bool back = true;
        for (size_t n = last + 1; n-- > 0;) {
            try {
                moveOut(n);
            } catch (const Refused&) {
                back = false;
            } catch (const std::exception&) {
                back = false;
            }
        }
        return back;
    }

    void moveIn(size_t n) const {
        const std::string& path = moves_[n].path;
        const Entries e = entriesOf(n);
        if (!e.staged.exists()) return;
        if (e.target.exists() && !e.aside.exists() && !renamed(e.target, e.aside)) {
            throw Refused{withError("moving the old " + path + " aside failed")};
        }
        if (!renamed(e.staged, e.target)) throw Refused{withError("moving " + path + " into the driver folder failed")};
    }

    // The new entry in extra/ is known by its old one being aside, or by
    // there having been none.
    void moveOut(size_t n) const {
        const Entries e = entriesOf(n);
        const bool newInPlace = !e.staged.exists() && e.target.exists() && (!moves_[n].replaces || e.aside.exists());
        if (newInPlace && !renamed(e.target, e.staged)) throw Refused{};
        if (e.aside.exists() && !renamed(e.aside, e.target)) throw Refused{};
    }

    int staged_, aside_, extra_;
    const std::vector<Move>& moves_;
    bool asideLost_;
};

// The kernel's tools find a module by its name through the index that
// depmod writes into the kernel folder (modules.dep): a set that adds a name
// needs it rewritten, and a box need not run depmod at its start.
void rewriteModuleIndex(const InstallFolders& folders) {
    const std::string& modules = folders.modulesPath;
    const size_t suffix = std::strlen(kernelModules);
    if (modules.size() < suffix || modules.compare(modules.size() - suffix, suffix, kernelModules) != 0) return;
    if (!folders.kernel || faccessat(folders.kernel.get(), ".", W_OK, AT_EACCESS) != 0) {
        report(withError("the kernel's index of modules cannot be rewritten in " + folders.kernelPath));
        return;
    }
    const std::string base = modules.substr(0, modules.size() - suffix);
    const Tool depmod({"depmod", "-a", "-b", base.empty() ? "/" : base, nameOf(folders.kernelPath)});
    if (!depmod.found()) {
        report("depmod was not found: the kernel's index of modules was not rewritten");
        return;
    }
    const int status = runTool(depmod);
    if (status != 0) throw Refused{"depmod ended with status " + std::to_string(status)};
}

// The moves are all done: they are put on disk, the journal becomes the
// mark of a complete install (from then on what went aside may go), the
// kernel's index of modules is rewritten, and the mark and the index are put
// on disk too.
void completeMoves(int staging, const InstallFolders& folders) {
    if (exists(staging, journalName)) {
        flushFileSystem(folders.extra.get(), "the driver folder");
        if (renameat(staging, journalName, staging, completeName) != 0) {
            throw Refused{withError("cannot mark the install as complete")};
        }
    }
    rewriteModuleIndex(folders);
    flushFileSystem(folders.extra.get(), "the mark of the complete install");
    FileStatus extra{}, kernel{};
    if (folders.kernel && statusAt(folders.kernel.get(), "", false, kernel) &&
        statusAt(folders.extra.get(), "", false, extra) && kernel.device != extra.device) {
        flushFileSystem(folders.kernel.get(), "the kernel's index of modules");
    }
}

// Removes the staging folder in `place`: what went aside before the mark of
// a complete install, which goes with the last of it.
bool removeStaging(int place) noexcept {
    const Fd staging = openFolderAt(place, stagingName);
    if (staging) {
        for (const char* name : {asideName, stagedName, treeName}) removeTree(staging.get(), name);
    }
    return removeTree(place, stagingName);
}

// Renames the staging folder in `place` out of every install's way; the
// path it now has.
std::string keepStaging(int place, const std::string& placePath) {
    for (int n = 1; n < 1000; ++n) {
        const std::string name = keptName + std::to_string(n);
        if (exists(place, name.c_str())) continue;
        if (renameat(place, stagingName, place, name.c_str()) != 0) break;
        return placePath + "/" + name;
    }
    throw Refused{withError("cannot remove the staging folder of an earlier install")};
}

// Removes it, or, where something in it cannot go, keeps what is left
// under another name: no later install may be blocked by it.
void removeOrKeep(int place, const std::string& placePath) {
    if (removeStaging(place)) return;
    report("the staging folder could not be removed: what is left of it is kept in " + keepStaging(place, placePath));
}

// Whether `name` in `staging` is a folder that holds anything.
bool holdsEntries(int staging, const char* name) {
    const Fd folder = openFolderAt(staging, name);
    if (!folder) return errno != ENOENT && errno != ELOOP && errno != ENOTDIR;
    Listing listing(folder.get());
    return !listing || listing.next() != nullptr || listing.failed();
}

// A folder of the staging folder, made anew where it is missing (nothing of
// it was there) or not a folder (nothing of ours is in it).
Fd openOrMake(int staging, const char* name) {
    Fd folder = openFolderAt(staging, name);
    if (!folder && (errno == ELOOP || errno == ENOTDIR)) unlinkat(staging, name, 0);
    if (!folder && (mkdirat(staging, name, 0700) != 0 || !(folder = openFolderAt(staging, name)))) {
        throw Refused{withError(std::string("cannot make the folder ") + name + " of an interrupted install")};
    }
    return folder;
}

Recovery completeAt(int place, const std::string& placePath, int staging, const InstallFolders& folders) {
    try {
        completeMoves(staging, folders);
    } catch (const Refused& failure) {
        report("an interrupted install: the new drivers are in place, but " + failure.why + "; the next start tries again");
        return Recovery::incomplete;
    }
    report("an interrupted install was finished: the new drivers are in place");
    removeOrKeep(place, placePath);
    return Recovery::finished;
}

// A staging folder whose journal proves nothing: what went aside stays.
Recovery healDamaged(int place, const std::string& placePath, int staging, const std::string& damage) {
    if (holdsEntries(staging, asideName)) {
        report("an interrupted install: " + damage + ": the old drivers it moved aside are kept in " +
               keepStaging(place, placePath));
    } else {
        report("an interrupted install: " + damage + ": no old drivers are left aside; its staging folder is removed");
        removeOrKeep(place, placePath);
    }
    return Recovery::damaged;
}

Recovery finishAt(int place, const std::string& placePath, int staging, const std::vector<Move>& moves,
                  const InstallFolders& folders) {
    FileStatus status{};
    const bool asideLost = !statusAt(staging, asideName, false, status) || !S_ISDIR(status.mode);
    const Fd staged = openOrMake(staging, stagedName), aside = openOrMake(staging, asideName);
    try {
        Moves(staged.get(), aside.get(), folders.extra.get(), moves, asideLost).performAllOrNone();
    } catch (const Moves::NotPutBack&) {
        throw;
    } catch (const Refused& failure) {
        if (asideLost) {
            return healDamaged(place, placePath, staging, "its folder of old drivers is missing, and " + failure.why);
        }
        report("an interrupted install: " + failure.why + "; the old drivers were put back");
        removeOrKeep(place, placePath);
        return Recovery::undone;
    }
    if (asideLost) report("an interrupted install: its folder of old drivers is missing: the new drivers are moved in");
    return completeAt(place, placePath, staging, folders);
}

// A staging folder in `place` that a crash left: the moves its journal
// names are finished, or undone where finishing fails; then it goes.
Recovery recoverAt(int place, const std::string& placePath, const InstallFolders& folders) {
    if (place < 0) return Recovery::none;
    FileStatus status{};
    if (!statusAt(place, stagingName, false, status)) {
        if (errno == ENOENT) return Recovery::none;
        throw Refused{withError("cannot look at the staging folder of an earlier install")};
    }
    if (!S_ISDIR(status.mode)) {
        if (unlinkat(place, stagingName, 0) != 0) {
            throw Refused{withError("cannot remove the staging folder of an earlier install")};
        }
        report("an interrupted install: its staging folder in " + placePath + " was not a folder: it is removed");
        return Recovery::none;
    }
    const Fd staging = openFolderAt(place, stagingName);
    if (!staging) throw Refused{withError("cannot open the staging folder of an earlier install")};
    using Found = Journal::Found;
    const Journal complete = readJournal(staging.get(), completeName);
    if (complete.found == Found::whole) return completeAt(place, placePath, staging.get(), folders);
    // Never cut short: it is the journal renamed.
    if (complete.found != Found::absent) return healDamaged(place, placePath, staging.get(), complete.damage);
    const Journal journal = readJournal(staging.get(), journalName);
    if (journal.found == Found::whole) return finishAt(place, placePath, staging.get(), journal.moves, folders);
    if (journal.found == Found::damaged) return healDamaged(place, placePath, staging.get(), journal.damage);
    // Cut before the journal was on disk: nothing can have moved aside.
    if (holdsEntries(staging.get(), asideName)) {
        return healDamaged(place, placePath, staging.get(),
                           journal.found == Found::absent ? "its journal is missing" : journal.damage);
    }
    removeOrKeep(place, placePath);
    return Recovery::none;
}

// Both places a staging folder can be in.
Recovery recoverInterrupted(const InstallFolders& folders) {
    const Recovery beside = recoverAt(folders.modules.get(), folders.modulesPath, folders);
    const Recovery inside = recoverAt(folders.extra.get(), folders.extraPath, folders);
    return inside == Recovery::none ? beside : inside;
}

Fd openFolder(const char* path) { return Fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

unsigned long long freeBytes(int fd) {
    struct statvfs status {};
    if (fstatvfs(fd, &status) != 0) throw Refused{withError("cannot learn the free space of the flash")};
    // tar runs as root, which may use the blocks kept for root as well.
    return static_cast<unsigned long long>(status.f_bfree) * status.f_frsize;
}

}  // namespace

InstallFolders::InstallFolders(const std::string& target) : extraPath(withoutTrailingSlash(target)) {
    kernelPath = folderOf(extraPath);
    modulesPath = folderOf(kernelPath);
    extra = openFolder(extraPath.c_str());
    if (!extra) throw Refused{withError("cannot open " + extraPath)};
    kernel = openFolder(kernelPath.c_str());
    modules = openFolder(modulesPath.c_str());
    tmp = openFolder("/tmp");
}

Staging::Staging(const InstallFolders& folders) : folders_(folders) {
    if (recoverInterrupted(folders) == Recovery::incomplete) {
        throw Refused{"an interrupted install is not complete yet"};
    }
    for (const Fd* place : {&folders.modules, &folders.kernel, &folders.extra, &folders.tmp}) {
        if (*place) removeEntries(place->get(), isStagingName);
    }
    owned_.path = makeFolder();
    const std::string path = owned_.path + "/" + stagingName;
    folder_ = openFolderAt(owned_.place, stagingName);
    if (!folder_ || mkdirat(folder_.get(), stagedName, 0700) != 0 || mkdirat(folder_.get(), asideName, 0700) != 0) {
        throw Refused{withError("cannot make a staging folder in " + path)};
    }
    const std::string unpackPath = owned_.place == folders.modules.get() ? path : makeUnpackFolder();
    unpackFolder_ = openFolderAt(unpacked_.place >= 0 ? unpacked_.place : owned_.place, stagingName);
    if (!unpackFolder_ || mkdirat(unpackFolder_.get(), treeName, 0700) != 0 ||
        !(tree_ = openFolderAt(unpackFolder_.get(), treeName))) {
        throw Refused{withError("cannot make a folder to unpack into in " + unpackPath)};
    }
    treePath_ = unpackPath + "/" + treeName;
}

// Beside the kernel folder when a rename(2) from there reaches extra/, else
// in extra/. Tried by renaming, since two mounts of one file system have
// the same device number, which `stat` shows: a rename between mounts fails
// with EXDEV before anything else is checked (a full extra/ gives ENOSPC,
// which the moves then meet and report). The folder it is in.
std::string Staging::makeFolder() {
    const int modules = folders_.modules.get(), extra = folders_.extra.get();
    if (modules >= 0 && mkdirat(modules, stagingName, 0700) == 0) {
        if (renameat(modules, stagingName, extra, stagingName) != 0) {
            if (errno != EXDEV) {
                owned_.place = modules;
                return folders_.modulesPath;
            }
            // tar unpacks there all the same, out of the kernel's tools' way.
            unpacked_.place = modules;
        } else if (renameat(extra, stagingName, modules, stagingName) == 0) {
            owned_.place = modules;
            return folders_.modulesPath;
        } else {
            owned_.place = extra;
            return folders_.extraPath;
        }
    }
    if (mkdirat(extra, stagingName, 0700) != 0) {
        throw Refused{withError("cannot make a staging folder in " + folders_.extraPath)};
    }
    owned_.place = extra;
    return folders_.extraPath;
}

// With the staging folder in extra/, where depmod looks for modules, tar
// unpacks beside the kernel folder or else in /tmp, and the staged entries
// are copied. The unpack folder's path.
std::string Staging::makeUnpackFolder() {
    if (unpacked_.place >= 0) {
        unpacked_.path = folders_.modulesPath;
        return unpacked_.path + "/" + stagingName;
    }
    for (const Fd* place : {&folders_.modules, &folders_.tmp}) {
        if (*place && mkdirat(place->get(), stagingName, 0700) == 0) {
            unpacked_.place = place->get();
            unpacked_.path = place == &folders_.modules ? folders_.modulesPath : std::string("/tmp");
            return unpacked_.path + "/" + stagingName;
        }
    }
    throw Refused{withError("cannot make a folder to unpack into in " + folders_.modulesPath + " or /tmp")};
}

Staging::Owned::~Owned() {
    if (place < 0 || keep) return;
    try {
        removeOrKeep(place, path);
    } catch (const Refused& failure) {
        report(failure.why);
    } catch (const std::exception&) {
        // Out of memory: what is left stays, and the next install removes it.
    }
}

unsigned long long Staging::freeSpace() const {
    const unsigned long long staged = freeBytes(folder_.get());
    return unpacked_.place >= 0 ? std::min(staged, freeBytes(unpackFolder_.get())) : staged;
}

namespace {

void copyFile(const Entry& from, int staged, const std::string& number, const std::string& path) {
    const std::string cannot = "cannot copy " + path + " into the staging folder";
    const Fd source(openat(from.folder(), from.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    FileStatus status{};
    if (!source || !statusAt(source.get(), "", false, status) || !S_ISREG(status.mode)) throw Refused{withError(cannot)};
    const Fd copy(openat(staged, number.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) throw Refused{withError(cannot)};
    forEachPiece(source.get(), cannot, [&](const char* data, size_t size) {
        writeAll(copy.get(), data, size, path + " into the staging folder");
    });
    if (fchmod(copy.get(), status.mode & 07777) != 0) throw Refused{withError(cannot)};
}

// An empty folder with the mode of the unpacked one, to move in before what
// the package has in it.
void makeFolderLike(const Entry& from, int staged, const std::string& number, const std::string& path) {
    const std::string cannot = "cannot stage the folder " + path;
    FileStatus status{};
    if (!statusAt(from.folder(), from.name(), false, status) || mkdirat(staged, number.c_str(), 0700) != 0) {
        throw Refused{withError(cannot)};
    }
    const Fd made = openFolderAt(staged, number.c_str());
    if (!made || fchmod(made.get(), status.mode & 07777) != 0) throw Refused{withError(cannot)};
}

}  // namespace

// The unpacked entries become new/<n>: renamed, or copied where the tree is
// on another file system.
void Staging::stage(const std::vector<Move>& moves, int staged) const {
    for (size_t n = 0; n < moves.size(); ++n) {
        const std::string& path = moves[n].path;
        const std::string number = std::to_string(n);
        const Entry from(tree_.get(), path);
        if (moves[n].folder) {
            makeFolderLike(from, staged, number, path);
        } else if (unpacked_.place >= 0) {
            copyFile(from, staged, number, path);
        } else if (renameat(from.folder(), from.name(), staged, number.c_str()) != 0) {
            throw Refused{withError("cannot stage " + path)};
        }
    }
}

// The journal, and the staged entries it names, are on disk before the
// first rename into extra/: from then on a crash is finished by the next
// start.
bool Staging::moveInto(const std::vector<Move>& moves) {
    const Fd staged = openFolderAt(folder_.get(), stagedName), aside = openFolderAt(folder_.get(), asideName);
    if (!staged || !aside) throw Refused{withError("cannot open the staging folder")};
    stage(moves, staged.get());
    writeJournal(folder_.get(), moves);
    flushFileSystem(folder_.get(), "the staged files");
    try {
        Moves(staged.get(), aside.get(), folders_.extra.get(), moves).performAllOrNone();
    } catch (const Moves::NotPutBack&) {
        owned_.keep = true;
        throw;
    }
    try {
        completeMoves(folder_.get(), folders_);
    } catch (const Refused& failure) {
        owned_.keep = true;
        report("the new drivers are in place, but " + failure.why + "; the next start tries again");
        return false;
    }
    return true;
}

Recovery finishInterruptedInstall(const std::string& target) noexcept {
    try {
        const std::string extraPath = withoutTrailingSlash(target);
        FileStatus status{};
        for (const std::string& path : {folderOf(folderOf(extraPath)), extraPath}) {
            if (statusAt(AT_FDCWD, (path + "/" + stagingName).c_str(), false, status)) {
                return recoverInterrupted(InstallFolders(target));
            }
        }
        return Recovery::none;
    } catch (const Refused& failure) {
        report("an interrupted install: " + failure.why);
    } catch (const std::bad_alloc&) {
        report("an interrupted install: out of memory");
    } catch (const std::exception& error) {
        report(std::string("an interrupted install: ") + error.what());
    }
    return Recovery::failed;
}

}  // namespace dm
