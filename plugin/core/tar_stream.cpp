#include "tar_stream.h"

#include <cstring>
#include <new>

namespace dm {
namespace {

using Verdict = StreamCheck::Verdict;

const size_t blockSize = 512;
// PATH_MAX and NAME_MAX: no file of a longer name can be made.
const size_t maxPathLength = 4096;
const size_t maxPartLength = 255;
// Writers pad an archive to their record size after its end; nothing else follows.
const unsigned long long maxTrailingBytes = 1 << 20;
// A path and the times: tar holds the whole header in memory.
const unsigned long long maxExtendedHeader = 16 << 10;

// Header fields: offset and length.
struct Field {
    size_t offset;
    size_t length;
};
const Field nameField{0, 100};
const Field modeField{100, 8};
const Field uidField{108, 8};
const Field gidField{116, 8};
const Field sizeField{124, 12};
const Field mtimeField{136, 12};
const Field checksumField{148, 8};
const size_t typeOffset = 156;
const Field linkNameField{157, 100};
const Field magicField{257, 8};
const Field devMajorField{329, 8};
const Field devMinorField{337, 8};
const Field prefixField{345, 155};

// What follows each header type that passes, as GNU tar 1.34 and BusyBox
// 1.35 (Debian's build and BusyBox's default one) read it; every other
// type is refused. The header's own path counts only for a member.
//
//   type       path shape           data that follows (padded to 512)
//   '0', NUL   not ending in "/"    `size` bytes: the file
//   '0', NUL   ending in "/"        refused: GNU tar and old-GNU-compatible
//                                   BusyBox make a folder of it and read
//                                   its data as headers, Debian's BusyBox
//                                   fails on it
//   '5'        either               none: `size` must be 0 (the tars
//                                   differ on whether they skip data)
//   'L'        not read             `size` bytes: the next member's path
//                                   and one NUL
//   'x'        not read             `size` bytes: pax records for the next
//                                   member
enum class Role { file, folder, longName, extendedHeader };
struct HeaderType {
    char type;
    Role role;
};
const HeaderType headerTypes[] = {
    {'0', Role::file}, {'\0', Role::file}, {'5', Role::folder}, {'L', Role::longName}, {'x', Role::extendedHeader},
};

const HeaderType* headerType(char type) {
    for (const HeaderType& known : headerTypes) {
        if (known.type == type) return &known;
    }
    return nullptr;
}

const char* refusalOfType(char type) {
    switch (type) {
        case '1': return "a hard link member";
        case '2': return "a symbolic link member";
        case '3':
        case '4': return "a device node member";
        case '6': return "a FIFO member";
        case 'g': return "a global extended header, which the tars read differently";
        case 'K': return "a long link name on a member that is not a link";
        case 'S': return "a sparse file member";
        default: return "a member of a kind that tar versions unpack differently";
    }
}

bool inField(Field field, size_t i) { return i >= field.offset && i < field.offset + field.length; }

// An octal number as both tars read it alike: blanks before, one digit at
// least, then only NULs or blanks. A leading NUL (GNU tar skips it, BusyBox
// reads 0), a sign (BusyBox takes it), other white space or bytes after
// the number are refused.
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

bool isEmpty(const unsigned char* block, Field field) {
    for (size_t i = 0; i < field.length; ++i) {
        if (block[field.offset + i] != 0) return false;
    }
    return true;
}

// No digits: blanks, then a NUL before the field ends, then NULs or blanks.
// BusyBox reads 0 as long as the first byte is a blank or NUL; GNU tar
// skips one leading NUL and blanks, then must meet a NUL, not the field's end.
bool isEmptyNumber(const unsigned char* block, Field field) {
    const unsigned char* at = block + field.offset;
    const unsigned char* end = at + field.length;
    if (*at == '\0') ++at;
    while (at < end && *at == ' ') ++at;
    if (at == end) return false;
    for (; at < end; ++at) {
        if (*at != ' ' && *at != '\0') return false;
    }
    return true;
}

// GNU's base-256: a first byte of 0x80, or 0xff for a negative number where
// `negative` allows one, then the two's complement big-endian. Both tars
// take those two first bytes (BusyBox any with the high bit) and read the
// rest alike while the value fits 64 bits; GNU tar refuses more than `most`.
bool isBase256(const unsigned char* block, Field field, bool negative, unsigned long long most) {
    const unsigned char* at = block + field.offset;
    const bool below = at[0] == 0xff && negative;
    if (at[0] != 0x80 && !below) return false;
    const unsigned char extension = below ? 0xff : 0;
    size_t i = 1;
    for (; i + 8 < field.length; ++i) {
        if (at[i] != extension) return false;
    }
    unsigned long long bits = below ? ULLONG_MAX : 0;
    for (; i < field.length; ++i) bits = bits << 8 | at[i];
    return below ? bits >> 63 == 1 : bits <= most;
}

const unsigned long long mostId = 0xffffffffULL;     // uid_t, gid_t, a device number
const unsigned long long mostTime = LLONG_MAX;       // time_t

// A number that says nothing of what is unpacked (an owner, a time, a
// device number of a file): every form that the tars take without
// complaint, since only its value could differ and the install ignores it.
bool isIgnoredNumber(const unsigned char* block, Field field, bool negative, unsigned long long most) {
    unsigned long long ignored = 0;
    return readOctal(block, field, ignored) || isEmptyNumber(block, field) || isBase256(block, field, negative, most);
}

// The sum of the bytes taken as unsigned, the checksum field counted as
// blanks. GNU tar also takes the signed sum, Debian's BusyBox does not.
bool checksumMatches(const unsigned char* block) {
    unsigned long long stored = 0;
    if (!readOctal(block, checksumField, stored)) return false;
    unsigned long long sum = 0;
    for (size_t i = 0; i < blockSize; ++i) sum += inField(checksumField, i) ? ' ' : block[i];
    return stored == sum;
}

bool isZeroBlock(const unsigned char* block) { return isEmpty(block, Field{0, blockSize}); }

enum class Magic { posix, oldGnu, other };

// Exactly POSIX's "ustar\0" "00" or old GNU's "ustar  \0". BusyBox takes
// anything after "ustar" and (built old-GNU-compatible) no magic at all;
// GNU tar reads those as other formats.
Magic magicOf(const unsigned char* block) {
    const unsigned char* magic = block + magicField.offset;
    if (std::memcmp(magic, "ustar\0" "00", magicField.length) == 0) return Magic::posix;
    if (std::memcmp(magic, "ustar  \0", magicField.length) == 0) return Magic::oldGnu;
    return Magic::other;
}

// The header's fields, as the three tars read them, and the forms accepted;
// every other form is refused.
//
//   field            forms accepted          why the tars agree
//   name, prefix     text to the first NUL   both join "prefix/name" (BusyBox
//                    or the field's end;     drops a slash doubled there, the
//                    the prefix only under   kernel does for GNU tar); a header
//                    POSIX magic             with neither ends BusyBox's archive
//   mode             octal                   read alike; the install keeps
//                                            only its 0755 bits
//   size             octal                   it lays the stream out: the one
//                                            form both read alike
//   uid, gid         octal, empty,           the owner only, which the install
//                    base-256 to 2^32 - 1    makes root: GNU tar takes these
//                                            forms (it reads the id where the
//                                            name is unknown), BusyBox too
//                                            (strtoull, base-256 on a high bit)
//   mtime            octal, empty,           the time only, which both set and
//                    base-256 in 64 bits     nothing else reads
//   checksum         octal of the unsigned   Debian's BusyBox takes no other
//                    sum
//   linkname         empty                   BusyBox links any member with one
//   magic, version   POSIX or old GNU        see magicOf
//   uname, gname     any bytes               the owner only, made root
//   devmajor,        octal, empty,           GNU tar reads them only for
//   devminor         base-256 to 2^32 - 1    devices, BusyBox on a first byte
//                                            other than NUL, in these forms
//
// Octal may be padded with blanks before and NULs or blanks after, as
// writers pad it; "empty" is blanks and a NUL, no digits (writers that
// leave an unknown owner out), which both read as 0.
const char* checkFields(const unsigned char* block) {
    if (!checksumMatches(block)) return "a damaged member header";
    const Field exact[] = {modeField, sizeField};
    for (const Field& field : exact) {
        unsigned long long ignored = 0;
        if (!readOctal(block, field, ignored)) return "a member header with a damaged number";
    }
    if (!isIgnoredNumber(block, uidField, false, mostId) || !isIgnoredNumber(block, gidField, false, mostId) ||
        !isIgnoredNumber(block, mtimeField, true, mostTime) || !isIgnoredNumber(block, devMajorField, false, mostId) ||
        !isIgnoredNumber(block, devMinorField, false, mostId)) {
        return "a member header with a damaged number";
    }
    const Magic magic = magicOf(block);
    if (magic == Magic::other) return "a member header of a format the tars read differently";
    // GNU tar ignores these bytes there, BusyBox puts them before the name.
    if (magic == Magic::oldGnu && !isEmpty(block, prefixField)) return "prefix bytes in an old GNU header";
    // BusyBox ends the archive at a header without name and prefix.
    if (block[nameField.offset] == 0 && block[prefixField.offset] == 0) return "a member without a name";
    return nullptr;
}

std::string textOf(const unsigned char* block, Field field) {
    const char* start = reinterpret_cast<const char*>(block + field.offset);
    return std::string(start, strnlen(start, field.length));
}

// The path the ustar header itself gives: the prefix only under POSIX magic.
std::string headerPath(const unsigned char* block) {
    const std::string name = textOf(block, nameField);
    if (magicOf(block) != Magic::posix || block[prefixField.offset] == 0) return name;
    return textOf(block, prefixField) + "/" + name;
}

bool isPrintable(char c) { return c >= 0x20 && c <= 0x7e; }

// `path` as every tar takes it: relative, without ".." among its parts,
// of printable ASCII (which no tar converts), no longer than a path and no
// deeper than the checks of the unpacked folder go; "." only at its start.
// `normal` gets the path that the tars make of it: the kernel takes "a//b"
// for "a/b" and "./a" for "a" (and so do the tars' own folder making and
// BusyBox's joining of prefix and name), and a folder's slash at the end.
const char* checkPath(const std::string& path, std::string& normal) {
    if (path.empty()) return "a member without a name";
    if (path.size() > maxPathLength) return "a member name longer than a path";
    if (path[0] == '/') return "a member name that starts at the root";
    unsigned parts = 0;
    bool leading = true;
    normal.clear();
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        for (char c : part) {
            if (!isPrintable(c)) return "a member name with bytes other than printable ASCII";
        }
        if (part.empty() || (part == "." && leading)) continue;
        leading = false;
        if (part == ".") return "a member name with a \".\" part inside";
        if (part == "..") return "a member name with \"..\", which leaves the folder";
        if (part.size() > maxPartLength) return "a member name with a part longer than a name";
        if (++parts > maxFolderDepth) return "a member nested too deep";
        if (!normal.empty()) normal += '/';
        normal += part;
    }
    return nullptr;
}

// Up to `most` decimal digits from `at`; false when there are none.
bool skipDigits(const std::string& text, size_t& at, size_t most) {
    const size_t first = at;
    while (at < text.size() && at - first < most && text[at] >= '0' && text[at] <= '9') ++at;
    return at > first;
}

// A time as GNU tar reads it without complaint: seconds, a fraction.
bool isTime(const std::string& text) {
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (!skipDigits(text, at, 12)) return false;
    if (at < text.size() && text[at] == '.' && !skipDigits(text, ++at, 9)) return false;
    return at == text.size();
}

// An id as GNU tar reads it without complaint: decimal digits, no sign,
// in uid_t.
bool isId(const std::string& value) {
    size_t at = 0;
    if (!skipDigits(value, at, 10) || at != value.size()) return false;
    return std::stoull(value) <= mostId;
}

bool startsWith(const std::string& text, const char* start) { return text.compare(0, std::strlen(start), start) == 0; }

// The pax records accepted, by key (BusyBox reads path and linkpath alone,
// GNU tar every key below; it warns of the keys it does not know and
// ignores them):
//
//   key                       value                  why the tars agree
//   path                      a path, checked as     both take it for the
//                             every path is          member's path
//   mtime, atime, ctime       a time: seconds and    times only: GNU tar sets
//                             a fraction, as GNU     them, BusyBox ignores them
//                             tar reads it
//   uid, gid                  decimal, in uid_t      owners only: the install
//   uname, gname              any text               makes every entry root's
//   comment, charset          any text               neither reads them
//   hdrcharset                any text               GNU tar 1.34 warns of it
//                                                    and ignores it, BusyBox
//                                                    ignores it; it would only
//                                                    tell how names beyond
//                                                    ASCII are coded, which
//                                                    are refused anyway
//
// Every other key is refused: size and the sparse keys lay the data out for
// GNU tar alone, linkpath makes BusyBox link, extended attributes and ACLs
// are set by GNU tar alone, the rest GNU tar may read.
const char* checkRecord(const std::string& key, const std::string& value) {
    if (key == "path" || key == "uname" || key == "gname" || key == "comment" || key == "charset" ||
        key == "hdrcharset") {
        return nullptr;
    }
    if (key == "mtime" || key == "atime" || key == "ctime") {
        return isTime(value) ? nullptr : "an extended header with a damaged time";
    }
    if (key == "uid" || key == "gid") return isId(value) ? nullptr : "an extended header with a damaged owner id";
    if (key == "size") return "an extended header that sets a member's size";
    if (startsWith(key, "GNU.sparse.")) return "a sparse file member";
    if (key == "linkpath") return "a link name on a member that is not a link";
    if (startsWith(key, "SCHILY.xattr.") || startsWith(key, "LIBARCHIVE.xattr.") || startsWith(key, "SCHILY.acl.")) {
        return "an extended attribute or ACL record, which GNU tar alone sets";
    }
    return "an extended header key that the tars read differently";
}

bool isKeyByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

}  // namespace

