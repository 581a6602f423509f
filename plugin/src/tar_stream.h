// The members of a tar stream, checked on their way to tar. What GNU tar
// and BusyBox's tar could unpack differently, or anywhere but inside the
// folder they unpack into, or as anything but plain files and folders,
// stops the stream before tar sees it. The memory used is the same for
// every stream, whatever its names or number of members.
#pragma once

#include "tools.h"

#include <cstddef>

namespace dm {

// How many folders deep a member may lie below the folder it unpacks into.
const unsigned maxFolderDepth = 32;

// A member's path as tar takes it, byte by byte: relative, without ".."
// among its parts, no longer than a path and no deeper than the checks of
// the unpacked folder go.
class PathCheck {
public:
    void add(char c) noexcept;
    // After the last byte: why the path is refused, or nullptr.
    const char* finish() noexcept;

private:
    void endPart() noexcept;
    void refuse(const char* why) noexcept;

    unsigned length_ = 0;
    unsigned partLength_ = 0;
    unsigned parts_ = 0;
    bool dotsOnly_ = true;
    bool ended_ = false;
    const char* why_ = nullptr;
};

// The records of a pax extended header, "<length> <key>=<value>\n", byte by
// byte: a path is checked; a size or sparse map, which the two tars do not
// read alike, is refused.
class PaxRecords {
public:
    void add(char c) noexcept;
    const char* finish() noexcept;

private:
    enum class Field { length, key, value };
    void endKey() noexcept;
    void endRecord(char last) noexcept;
    void refuse(const char* why) noexcept;

    Field field_ = Field::length;
    unsigned long recordLength_ = 0;
    unsigned long read_ = 0;
    char key_[24] = {};
    size_t keyLength_ = 0;
    bool isPath_ = false;
    PathCheck path_;
    const char* why_ = nullptr;
};

class TarStreamCheck final : public StreamCheck {
public:
    Verdict look(const char* data, size_t size, size_t& passed) noexcept override;

    // The stream held a whole archive: up to its end marker.
    bool complete() const;
    // Why the stream was refused; nullptr while it was not.
    const char* refusal() const { return refusal_; }
    // The plain files among the members: how many, and their bytes.
    unsigned long long files() const { return files_; }
    unsigned long long bytes() const { return bytes_; }

private:
    enum class Part { header, plainData, longName, extendedHeader, padding, afterEnd };
    size_t consume(const char* data, size_t size) noexcept;
    size_t consumeContent(const char* data, size_t size) noexcept;
    void onHeader() noexcept;
    void startMember(char type, unsigned long long size) noexcept;
    void endContent() noexcept;
    void refuse(const char* why) noexcept;

    Part part_ = Part::header;
    unsigned char block_[512] = {};
    size_t filled_ = 0;
    unsigned long long content_ = 0;
    unsigned long long padding_ = 0;
    int zeroBlocks_ = 0;
    unsigned long long trailing_ = 0;
    PathCheck longName_;
    PaxRecords extended_;
    const char* refusal_ = nullptr;
    unsigned long long files_ = 0;
    unsigned long long bytes_ = 0;
};

}  // namespace dm
