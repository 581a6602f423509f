#include "tar_stream.h"

#include <climits>
#include <cstring>

namespace dm {
namespace {

using Verdict = StreamCheck::Verdict;

const size_t blockSize = 512;
// PATH_MAX: no file of a longer name can be made.
const unsigned maxPathLength = 4096;
// Writers pad an archive to their record size after its end; nothing else follows.
const unsigned long long maxTrailingBytes = 1 << 20;
const unsigned long maxExtendedRecord = 1 << 20;

// Header fields: offset and length.
struct Field {
    size_t offset;
    size_t length;
};
const Field nameField{0, 100};
const Field sizeField{124, 12};
const Field checksumField{148, 8};
const size_t typeOffset = 156;
const Field prefixField{345, 155};

// An octal number as tar writes it: blanks before, NULs or blanks after.
// The base-256 form that only huge members use is refused.
bool readOctal(const unsigned char* block, Field field, unsigned long long& value) {
    const unsigned char* at = block + field.offset;
    const unsigned char* end = at + field.length;
    while (at < end && *at == ' ') ++at;
    const unsigned char* digits = at;
    unsigned long long number = 0;
    for (; at < end && *at >= '0' && *at <= '7'; ++at) {
        if (number > (ULLONG_MAX >> 3)) return false;
        number = number * 8 + (*at - '0');
    }
    if (at == digits) return false;
    for (; at < end; ++at) {
        if (*at != ' ' && *at != '\0') return false;
    }
    value = number;
    return true;
}

// Both tars accept the sum of the bytes taken as unsigned or as signed,
// the checksum field counted as blanks.
bool checksumMatches(const unsigned char* block) {
    unsigned long long stored = 0;
    if (!readOctal(block, checksumField, stored)) return false;
    long long unsignedSum = 0, signedSum = 0;
    for (size_t i = 0; i < blockSize; ++i) {
        const bool inField = i >= checksumField.offset && i < checksumField.offset + checksumField.length;
        const unsigned char byte = inField ? ' ' : block[i];
        unsignedSum += byte;
        signedSum += static_cast<signed char>(byte);
    }
    return static_cast<long long>(stored) == unsignedSum || static_cast<long long>(stored) == signedSum;
}

bool isZeroBlock(const unsigned char* block) {
    for (size_t i = 0; i < blockSize; ++i) {
        if (block[i] != 0) return false;
    }
    return true;
}

// A NUL-padded name field; an empty one is no name at all and passes.
const char* checkNameField(const unsigned char* block, Field field) {
    PathCheck path;
    size_t i = 0;
    for (; i < field.length && block[field.offset + i] != 0; ++i) path.add(static_cast<char>(block[field.offset + i]));
    return i == 0 ? nullptr : path.finish();
}

const char* refusalOfType(char type) {
    switch (type) {
        case '1': return "a hard link member";
        case '2': return "a symbolic link member";
        case '3':
        case '4': return "a device node member";
        case '6': return "a FIFO member";
        default: return "a member of a kind that tar versions unpack differently";
    }
}

}  // namespace

void PathCheck::add(char c) noexcept {
    if (ended_ || why_) return;
    if (c == '\0') {
        endPart();
        ended_ = true;
        return;
    }
    if (++length_ > maxPathLength) return refuse("a member name longer than a path");
    if (c == '/') {
        if (length_ == 1) return refuse("a member name that starts at the root");
        return endPart();
    }
    ++partLength_;
    dotsOnly_ = dotsOnly_ && c == '.';
}

const char* PathCheck::finish() noexcept {
    if (!ended_) endPart();
    ended_ = true;
    if (length_ == 0) refuse("a member without a name");
    return why_;
}

void PathCheck::endPart() noexcept {
    if (partLength_ == 2 && dotsOnly_) refuse("a member name with \"..\", which leaves the folder");
    if (partLength_ > 0 && ++parts_ > maxFolderDepth) refuse("a member nested too deep");
    partLength_ = 0;
    dotsOnly_ = true;
}

void PathCheck::refuse(const char* why) noexcept {
    if (!why_) why_ = why;
}

void PaxRecords::add(char c) noexcept {
    if (why_) return;
    ++read_;
    switch (field_) {
        case Field::length:
            if (c >= '0' && c <= '9' && read_ < 10) {
                recordLength_ = recordLength_ * 10 + static_cast<unsigned long>(c - '0');
            } else if (c == ' ' && read_ > 1 && recordLength_ <= maxExtendedRecord && recordLength_ > read_) {
                field_ = Field::key;
                keyLength_ = 0;
            } else {
                refuse("a damaged extended header");
            }
            break;
        case Field::key:
            if (read_ == recordLength_ || c == '\n') return refuse("a damaged extended header");
            if (c == '=') return endKey();
            if (keyLength_ + 1 < sizeof key_) key_[keyLength_] = c;
            ++keyLength_;
            break;
        case Field::value:
            if (read_ == recordLength_) return endRecord(c);
            if (isPath_) path_.add(c);
            break;
    }
}

const char* PaxRecords::finish() noexcept {
    if (field_ != Field::length || read_ != 0) refuse("a damaged extended header");
    return why_;
}

void PaxRecords::endKey() noexcept {
    const bool whole = keyLength_ < sizeof key_;
    key_[whole ? keyLength_ : sizeof key_ - 1] = '\0';
    if (whole && std::strcmp(key_, "size") == 0) return refuse("an extended header that sets a member's size");
    if (std::strncmp(key_, "GNU.sparse.", 11) == 0) return refuse("a sparse file member");
    isPath_ = whole && std::strcmp(key_, "path") == 0;
    path_ = PathCheck();
    field_ = Field::value;
}

void PaxRecords::endRecord(char last) noexcept {
    if (last != '\n') return refuse("a damaged extended header");
    if (isPath_) {
        if (const char* why = path_.finish()) return refuse(why);
    }
    field_ = Field::length;
    recordLength_ = 0;
    read_ = 0;
}

void PaxRecords::refuse(const char* why) noexcept {
    if (!why_) why_ = why;
}

Verdict TarStreamCheck::look(const char* data, size_t size, size_t& passed) noexcept {
    size_t used = 0;
    while (used < size && part_ != Part::afterEnd && !refusal_) used += consume(data + used, size - used);
    if (refusal_) return Verdict::refuse;
    if (part_ != Part::afterEnd) {
        passed = size;
        return Verdict::more;
    }
    passed = used;
    trailing_ += size - used;
    if (trailing_ > maxTrailingBytes) {
        refuse("more data after the archive's end than any record holds");
        return Verdict::refuse;
    }
    return Verdict::end;
}

bool TarStreamCheck::complete() const {
    // A single zero block at the very end is taken for the end by both tars.
    return !refusal_ && (part_ == Part::afterEnd || (zeroBlocks_ == 1 && part_ == Part::header && filled_ == 0));
}

size_t TarStreamCheck::consume(const char* data, size_t size) noexcept {
    switch (part_) {
        case Part::header: {
            const size_t take = size < blockSize - filled_ ? size : blockSize - filled_;
            std::memcpy(block_ + filled_, data, take);
            filled_ += take;
            if (filled_ == blockSize) {
                filled_ = 0;
                onHeader();
            }
            return take;
        }
        case Part::padding: {
            const size_t take = size < padding_ ? size : static_cast<size_t>(padding_);
            padding_ -= take;
            if (padding_ == 0) part_ = Part::header;
            return take;
        }
        case Part::afterEnd: return size;
        default: return consumeContent(data, size);
    }
}

size_t TarStreamCheck::consumeContent(const char* data, size_t size) noexcept {
    const size_t take = size < content_ ? size : static_cast<size_t>(content_);
    for (size_t i = 0; i < take && part_ == Part::longName; ++i) longName_.add(data[i]);
    for (size_t i = 0; i < take && part_ == Part::extendedHeader; ++i) extended_.add(data[i]);
    content_ -= take;
    if (content_ == 0) endContent();
    return take;
}

void TarStreamCheck::onHeader() noexcept {
    if (isZeroBlock(block_)) {
        if (++zeroBlocks_ == 2) part_ = Part::afterEnd;
        return;
    }
    // GNU tar ends at a lone zero block, BusyBox reads on after it.
    if (zeroBlocks_ > 0) return refuse("a lone zero block inside the archive");
    if (!checksumMatches(block_)) return refuse("a damaged member header");
    unsigned long long size = 0;
    if (!readOctal(block_, sizeField, size)) return refuse("a member header with a damaged size");
    if (block_[nameField.offset] == 0) return refuse("a member without a name");
    if (const char* why = checkNameField(block_, nameField)) return refuse(why);
    if (const char* why = checkNameField(block_, prefixField)) return refuse(why);
    startMember(static_cast<char>(block_[typeOffset]), size);
}

void TarStreamCheck::startMember(char type, unsigned long long size) noexcept {
    content_ = size;
    padding_ = (blockSize - size % blockSize) % blockSize;
    switch (type) {
        case '0':
        case '\0':
            ++files_;
            bytes_ += size;
            part_ = Part::plainData;
            break;
        case '5':
            // The tars disagree on whether a folder's contents are skipped.
            if (size != 0) return refuse("a folder member with contents");
            part_ = Part::plainData;
            break;
        case 'L':
            if (size > maxPathLength + 1) return refuse("a member name longer than a path");
            longName_ = PathCheck();
            part_ = Part::longName;
            break;
        case 'x':
        case 'g':
            extended_ = PaxRecords();
            part_ = Part::extendedHeader;
            break;
        default: return refuse(refusalOfType(type));
    }
    if (content_ == 0) endContent();
}

void TarStreamCheck::endContent() noexcept {
    const char* why = nullptr;
    if (part_ == Part::longName) why = longName_.finish();
    if (part_ == Part::extendedHeader) why = extended_.finish();
    if (why) return refuse(why);
    part_ = padding_ > 0 ? Part::padding : Part::header;
}

void TarStreamCheck::refuse(const char* why) noexcept {
    if (!refusal_) refusal_ = why;
}

}  // namespace dm
