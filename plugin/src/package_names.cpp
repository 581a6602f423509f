#include "package_names.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dm {
namespace {

const std::string_view prefix = "vuplus-dvb-modules-";
const std::string_view suffix = packageSuffix;

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The stamp's characters: ASCII letters, digits and "_".
constexpr std::array<bool, 256> stampCharacters = [] {
    std::array<bool, 256> table{};
    for (size_t c = 0; c < 256; ++c) {
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    return table;
}();

bool isStampCharacter(char c) { return stampCharacters[static_cast<unsigned char>(c)]; }

// Everything a package name has before its stamp.
std::string packageNameStart(std::string_view vudevice, std::string_view kernelVersion) {
    return std::string(prefix).append(vudevice).append("-").append(kernelVersion).append("-");
}

// Where the run of stamp characters from `at` ends.
size_t stampEnd(std::string_view text, size_t at) {
    while (at < text.size() && isStampCharacter(text[at])) ++at;
    return at;
}

// How many bytes of the suffix, from its byte `matched` on, stand in `text` from `at`.
size_t suffixMatch(std::string_view text, size_t at, size_t matched) {
    size_t n = 0;
    while (matched + n < suffix.size() && at + n < text.size() && text[at + n] == suffix[matched + n]) ++n;
    return n;
}

// Python's text[start:end]: positions past the end give nothing.
std::string_view slice(std::string_view text, size_t start, size_t end) {
    return start >= text.size() ? std::string_view() : text.substr(start, end - start);
}

// The first eight bytes as a number, zeros past the end: ordered as the texts are.
std::uint64_t bigEndianHead(std::string_view text) {
    std::uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return head;
}

// Of a stamp whose head is known: the rest of it FNV-1a, and all of it mixed.
size_t hashOf(std::uint64_t head, std::string_view stamp) {
    std::uint64_t hash = head ^ stamp.size();
    for (size_t i = 8; i < stamp.size(); ++i) hash = (hash ^ static_cast<unsigned char>(stamp[i])) * 1099511628211ull;
    hash = (hash ^ hash >> 33) * 0xff51afd7ed558ccdull;
    hash = (hash ^ hash >> 33) * 0xc4ceb9fe1a85ec53ull;
    return static_cast<size_t>(hash ^ hash >> 33);
}

}  // namespace

bool isPackageName(std::string_view name, std::string_view vudevice, std::string_view kernelVersion) {
    const std::string start = packageNameStart(vudevice, kernelVersion);
    if (name.size() <= start.size() + suffix.size() || !startsWith(name, start) || !endsWith(name, suffix)) {
        return false;
    }
    const std::string_view stamp = name.substr(start.size(), name.size() - start.size() - suffix.size());
    return std::all_of(stamp.begin(), stamp.end(), isStampCharacter);
}

// The search of the names' start: the rest of it is compared only where its
// first and last byte stand. The start (prefix, device, kernel version)
// overlaps itself nowhere, so few places get far into that comparison and
// the search stays linear on any text.
#ifdef __SSE2__
PackageNameScan::StartSearch::StartSearch(std::string_view start) : start_(start) {}

namespace {

bool equal16(const char* a, const char* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xffff;
}

// Whether `size` bytes at `a` and `b` are the same, sixteen at a time; the
// start is longer than that (the prefix alone is).
bool equalBlocks(const char* a, const char* b, size_t size) {
    for (size_t at = 0; at + 16 < size; at += 16) {
        if (!equal16(a + at, b + at)) return false;
    }
    return equal16(a + size - 16, b + size - 16);
}

}  // namespace

size_t PackageNameScan::StartSearch::find(std::string_view text, size_t from) const {
    const size_t m = start_.size();
    if (text.size() < m) return std::string_view::npos;
    const char* data = text.data();
    const __m128i first = _mm_set1_epi8(start_.front());
    const __m128i last = _mm_set1_epi8(start_.back());
    size_t at = from;
    // Sixteen candidate positions at a time: those whose first and last byte fit.
    for (; at + m + 15 <= text.size(); at += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + m - 1));
        auto fits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        for (; fits != 0; fits &= fits - 1) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctz(fits));
            if (equalBlocks(data + candidate, start_.data(), m)) return candidate;
        }
    }
    for (; at + m <= text.size(); ++at) {
        if (data[at] == start_.front() && data[at + m - 1] == start_.back() &&
            std::memcmp(data + at + 1, start_.data() + 1, m - 2) == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}
#else
// Boyer-Moore-Horspool: the byte under the start's last one decides how far to move.
PackageNameScan::StartSearch::StartSearch(std::string_view start) : start_(start) {
    const size_t m = start_.size();
    shift_.fill(m);
    for (size_t i = 0; i + 1 < m; ++i) shift_[static_cast<unsigned char>(start_[i])] = m - 1 - i;
}

size_t PackageNameScan::StartSearch::find(std::string_view text, size_t from) const {
    const size_t m = start_.size();
    const char* data = text.data();
    for (size_t at = from; at + m <= text.size();) {
        const char last = data[at + m - 1];
        if (last == start_.back() && std::memcmp(data + at, start_.data(), m - 1) == 0) return at;
        at += shift_[static_cast<unsigned char>(last)];
    }
    return std::string_view::npos;
}
#endif

void PackageNameScan::Stamps::add(std::string_view stamp) {
    // An index page names a package twice in a row, in a link and its text.
    if (last_ < entries_.size() && stampOf(entries_[last_]) == stamp) return;
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const std::uint64_t head = bigEndianHead(stamp);
    for (size_t slot = hashOf(head, stamp) & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0) {
            entries_.push_back({head, text_.size(), stamp.size()});
            text_.append(stamp);
            slots_[slot] = entries_.size();
            last_ = entries_.size() - 1;
            return;
        }
        const size_t number = slots_[slot] - 1;
        const Entry& entry = entries_[number];
        if (entry.head == head && entry.size == stamp.size() && stampOf(entry) == stamp) {
            last_ = number;
            return;
        }
    }
}

