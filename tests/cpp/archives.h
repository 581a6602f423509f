// Tar archives made byte by byte, for the tests of the stream check: every
// field can be set, to what no tar writes too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace archives {

const size_t blockSize = 512;

// A header of POSIX form for `path` (of type `type`, `size` data bytes),
// its checksum summed when it is taken.
class Header {
public:
    Header(const std::string& path, char type = '0', unsigned long long size = 0) {
        set(0, path.substr(0, 100));
        set(100, "0000644");
        set(108, "0000000");
        set(116, "0000000");
        size_ = size;
        set(124, octal(size, 11));
        set(136, "14506004260");
        block_[156] = type;
        magic(std::string("ustar\0" "00", 8));
        set(265, "root");
        set(297, "root");
    }

    // Raw bytes at `offset`.
    Header& set(size_t offset, const std::string& bytes) {
        block_.replace(offset, bytes.size(), bytes);
        return *this;
    }
    // A whole field of `length` bytes: `bytes`, NULs after.
    Header& field(size_t offset, size_t length, const std::string& bytes) {
        return set(offset, (bytes + std::string(length, '\0')).substr(0, length));
    }
    Header& magic(const std::string& eight) { return set(257, eight); }
    Header& oldGnu() { return magic(std::string("ustar  \0", 8)); }
    Header& prefix(const std::string& text) { return field(345, 155, text); }
    Header& linkName(const std::string& text) { return field(157, 100, text); }
    Header& sizeField(const std::string& twelve) { return field(124, 12, twelve); }
    // No owner names: GNU tar takes a name it knows over the ids, and reads
    // the ids only without one.
    Header& withoutOwnerNames() { return field(265, 32, "").field(297, 32, ""); }
    // Summed as signed bytes, as old tars did: differs once a byte is above 127.
    Header& signedChecksum() {
        signed_ = true;
        return *this;
    }
    // A checksum field as given, not summed.
    Header& checksum(const std::string& eight) {
        checksum_ = eight;
        return *this;
    }

    std::string block() const {
        std::string out = block_;
        if (!checksum_.empty()) return out.replace(148, 8, checksum_);
        out.replace(148, 8, "        ");
        long long sum = 0;
        for (char c : out) sum += signed_ ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
        return out.replace(148, 8, octal(static_cast<unsigned long long>(sum), 6) + std::string("\0 ", 2));
    }
    unsigned long long size() const { return size_; }

    static std::string octal(unsigned long long value, int digits) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*llo", digits, value);
        return text;
    }

private:
    std::string block_ = std::string(blockSize, '\0');
    std::string checksum_;
    unsigned long long size_ = 0;
    bool signed_ = false;
};

inline std::string padded(const std::string& data) {
    return data + std::string((blockSize - data.size() % blockSize) % blockSize, '\0');
}

// A header and its data (NULs when `data` is shorter than the header says).
inline std::string member(const Header& header, const std::string& data = std::string()) {
    std::string content = data;
    if (content.size() < header.size()) content.resize(static_cast<size_t>(header.size()), '\0');
    return header.block() + padded(content);
}

inline std::string file(const std::string& path, const std::string& data) {
    return member(Header(path, '0', data.size()), data);
}

inline std::string folder(const std::string& path) { return member(Header(path, '5')); }

// GNU's long name for the next member, its NUL counted.
inline std::string longName(const std::string& name) {
    std::string data = name + std::string(1, '\0');
    return member(Header("././@LongLink", 'L', data.size()).oldGnu(), data);
}

// One pax record, its length counted as it must be.
inline std::string record(const std::string& key, const std::string& value) {
    const std::string rest = " " + key + "=" + value + "\n";
    size_t digits = 1;
    while (std::to_string(rest.size() + digits).size() != digits) ++digits;
    return std::to_string(rest.size() + digits) + rest;
}

inline std::string extended(const std::string& records, char type = 'x') {
    return member(Header("PaxHeaders/member", type, records.size()), records);
}

inline std::string end() { return std::string(2 * blockSize, '\0'); }

}  // namespace archives
