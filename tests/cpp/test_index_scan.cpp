// The index scan's work on pages that would make a careless scan take the
// square of their length: a stamp over many pieces, names cut by every
// piece's end, a page of the names' start alone. The work the scan counts
// (bytes searched or copied) stays within a few times the page, so a change
// that makes it quadratic fails here, on any machine, without a clock.
#include "core/driver_names.h"
#include "harness.h"

#include <string>

namespace {

const std::string start = "vuplus-dvb-modules-bm750-3.9.6-";
// The download screen's piece.
const size_t piece = 256 << 10;
const size_t large = 16 << 20;
// Searched once, the carry copied once, the stamp looked at once more when
// it ends: far below this, on any page.
const unsigned long long workPerByte = 4;

struct Page {
    const char* what;
    std::string text;
    size_t names;
};

std::string repeated(const std::string& text, size_t size) {
    std::string page;
    while (page.size() < size) page += text;
    return page;
}

// Names whose starts each piece's end cuts, a byte further on in each piece.
std::string cutByEveryPiece() {
    std::string page;
    for (size_t n = 0; page.size() < large; ++n) {
        page.resize(page.size() + piece - start.size() / 2 + n % start.size(), ' ');
        page += start + "20150305.tar.gz";
    }
    return page;
}

TEST(index_scan_work_stays_linear) {
    const Page pages[] = {
        {"a stamp over many pieces", start + std::string(large, 'a') + ".tar.gz", 1},
        {"a stamp over many pieces, no name", start + std::string(large, 'a') + ".tar.g", 0},
        {"a page of starts alone", repeated(start, large), 0},
        {"near misses", repeated(start + "20150305.tar.g ", large), 0},
        {"names cut by every piece's end", cutByEveryPiece(), 1},
        {"names", repeated("<a href=\"" + start + "20150305_1.tar.gz\">" + start + "20150305_1.tar.gz</a>\n", large), 1},
    };
    for (const Page& page : pages) {
        harness::row(page.what, [&] {
            dm::PackageNameScan scan("bm750", "3.9.6");
            for (size_t at = 0; at < page.text.size(); at += piece) scan.feed(std::string_view(page.text).substr(at, piece));
            EXPECT_EQ(scan.takeNewestFirst().size(), page.names, "names found");
            EXPECT(scan.work() <= workPerByte * page.text.size(),
                   "work " + std::to_string(scan.work()) + " on a page of " + std::to_string(page.text.size()));
        });
    }
}

}  // namespace