void PackageNameScan::Stamps::grow() {
    std::vector<size_t> slots(std::max<size_t>(1024, slots_.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t number = 0; number < entries_.size(); ++number) {
        size_t slot = hashOf(entries_[number].head, stampOf(entries_[number])) & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = number + 1;
    }
    slots_.swap(slots);
}

std::string_view PackageNameScan::Stamps::stampOf(const Entry& entry) const {
    return std::string_view(text_).substr(entry.offset, entry.size);
}

std::vector<std::string_view> PackageNameScan::Stamps::newestFirst() {
    std::vector<size_t>().swap(slots_);
    // A stamp that is the start of another sorts after it, as its name's
    // "." after the stamp is below every stamp character.
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        return a.head != b.head ? a.head > b.head : stampOf(a) > stampOf(b);
    });
    std::vector<std::string_view> stamps;
    stamps.reserve(entries_.size());
    for (const Entry& entry : entries_) stamps.push_back(stampOf(entry));
    std::vector<Entry>().swap(entries_);
    return stamps;
}

PackageNameScan::PackageNameScan(std::string_view vudevice, std::string_view kernelVersion)
    : start_(packageNameStart(vudevice, kernelVersion)), search_(start_) {}

// A name is found where the start stands; then come its stamp and the
// suffix. What a piece leaves unfinished goes on in the next one: a name
// begun (openStamp_), or the seam, the last bytes in which the start may
// begin.
void PackageNameScan::feed(std::string_view piece) {
    size_t at = 0;
    while (at < piece.size()) {
        if (open_ != Open::none) {
            at = continueName(piece, at);
        } else if (!seam_.empty()) {
            at = scanAcrossSeam(piece, at);
        } else {
            const size_t rest = scan(piece, at);
            if (open_ == Open::none) seam_.assign(piece.substr(rest));
            at = piece.size();
        }
    }
}

std::vector<std::string_view> PackageNameScan::newestFirst() {
    // A name still open at the end of the page has no end.
    closeOpenName();
    seam_.clear();
    return stamps_.newestFirst();
}

