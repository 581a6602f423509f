/*
 * Runs real tar programs on an archive and brings the result into a form that can be compared with
 * what the stream check recorded. unpackWith writes the archive to a temporary folder, runs the
 * tar there and reads the outcome back as a Tree. shape and expectedShape then reduce a tree and a
 * member list to the same map of path to text, so that equal maps mean equal paths, kinds, sizes
 * and digests. Anything that cannot be set up ends the test through harness::fail.
 */
#include "unpacking.h"

#include "check_runner.h"
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace unpacking {
namespace {

int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

namespace {

// Adds everything under folder/below to the tree, keyed by its path relative to folder. The names
// are collected and the directory closed before going deeper, so nesting does not pile up open
// directories.
void readInto(const std::string& folder, const std::string& below, Tree& tree) {
    const std::string base = below.empty() ? folder : folder + "/" + below;
    DIR* dir = opendir(base.c_str());
    if (!dir) harness::fail(__FILE__, __LINE__, "cannot list " + base);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = below.empty() ? name : below + "/" + name;
        struct stat status {};
        // lstat describes a symbolic link itself, so a link to a folder is recorded and not walked
        // into.
        lstat((folder + "/" + path).c_str(), &status);
        const unsigned mode = status.st_mode & 07777;
        if (S_ISDIR(status.st_mode)) {
            tree[path] = Entry{'d', std::string(), mode};
            readInto(folder, path, tree);
        } else if (S_ISREG(status.st_mode)) {
            // A file with more than one link gets its own kind, 'h', which sets it apart from a
            // plain file with the same bytes.
            tree[path] = Entry{status.st_nlink > 1 ? 'h' : 'f', readFile(folder + "/" + path), mode};
        } else {
            // Neither links nor special files are opened: reading a FIFO with no writer would
            // block.
            tree[path] = Entry{S_ISLNK(status.st_mode) ? 'l' : 'o', std::string(), 0};
        }
    }
}

}  // namespace

TempFolder::TempFolder() {
    char pattern[] = "/tmp/drivermanager-test-XXXXXX";
    if (!mkdtemp(pattern)) harness::fail(__FILE__, __LINE__, "cannot make a folder in /tmp");
    path_ = pattern;
}

// FTW_DEPTH visits a folder after its contents, since remove fails on a folder that is not empty;
// FTW_PHYS keeps the walk from following links out of the folder.
TempFolder::~TempFolder() { nftw(path_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) harness::fail(__FILE__, __LINE__, "cannot write " + path);
}

void makeFolders(const std::string& path) {
    // Starts past the leading slash. For /tmp/x/sub it makes /tmp, /tmp/x and, when no slash is
    // left, the whole path; folders that already exist are accepted.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) harness::fail(__FILE__, __LINE__, "cannot make " + folder);
        if (slash == std::string::npos) return;
    }
}

// Runs a program found through PATH with its output discarded, and waits for it. Returns its exit
// status, 127 when it could not be started, or 128 plus the signal that ended it, such as 137 for
// signal 9.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp(pointers[0], pointers.data());
        // _exit skips the exit handlers and the flushing of stdio buffers, which the child has
        // copied from its parent.
        _exit(127);
    }
    int status = 0;
    pid_t waited;
    // The fuzzer's timer interrupts the wait.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (pid < 0 || waited != pid) harness::fail(__FILE__, __LINE__, "cannot run " + argv[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Tree readTree(const std::string& folder) {
    Tree tree;
    readInto(folder, std::string(), tree);
    return tree;
}

namespace {

std::string fileShape(unsigned long long size, const dm::Digest& digest) {
    return "f " + std::to_string(size) + " " + archives::hex(digest);
}

}  // namespace

Shape expectedShape(const std::vector<dm::TarMember>& members) {
    Shape shaped;
    for (const dm::TarMember& member : members) {
        // Adds each parent folder of the path, as unpacking creates them even when the archive has
        // no entry for them: sub/b.ko alone also gives sub as "d".
        for (size_t slash = member.path.find('/'); slash != std::string::npos; slash = member.path.find('/', slash + 1)) {
            shaped[member.path.substr(0, slash)] = "d";
        }
        const bool file = member.kind == dm::TarMember::Kind::file;
        shaped[member.path] = file ? fileShape(member.size, member.digest) : "d";
    }
    return shaped;
}

Shape shape(const Tree& tree) {
    Shape shaped;
    for (const auto& entry : tree) {
        const std::string& bytes = entry.second.bytes;
        // Kinds other than folder and plain file stay a bare letter, which expectedShape does not
        // produce for a file, so a hard link or symbolic link shows up as a difference.
        shaped[entry.first] = entry.second.kind == 'd' ? std::string("d")
                            : entry.second.kind == 'f' ? fileShape(bytes.size(), archives::sha256Of(bytes))
                                                       : std::string(1, entry.second.kind);
    }
    return shaped;
}

std::string describe(const Shape& shape) {
    std::string out;
    for (const auto& entry : shape) out += (out.empty() ? "" : " ") + entry.first + ":" + entry.second;
    return "{" + out + "}";
}

std::string describe(const Tree& tree) {
    std::string out;
    for (const auto& entry : tree) {
        out += (out.empty() ? "" : " ") + entry.first + ":" + entry.second.kind;
        if (entry.second.kind != 'd') out += std::to_string(entry.second.bytes.size());
    }
    return "{" + out + "}";
}

// The programs are looked for once, at the first call. When one is missing, fail throws out of the
// initializer and the next call tries again.
const std::vector<Tar>& tars() {
    static const std::vector<Tar> all = [] {
        const char* built = std::getenv("DRIVERMANAGER_DEFAULT_BUSYBOX");
        if (!built || access(built, X_OK) != 0) {
            harness::fail(__FILE__, __LINE__,
                          "no BusyBox of the default configuration: set DRIVERMANAGER_DEFAULT_BUSYBOX "
                          "(tools/busybox_default.sh builds it)");
        }
        for (const char* tool : {"/bin/tar", "/bin/busybox"}) {
            if (access(tool, X_OK) != 0) harness::fail(__FILE__, __LINE__, std::string(tool) + " is missing: run tools/setup.sh");
        }
        return std::vector<Tar>{{"GNU tar", "/bin/tar"}, {"Debian's BusyBox", "/bin/busybox"},
                                {"default BusyBox", built}};
    }();
    return all;
}

int unpackWith(const Tar& tar, const std::string& archive, Tree& tree) {
    const TempFolder place;
    const std::string file = place.path() + "/archive.tar", folder = place.path() + "/out";
    writeFile(file, archive);
    makeFolders(folder);
    // BusyBox called by its own name needs the applet as its first argument; /bin/tar takes the
    // options directly.
    const int status = tar.program == "/bin/tar" ? run({tar.program, "-xf", file, "-C", folder})
                                                 : run({tar.program, "tar", "-xf", file, "-C", folder});
    // Read whatever the status is, and before place is destroyed with the unpacked files.
    tree = readTree(folder);
    return status;
}

// Keeps its own copy of PATH, as setenv may invalidate the text getenv returned. The folder goes
// first so that its programs are found before those of the same name elsewhere, until the
// destructor puts the copy back.
PathFront::PathFront(const std::string& folder) : before_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
    setenv("PATH", (folder + ":" + before_).c_str(), 1);
}

PathFront::~PathFront() { setenv("PATH", before_.c_str(), 1); }

}  // namespace unpacking
