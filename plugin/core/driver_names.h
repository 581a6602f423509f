// The vendor's driver package file names:
//   vuplus-dvb-modules-<device>-<kernel version>-<stamp>.tar.gz
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dm {

inline constexpr std::string_view packageSuffix = ".tar.gz";

// Whether `name` is, exactly, the name of a package for `vudevice` and
// `kernelVersion`: the shape that the index scan finds, so that the local
// browser and the download list take the same packages.
bool isPackageName(std::string_view name, std::string_view vudevice, std::string_view kernelVersion);

// The package names for `vudevice` and `kernelVersion` in an archive index
// page that arrives in pieces (markup is not interpreted; both values match
// literally). Only what a name may still need is kept between pieces: the
// page is never whole. Time and memory stay linear in the page whatever it
// holds.
class PackageNameScan {
public:
    PackageNameScan(std::string_view vudevice, std::string_view kernelVersion);

    // The next piece of the page.
    void feed(std::string_view piece);

    // After the last piece: the stamps of the names found, each once, newest
    // first (the names' descending byte order). It empties the scan; the
    // views live as long as the scan.
    std::vector<std::string_view> takeNewestFirst();

    // What every name of this scan has before its stamp.
    std::string_view nameStart() const { return start_; }

    // The bytes the scan has searched or copied so far: a few times the
    // page's length on any page (the tests hold it to that, so that no
    // change makes a long stamp or name cost the square of its length).
    unsigned long long work() const { return work_; }

private:
    // Finds the names' start in a text, in linear time on any text.
    class StartSearch {
    public:
        explicit StartSearch(std::string_view start);
        size_t find(std::string_view text, size_t from) const;

    private:
        std::string start_;
        // How far to move for each pair of bytes under the start's last two,
        // 0 for the start's own last pair; moves are capped to fit a byte.
        std::vector<std::uint8_t> shift_;
        // How far to move past a place whose last pair matched.
        size_t shiftAfterPair_;
    };

    // The distinct stamps, back to back in one buffer.
    class Stamps {
    public:
        void add(std::string_view stamp);
        std::vector<std::string_view> takeNewestFirst();

    private:
        struct Entry {
            std::uint64_t head;  // the first 8 bytes, big-endian and zero-padded: the sort key
            size_t offset;
            size_t size;
        };
        std::string_view stampOf(const Entry& entry) const;
        void grow();

        std::string text_;
        std::vector<Entry> entries_;
        std::vector<size_t> slots_;  // open addressing: entry number + 1, 0 when free
        size_t last_ = 0;            // the entry met last
    };

    // Where a text stops being decided: a name may begin there that the
    // text does not hold whole. `stampOpen`: that name's stamp runs to the
    // text's end.
    struct Undecided {
        size_t at;
        bool stampOpen;
    };

    Undecided scan(std::string_view text, size_t at);
    std::optional<size_t> nameAt(std::string_view text, size_t begin);
    size_t finishCarried(std::string_view piece);
    void carry(std::string_view text, Undecided rest);

    std::string start_;
    // How far past the place of one start the next can begin at the earliest.
    size_t nextStartAfter_;
    StartSearch search_;
    Stamps stamps_;
    // The page so far from where it is undecided on (empty when nothing is).
    std::string carry_;
    // The carry is a name's start and stamp characters: the stamp may go on.
    bool stampOpen_ = false;
    unsigned long long work_ = 0;
};

// The display text of a stamp: "day.month.year", and " ver. <suffix>" when
// the stamp has one.
class DriverText {
public:
    explicit DriverText(std::string_view stamp);
    std::string_view view() const { return {text_.data(), size_}; }

private:
    std::array<char, 18> text_{};
    size_t size_ = 0;
};

}  // namespace dm
