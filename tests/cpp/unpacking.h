// What the tests need to run real tars and the real install: folders of
// their own, the three tars, trees read back.
#pragma once

#include "core/install.h"
#include "core/tar_stream.h"

#include <map>
#include <string>
#include <vector>

namespace dm {

// For the expectations' messages.
inline std::string describe(InstallOutcome outcome) {
    switch (outcome) {
        case InstallOutcome::installed: return "installed";
        case InstallOutcome::notCompleted: return "not completed";
        case InstallOutcome::tarFailed: return "tar failed";
        case InstallOutcome::refused: return "refused";
    }
    return "?";
}

}  // namespace dm

namespace unpacking {

// A fresh folder under /tmp, removed with all it holds when it ends.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
void makeFolders(const std::string& path);
// Runs `argv` (argv[0] looked up on PATH) with no output; its exit status,
// 128 + n for signal n.
int run(const std::vector<std::string>& argv);

// One entry of a tree: 'f' a file with one link, 'd' a folder, 'h' a file
// with more links, 'l' a link, 'o' anything else; a file's bytes and mode.
struct Entry {
    char kind;
    std::string bytes;
    unsigned mode;
    bool operator==(const Entry& other) const {
        return kind == other.kind && bytes == other.bytes && mode == other.mode;
    }
};
using Tree = std::map<std::string, Entry>;
Tree readTree(const std::string& folder);

// What a tar that unpacks exactly `members` makes, as `shape` gives it of
// a tree read back: path -> "d" for a folder (the folders above the
// members too), "f <size> <SHA-256>" for a file.
using Shape = std::map<std::string, std::string>;
Shape expectedShape(const std::vector<dm::TarMember>& members);
Shape shape(const Tree& tree);
std::string describe(const Shape& shape);
std::string describe(const Tree& tree);

// A tar as the install runs it: a folder with `tar` in it, for the front of PATH.
struct Tar {
    const char* name;
    std::string program;
};
// GNU tar, Debian's BusyBox, BusyBox of the default configuration
// ($DRIVERMANAGER_DEFAULT_BUSYBOX); the test fails when one is missing.
const std::vector<Tar>& tars();

// What `tar -xf` with `tar` unpacks from the bytes `archive` into a folder
// of its own: its status, and the tree in `tree`.
int unpackWith(const Tar& tar, const std::string& archive, Tree& tree);

// PATH with `folder` first, while it lives.
class PathFront {
public:
    explicit PathFront(const std::string& folder);
    ~PathFront();
    PathFront(const PathFront&) = delete;
    PathFront& operator=(const PathFront&) = delete;

private:
    std::string before_;
};

// A kernel folder whose extra/ holds an old driver set, to install into.
struct DriverFolder {
    DriverFolder();
    TempFolder root;
    std::string extra;
    // `archive` gzipped into a package, installed with `tar` first on PATH:
    // how installPackage ended; what it wrote to standard error in `errors`.
    dm::InstallOutcome install(const std::string& archive, const Tar& tar);
    std::string errors;
};

}  // namespace unpacking
