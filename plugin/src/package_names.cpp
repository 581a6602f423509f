#include "package_names.h"

#include <string>

namespace dm {
namespace {

const std::string_view prefix = "vuplus-dvb-modules-";
const std::string_view suffix = ".tar.gz";

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool isPackageFor(std::string_view fullpath, std::string_view filename, std::string_view vudevice,
                  std::string_view kernelVersion) {
    return endsWith(fullpath, suffix) && startsWith(filename, std::string(prefix).append(vudevice)) &&
           filename.find(kernelVersion) != std::string_view::npos;
}

}  // namespace dm
