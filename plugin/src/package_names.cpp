#include "package_names.h"

#include <algorithm>
#include <functional>

namespace dm {
namespace {

const std::string_view prefix = "vuplus-dvb-modules-";
const std::string_view suffix = ".tar.gz";

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The stamp's characters: ASCII letters, digits and "_".
bool isStampCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Everything a package name has before its stamp.
std::string nameStart(std::string_view vudevice, std::string_view kernelVersion) {
    return std::string(prefix).append(vudevice).append("-").append(kernelVersion).append("-");
}

// Python's text[start:end]: positions past the end give nothing.
std::string_view slice(std::string_view text, size_t start, size_t end) {
    return start >= text.size() ? std::string_view() : text.substr(start, end - start);
}

}  // namespace

bool isPackageName(std::string_view name, std::string_view vudevice, std::string_view kernelVersion) {
    const std::string start = nameStart(vudevice, kernelVersion);
    if (name.size() <= start.size() + suffix.size() || !startsWith(name, start) || !endsWith(name, suffix)) {
        return false;
    }
    const std::string_view stamp = name.substr(start.size(), name.size() - start.size() - suffix.size());
    return std::all_of(stamp.begin(), stamp.end(), isStampCharacter);
}

std::vector<std::string> findPackageNames(std::string_view text, std::string_view vudevice,
                                          std::string_view kernelVersion) {
    const std::string start = nameStart(vudevice, kernelVersion);
    std::vector<std::string> names;
    size_t at = text.find(start);
    while (at != std::string_view::npos) {
        size_t stampEnd = at + start.size();
        while (stampEnd < text.size() && isStampCharacter(text[stampEnd])) ++stampEnd;
        // The stamp cannot hold a ".", so no shorter stamp could be followed by the suffix.
        if (stampEnd > at + start.size() && text.substr(stampEnd, suffix.size()) == suffix) {
            names.emplace_back(text.substr(at, stampEnd + suffix.size() - at));
            at = text.find(start, stampEnd + suffix.size());
        } else {
            at = text.find(start, at + 1);
        }
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string driverText(std::string_view name, std::string_view vudevice, std::string_view kernelVersion) {
    const size_t stampStart = nameStart(vudevice, kernelVersion).size();
    const std::string_view stamp = name.substr(stampStart, name.size() - stampStart - suffix.size());
    std::string text = std::string(slice(stamp, 6, 8)) + "." + std::string(slice(stamp, 4, 6)) + "." +
                       std::string(slice(stamp, 0, 4));
    if (stamp.size() > 8) {
        std::string appendix(slice(stamp, 8, 10));
        appendix.erase(std::remove(appendix.begin(), appendix.end(), '_'), appendix.end());
        text += " ver. " + appendix;
    }
    return text;
}

}  // namespace dm
