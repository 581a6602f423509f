// Where a package is unpacked before it moves into extra/, and the move
// itself: the old driver set or the whole new one, also across a crash.
#pragma once

#include "folders.h"

#include <string>
#include <vector>

namespace dm {

// The driver folder (extra/) and the folders above it.
struct InstallFolders {
    explicit InstallFolders(const std::string& target);

    std::string extraPath;
    std::string kernelPath;
    std::string modulesPath;
    Fd extra;
    // Either may be unusable (read-only, another mount): the install does
    // without them.
    Fd kernel;
    Fd modules;
    // Where tar unpacks when no folder can be made beside the kernel folder.
    Fd tmp;
};

// One rename into extra/: the entry at `path` (below extra/), a file or a
// new folder, which replaces an entry there or not.
struct Move {
    std::string path;
    bool folder;
    bool replaces;
};

// The hidden folder a package is staged in before it moves into extra/, on
// the mount of extra/ so that its entries reach extra/ by rename: beside
// the kernel folder, where the kernel's tools do not look for modules;
// where that is another mount or read-only, in extra/. Either way tar
// unpacks its "tree" outside every kernel's folder, inside a folder that
// only root may enter, whatever modes the package gives; the staged entries
// wait under numbers, which no tool takes for a module file. It is removed
// with all it holds when it ends, unless an interrupted move needs it.
class Staging {
public:
    // Finishes an install that a crash interrupted and removes what earlier
    // installs left, then makes the folder.
    explicit Staging(const InstallFolders& folders);

    int tree() const { return tree_.get(); }
    const std::string& treePath() const { return treePath_; }
    // The free space, in bytes, of the file systems of the tree and of the
    // staged entries: the smaller.
    unsigned long long freeSpace() const;
    // Moves the unpacked entries that `moves` names (in order) into extra/,
    // each old entry they replace aside first: on a failure everything is
    // put back before it is refused. False when the new set is in place but
    // flushing it or rewriting the kernel's index of modules failed (told
    // why): the next start completes it.
    bool moveInto(const std::vector<Move>& moves);

private:
    // Removes the staging folder in `place` when it ends.
    struct Owned {
        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned();
        int place = -1;
        std::string path;  // of the folder it is in
        bool keep = false;
    };

    std::string makeFolder();
    std::string makeUnpackFolder();
    void stage(const std::vector<Move>& moves, int staged) const;

    const InstallFolders& folders_;
    Owned owned_;
    // Where tar unpacks when that is not the staging folder itself.
    Owned unpacked_;
    Fd folder_;
    Fd unpackFolder_;
    Fd tree_;
    std::string treePath_;
};

// What finishing an interrupted install came to.
enum class Recovery {
    none,        // nothing was interrupted
    finished,    // the new set is complete
    incomplete,  // the new set is in place; flushing it or the kernel's index is left to the next start
    undone,      // the old set is back
    damaged,     // a staging folder that proves nothing was removed or kept aside: old and new may be mixed
    failed,      // old and new may be mixed; the next start tries again
};

// A move that a crash cut short is finished (or, where finishing fails,
// undone) and the staging folder removed; reasons go to standard error, and
// what it came to is returned. When there is nothing to do, it costs two
// `lstat` calls that fail.
Recovery finishInterruptedInstall(const std::string& target) noexcept;

}  // namespace dm
