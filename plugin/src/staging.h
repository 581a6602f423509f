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
};

// The hidden folder a package is unpacked into, on the mount of extra/ so
// that its entries reach extra/ by rename: beside the kernel folder, where
// the kernel's tools do not look for modules; where that is another mount
// or read-only, in extra/. tar unpacks into its "tree", inside a folder that
// only root may enter, whatever modes the package gives. It is removed with
// all it holds when it ends, unless an interrupted move needs it.
class Staging {
public:
    // Finishes an install that a crash interrupted and removes what earlier
    // installs left, then makes the folder.
    explicit Staging(const InstallFolders& folders);

    int tree() const { return tree_.get(); }
    const std::string& treePath() const { return treePath_; }
    // What its file system can still take, in bytes.
    unsigned long long room() const;
    // Moves the staged entries at `paths` (relative to the tree, the same in
    // extra/) into extra/, each old entry they replace aside first: on a
    // failure everything is put back before it is refused.
    void moveInto(const std::vector<std::string>& paths);

private:
    // Removes the staging folder in `place` when it ends.
    struct Owned {
        Owned() = default;
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        ~Owned();
        int place = -1;
        bool keep = false;
    };

    std::string makeFolder(const InstallFolders& folders);

    const InstallFolders& folders_;
    Owned owned_;
    Fd folder_;
    Fd tree_;
    std::string treePath_;
};

// A move that a crash cut short is finished (or, where finishing fails,
// undone) and the staging folder removed; reasons go to standard error.
// Nothing but two failing looks when there is nothing to do.
void finishInterruptedInstall(const std::string& target) noexcept;

}  // namespace dm