// Finds the names that stand in `text` from `at` on. Returns where a name
// may still begin that `text` holds only the start of (the text's end when
// a name is open).
size_t PackageNameScan::scan(std::string_view text, size_t at) {
    for (size_t begin; (begin = search_.find(text, at)) != std::string_view::npos;) {
        at = nameAt(text, begin);
        if (open_ != Open::none) return text.size();
    }
    return std::max(at, text.size() - std::min(text.size(), start_.size() - 1));
}

// The name whose start stands at `begin`; returns where the search goes on.
size_t PackageNameScan::nameAt(std::string_view text, size_t begin) {
    const size_t stampBegin = begin + start_.size();
    const size_t end = stampEnd(text, stampBegin);
    const std::string_view stamp = text.substr(stampBegin, end - stampBegin);
    if (end == text.size()) {
        open_ = Open::stamp;
        openStamp_.assign(stamp);
        return end;
    }
    if (stamp.empty()) return begin + 1;
    const size_t matched = suffixMatch(text, end, 0);
    if (matched == suffix.size()) {
        stamps_.add(stamp);
        return end + matched;
    }
    if (end + matched == text.size()) {
        open_ = Open::suffix;
        openStamp_.assign(stamp);
        openSuffix_ = matched;
        return text.size();
    }
    // No name here. Another start can begin only where it reaches past the
    // stamp (it holds a "-", which no stamp does), so not before this.
    return std::max(begin + 1, end - (start_.size() - 1));
}

size_t PackageNameScan::continueName(std::string_view text, size_t at) {
    if (open_ == Open::stamp) {
        const size_t end = stampEnd(text, at);
        openStamp_.append(text.substr(at, end - at));
        if (end == text.size()) return end;
        at = end;
        if (openStamp_.empty()) {
            rejectOpenName();
            return at;
        }
        open_ = Open::suffix;
        openSuffix_ = 0;
    }
    const size_t matched = suffixMatch(text, at, openSuffix_);
    openSuffix_ += matched;
    at += matched;
    if (openSuffix_ == suffix.size()) {
        stamps_.add(openStamp_);
        closeOpenName();
    } else if (at < text.size()) {
        rejectOpenName();
    }
    return at;
}

// The open name is none. As in nameAt, a start may still begin in its last
// bytes: they become the seam, rebuilt from what the name was made of.
void PackageNameScan::rejectOpenName() {
    const size_t m = start_.size();
    const size_t suffixBegin = m + openStamp_.size();
    const size_t from = std::max<size_t>(1, suffixBegin - (m - 1));
    seam_.clear();
    if (from < m) seam_.append(start_, from, std::string::npos);
    seam_.append(openStamp_, from < m ? 0 : from - m, std::string::npos);
    seam_.append(suffix.substr(0, openSuffix_));
    closeOpenName();
}

void PackageNameScan::closeOpenName() {
    open_ = Open::none;
    std::string().swap(openStamp_);  // a long stamp gives its memory back
    openSuffix_ = 0;
}

// The seam joined with as much of the piece as a start begun in the seam
// can cover; from there on the piece is scanned in place.
size_t PackageNameScan::scanAcrossSeam(std::string_view piece, size_t at) {
    const size_t head = std::min(piece.size() - at, start_.size() - 1);
    std::string joint;
    joint.swap(seam_);
    const size_t seamSize = joint.size();
    joint.append(piece.substr(at, head));
    const size_t rest = scan(joint, 0);
    if (open_ != Open::none) return at + head;
    if (at + head == piece.size()) {
        seam_.assign(joint, rest, std::string::npos);
        return piece.size();
    }
    // Every start begun in the seam was whole in the joint.
    return at + (rest - seamSize);
}

DriverText::DriverText(std::string_view stamp) {
    auto add = [this](std::string_view part) {
        std::copy(part.begin(), part.end(), text_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ += part.size();
    };
    add(slice(stamp, 6, 8));
    add(".");
    add(slice(stamp, 4, 6));
    add(".");
    add(slice(stamp, 0, 4));
    if (stamp.size() > 8) {
        add(" ver. ");
        for (char c : slice(stamp, 8, 10)) {
            if (c != '_') add(std::string_view(&c, 1));
        }
    }
}

}  // namespace dm