Verdict TarStreamCheck::look(const char* data, size_t size, size_t& passed) noexcept {
    size_t used = 0;
    try {
        while (used < size && part_ != Part::afterEnd && !refusal_) used += consume(data + used, size - used);
    } catch (...) {
        // Only allocation fails here: no memory to check with.
        refuse("more than the memory left can check");
    }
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
    const bool ended = part_ == Part::afterEnd || (zeroBlocks_ == 1 && part_ == Part::header && filled_ == 0);
    return !refusal_ && ended;
}

size_t TarStreamCheck::consume(const char* data, size_t size) {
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

size_t TarStreamCheck::consumeContent(const char* data, size_t size) {
    const size_t take = size < content_ ? size : static_cast<size_t>(content_);
    if (part_ == Part::longName) longName_.append(data, take);
    if (part_ == Part::extendedHeader) extended_.append(data, take);
    if (part_ == Part::data && hashing_) digest_.update(data, take);
    content_ -= take;
    if (content_ == 0) endContent();
    return take;
}

void TarStreamCheck::onHeader() {
    if (isZeroBlock(block_)) {
        if (hasLongName_ || hasExtendedHeader_) return refuse("an extended header without its member");
        if (++zeroBlocks_ == 2) part_ = Part::afterEnd;
        return;
    }
    // GNU tar ends at a lone zero block, BusyBox reads on after it.
    if (zeroBlocks_ > 0) return refuse("a lone zero block inside the archive");
    if (const char* why = checkFields(block_)) return refuse(why);
    unsigned long long size = 0;
    readOctal(block_, sizeField, size);
    const char type = static_cast<char>(block_[typeOffset]);
    const HeaderType* known = headerType(type);
    if (!known) return refuse(refusalOfType(type));
    // BusyBox makes a hard link of any member with a link name.
    if (!isEmpty(block_, linkNameField)) return refuse("a link name on a member that is not a link");
    switch (known->role) {
        case Role::longName:
            // Both tars would take the last of two; one is all a member needs.
            if (hasLongName_) return refuse("two long names for one member");
            // The bound keeps a header that announces more from being held.
            if (size > maxPathLength + 1) return refuse("a member name longer than a path");
            // The name and its NUL, or `endContent` would take a NUL from nothing.
            if (size < 2) return refuse("an empty long name");
            hasLongName_ = true;
            return startContent(Part::longName, size);
        case Role::extendedHeader:
            if (hasExtendedHeader_) return refuse("two extended headers for one member");
            if (size > maxExtendedHeader) return refuse("an extended header larger than any path needs");
            hasExtendedHeader_ = true;
            return startContent(Part::extendedHeader, size);
        case Role::folder:
            if (size != 0) return refuse("a folder member with contents");
            return startMember(false, 0);
        case Role::file: return startMember(true, size);
    }
}

void TarStreamCheck::startContent(Part part, unsigned long long size) {
    part_ = part;
    content_ = size;
    padding_ = (blockSize - size % blockSize) % blockSize;
    if (content_ == 0) endContent();
}

void TarStreamCheck::endContent() {
    const Part ended = part_;
    part_ = padding_ > 0 ? Part::padding : Part::header;
    if (ended == Part::data && hashing_) {
        members_.back().digest = digest_.finish();
        hashing_ = false;
    }
    if (ended == Part::longName) {
        // The name and one NUL: bytes after a NUL would be read by neither tar.
        if (longName_.find('\0') != longName_.size() - 1) {
            return refuse("a damaged long name");
        }
        longName_.pop_back();
    }
    if (ended == Part::extendedHeader) readExtendedHeader();
}

// Records in the one form "<length> <key>=<value>\n" that both tars read
// alike: GNU tar skips any blanks after the length, BusyBox one; BusyBox
// stops at the first record it cannot read and goes on.
void TarStreamCheck::readExtendedHeader() {
    const std::string& records = extended_;
    for (size_t at = 0; at < records.size();) {
        size_t digits = at;
        size_t length = 0;
        while (digits < records.size() && records[digits] >= '0' && records[digits] <= '9' && digits - at < 6) {
            length = length * 10 + static_cast<size_t>(records[digits] - '0');
            ++digits;
        }
        const bool leadingZero = digits > at && records[at] == '0';
        if (digits == at || leadingZero || digits >= records.size() || records[digits] != ' ' ||
            length > records.size() - at || records[at + length - 1] != '\n') {
            return refuse("a damaged extended header");
        }
        const size_t keyStart = digits + 1;
        const size_t equals = records.find('=', keyStart);
        const size_t end = at + length - 1;
        if (equals == std::string::npos || equals >= end || equals == keyStart) {
            return refuse("a damaged extended header");
        }
        for (size_t i = keyStart; i < equals; ++i) {
            if (!isKeyByte(records[i])) return refuse("a damaged extended header");
        }
        const std::string key = records.substr(keyStart, equals - keyStart);
        const std::string value = records.substr(equals + 1, end - equals - 1);
        if (value.find('\0') != std::string::npos || value.find('\n') != std::string::npos) {
            return refuse("a damaged extended header");
        }
        if (const char* why = checkRecord(key, value)) return refuse(why);
        if (key == "path") {
            if (hasPaxPath_) return refuse("two paths for one member");
            hasPaxPath_ = true;
            paxPath_ = value;
        }
        at += length;
    }
}

void TarStreamCheck::startMember(bool regular, unsigned long long size) {
    // GNU tar takes a pax path over a long name; BusyBox takes the later.
    if (hasPaxPath_ && hasLongName_) return refuse("a long name and an extended header's path for one member");
    const std::string path = hasPaxPath_ ? paxPath_ : hasLongName_ ? longName_ : headerPath(block_);
    hasLongName_ = hasExtendedHeader_ = hasPaxPath_ = false;
    longName_.clear();
    extended_.clear();
    std::string normal;
    if (const char* why = checkPath(path, normal)) return refuse(why);
    if (regular && path.back() == '/') return refuse("a file member whose name ends in \"/\", which tars read as a folder");
    if (normal.empty()) {
        if (regular) return refuse("a file member that names the folder it unpacks into");
    } else {
        record(normal, regular ? TarMember::Kind::file : TarMember::Kind::folder, size);
        hashing_ = regular && !refusal_;
    }
    startContent(Part::data, size);
}

// Each path once, and none inside a file: the tars would replace, or fail,
// each in its own way.
void TarStreamCheck::record(const std::string& path, TarMember::Kind kind, unsigned long long size) {
    if (members_.size() == maxMembers) return refuse("more members than a driver package has");
    const bool file = kind == TarMember::Kind::file;
    if (file && size > byteBudget_ - bytes_) return refuse("more bytes than the driver folder's file system has room for");
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const auto above = seen_.emplace(path.substr(0, slash), Seen::impliedFolder).first;
        if (above->second == Seen::file) return refuse("a member inside a file member");
    }
    const auto added = seen_.emplace(path, file ? Seen::file : Seen::folder);
    if (!added.second) {
        if (file || added.first->second != Seen::impliedFolder) return refuse("a member named twice");
        added.first->second = Seen::folder;
    }
    if (file) bytes_ += size;
    members_.push_back(TarMember{path, kind, size, Digest{}});
}

void TarStreamCheck::refuse(const char* why) noexcept {
    if (!refusal_) refusal_ = why;
}

}  // namespace dm
