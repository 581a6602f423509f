// The members of a tar stream, checked on their way to tar. What GNU tar
// and BusyBox's tar (in Debian's build and in BusyBox's own default one)
// could unpack differently, or anywhere but inside the folder they unpack
// into, or as anything but plain files and folders, stops the stream before
// tar sees it. What passes is recorded, for the check of the unpacked tree.
#pragma once

#include "pipeline.h"
#include "sha256.h"

#include <climits>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dm {

// How many folders deep a member may lie below the folder it unpacks into.
const unsigned maxFolderDepth = 32;
// A driver package holds tens of modules in a few folders. A thousand
// members is far more than any has, and still bounds the work of tar, of
// the checks and of the moves (and the memory of the list below).
const unsigned maxMembers = 1000;
const unsigned long long noByteBudget = ULLONG_MAX;

// A member that the check let through, as every tar unpacks it: its path
// below the folder tar unpacks into (no "." or empty parts, no slash at
// either end), its kind and, for a file, its size and the SHA-256 of its
// bytes.
struct TarMember {
    enum class Kind { file, folder };
    std::string path;
    Kind kind;
    unsigned long long size;
    Digest digest;
};

class TarStreamCheck final : public StreamCheck {
public:
    // Files announcing more than `byteBudget` bytes in all stop the stream.
    explicit TarStreamCheck(unsigned long long byteBudget = noByteBudget) : byteBudget_(byteBudget) {}

    Verdict look(const char* data, size_t size, size_t& passed) noexcept override;

    // The stream held a whole archive: up to its end marker.
    bool complete() const;
    // Why the stream was refused; nullptr while it was not.
    const char* refusal() const { return refusal_; }
    // Every member let through, in the archive's order; each path once.
    const std::vector<TarMember>& members() const { return members_; }

private:
    enum class Part { header, data, longName, extendedHeader, padding, afterEnd };
    enum class Seen { file, folder, impliedFolder };

    size_t consume(const char* data, size_t size);
    size_t consumeContent(const char* data, size_t size);
    void onHeader();
    void startContent(Part part, unsigned long long size);
    void endContent();
    void startMember(bool regular, unsigned long long size);
    void record(const std::string& path, TarMember::Kind kind, unsigned long long size);
    void readExtendedHeader();
    void refuse(const char* why) noexcept;

    unsigned long long byteBudget_;
    Part part_ = Part::header;
    unsigned char block_[512] = {};
    size_t filled_ = 0;
    unsigned long long content_ = 0;
    unsigned long long padding_ = 0;
    int zeroBlocks_ = 0;
    unsigned long long trailing_ = 0;
    // The data of the member recorded last goes through `digest_`.
    bool hashing_ = false;
    Sha256 digest_;
    // What the headers before a member said of it: a GNU long name, a pax
    // header (its records, then the path it set).
    std::string longName_;
    bool hasLongName_ = false;
    std::string extended_;
    bool hasExtendedHeader_ = false;
    std::string paxPath_;
    bool hasPaxPath_ = false;
    const char* refusal_ = nullptr;
    unsigned long long bytes_ = 0;
    std::vector<TarMember> members_;
    std::map<std::string, Seen> seen_;
};

}  // namespace dm
