#include "driver_names.h"

#include <algorithm>
#include <cstring>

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

// How many bytes of the suffix stand in `text` from `at`.
size_t suffixMatch(std::string_view text, size_t at) {
    size_t n = 0;
    while (n < suffix.size() && at + n < text.size() && text[at + n] == suffix[n]) ++n;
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

// The two bytes from `at` as one number, an index into a table of pairs.
size_t pairAt(const char* at) {
    return static_cast<size_t>(static_cast<unsigned char>(at[0])) << 8 | static_cast<unsigned char>(at[1]);
}

// The shortest move that lines a text up with itself again: its length,
// unless an end of it is also its beginning.
size_t periodOf(std::string_view text) {
    for (size_t move = 1; move < text.size(); ++move) {
        if (text.substr(move) == text.substr(0, text.size() - move)) return move;
    }
    return text.size();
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

// The search of the names' start, Boyer-Moore-Horspool on pairs of bytes:
// the two bytes under the start's last two decide how far to move. On index
// pages, whose text is mostly the start's own letters, pairs give far longer
// moves than single bytes. Only where the last pair is the start's is the
// rest compared, so the search stays linear in the page.
PackageNameScan::StartSearch::StartSearch(std::string_view start) : start_(start), shift_(1 << 16) {
    const size_t m = start_.size();
    const auto capped = [](size_t shift) { return static_cast<std::uint8_t>(std::min<size_t>(shift, 255)); };
    std::fill(shift_.begin(), shift_.end(), capped(m - 1));
    for (size_t i = 0; i + 2 < m; ++i) shift_[pairAt(&start_[i])] = capped(m - 2 - i);
    std::uint8_t& lastPair = shift_[pairAt(&start_[m - 2])];
    shiftAfterPair_ = lastPair;
    lastPair = 0;
}

size_t PackageNameScan::StartSearch::find(std::string_view text, size_t from) const {
    const size_t m = start_.size();
    if (text.size() < m) return std::string_view::npos;
    const char* data = text.data();
    const size_t lastStart = text.size() - m;
    for (size_t at = from; at <= lastStart; at += shiftAfterPair_) {
        // The quick loop: only moves, until the last pair is the start's.
        for (size_t shift; (shift = shift_[pairAt(data + at + m - 2)]) != 0;) {
            at += shift;
            if (at > lastStart) return std::string_view::npos;
        }
        if (std::memcmp(data + at, start_.data(), m - 2) == 0) return at;
    }
    return std::string_view::npos;
}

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

std::vector<std::string_view> PackageNameScan::Stamps::takeNewestFirst() {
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
    : start_(packageNameStart(vudevice, kernelVersion)), nextStartAfter_(periodOf(start_)), search_(start_) {}

// A name is found where the start stands; then come its stamp and the
// suffix. What a piece leaves undecided, its end from where a name may begin
// that it does not hold whole, is carried into the next one.
void PackageNameScan::feed(std::string_view piece) {
    const size_t at = carry_.empty() ? 0 : finishCarried(piece);
    if (at < piece.size()) carry(piece, scan(piece, at));
}

std::vector<std::string_view> PackageNameScan::takeNewestFirst() {
    // What is still undecided at the end of the page is no whole name.
    carry(std::string_view(), {0, false});
    return stamps_.takeNewestFirst();
}

// Finds the names that stand in `text` from `at` on.
PackageNameScan::Undecided PackageNameScan::scan(std::string_view text, size_t at) {
    work_ += text.size() - std::min(at, text.size());
    for (size_t begin; (begin = search_.find(text, at)) != std::string_view::npos;) {
        const std::optional<size_t> next = nameAt(text, begin);
        if (!next) return {begin, stampEnd(text, begin + start_.size()) == text.size()};
        at = *next;
    }
    // A start may still begin in the last bytes.
    return {std::max(at, text.size() - std::min(text.size(), start_.size() - 1)), false};
}

// The name whose start stands at `begin`: where the search goes on, nothing
// when the name runs to the text's end.
std::optional<size_t> PackageNameScan::nameAt(std::string_view text, size_t begin) {
    const size_t stampBegin = begin + start_.size();
    const size_t end = stampEnd(text, stampBegin);
    if (end == text.size()) return std::nullopt;
    const std::string_view stamp = text.substr(stampBegin, end - stampBegin);
    if (stamp.empty()) return begin + nextStartAfter_;
    const size_t matched = suffixMatch(text, end);
    if (matched == suffix.size()) {
        stamps_.add(stamp);
        return end + matched;
    }
    if (end + matched == text.size()) return std::nullopt;
    // No name here. Another start can begin only where it reaches past the
    // stamp (it holds a "-", which no stamp does), and not inside this one
    // unless the start lines up with itself there.
    return std::max(begin + nextStartAfter_, end - (start_.size() - 1));
}

// The carry joined with as many of the piece's first bytes as decide what it
// began (more when a name begun there reaches further); returns where the
// piece is scanned on in place, its end when the carry still goes on.
size_t PackageNameScan::finishCarried(std::string_view piece) {
    const size_t stampRun = stampOpen_ ? stampEnd(piece, 0) : 0;
    work_ += stampRun;
    if (stampRun == piece.size()) {  // a stamp longer than a piece
        carry_.append(piece);
        return piece.size();
    }
    const size_t carried = carry_.size();
    for (size_t take = stampRun + 2 * start_.size();; take *= 2) {
        carry_.resize(carried);
        carry_.append(piece.substr(0, take));
        work_ += std::min(take, piece.size());
        const Undecided rest = scan(carry_, 0);
        if (take >= piece.size()) {
            carry(carry_, rest);
            return piece.size();
        }
        if (rest.at >= carried) {
            carry(std::string_view(), {0, false});
            return rest.at - carried;
        }
    }
}

// Keeps what `text` leaves undecided for the next piece.
void PackageNameScan::carry(std::string_view text, Undecided rest) {
    // A new string: a long stamp's buffer gives its memory back.
    carry_ = std::string(text.substr(std::min(rest.at, text.size())));
    work_ += carry_.size();
    stampOpen_ = rest.stampOpen;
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
