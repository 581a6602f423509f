#include "detection.h"

#include "host/host.h"

#include <optional>
#include <string>
#include <vector>

namespace dm {
namespace {

using host::global;
using py::Ref;

// The box models: the host's model name, the device name in package file
// names, and the main DVB driver module, whose date stands for the
// installed driver.
struct BoxModel {
    const char* model;
    const char* device;
    const char* mainModuleFile;
};

const BoxModel boxModels[] = {
    {"duo", "bm750", "dvb-bcm7335.ko"},          {"solo", "vusolo", "dvb-bcm7325.ko"},
    {"uno", "vuuno", "dvb-bcm7413.ko"},          {"ultimo", "vuultimo", "dvb-bcm7413.ko"},
    {"solo2", "vusolo2", "dvb-bcm7356.ko"},      {"duo2", "vuduo2", "dvb-bcm7424.ko"},
    {"solose", "vusolose", "dvb-bcm7241.ko"},    {"zero", "vuzero", "dvb-bcm7362.ko"},
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The first three parts of a release such as 3.14.28-1.8, the third cut at
// its first "-"; nothing when the release has fewer than three parts.
std::optional<std::string> versionOfRelease(const std::string& release) {
    std::vector<std::string> kernel = splitAt(release, '.');
    if (kernel.size() < 3) return std::nullopt;
    const std::string third = kernel[2].substr(0, kernel[2].find('-'));
    return kernel[0] + "." + kernel[1] + "." + third;
}

// The first entry of `kernel_pathes`, in listing order, that `chosen`
// picks and that has an "extra" folder; None when there is none.
template <class Chosen>
Ref firstWithExtra(const Ref& kernel_pathes, Chosen chosen) {
    Ref found = py::none();
    Ref isdir = global("os").attr("path").attr("isdir");
    py::forEach(kernel_pathes, [&](const Ref& path) {
        const std::string name = py::bytesOf(path);
        if (!chosen(name)) return true;
        if (!py::isTrue(isdir("/lib/modules/" + name + "/extra"))) return true;
        found = path;
        return false;
    });
    return found;
}

// The running kernel's own folder, named as its release, decides when it
// is there: it is the one if it has an "extra" folder, and none is
// otherwise (another kernel's folder would get modules that the running
// kernel never loads). Without it, the first folder in listing order whose
// name starts with the version and that has one.
Ref moduleFolderFor(const std::string& release, const std::string& version) {
    Ref kernel_pathes = global("listdir")("/lib/modules");
    if (py::contains(kernel_pathes, py::str(release))) {
        return firstWithExtra(kernel_pathes, [&](const std::string& name) { return name == release; });
    }
    return firstWithExtra(kernel_pathes,
                          [&](const std::string& name) { return name.compare(0, version.size(), version) == 0; });
}

}  // namespace

Ref getDeviceName() {
    Ref hwdevice = global("HardwareInfoVu")().attr("get_device_name")();
    for (const BoxModel& box : boxModels) {
        if (py::equals(hwdevice, py::str(box.model))) return py::str(box.device);
    }
    return py::str("noDevice");
}

const char* mainModuleFileOf(const Ref& vudevice) {
    for (const BoxModel& box : boxModels) {
        if (py::equals(vudevice, py::str(box.device))) return box.mainModuleFile;
    }
    return nullptr;
}

Ref getKernelVersion() {
    Ref file = py::builtin("open")("/proc/version", "r");
    return py::tryFinally(
        [&] {
            Ref fields = file.attr("readline")().attr("split")();
            const std::string release = py::bytesOf(fields[2]);
            const std::optional<std::string> version = versionOfRelease(release);
            if (!version) return py::tuple({py::none(), py::none()});
            return py::tuple({py::str(*version), moduleFolderFor(release, *version)});
        },
        [&] { file.attr("close")(); });
}

}  // namespace dm
