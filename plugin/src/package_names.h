// The vendor's driver package file names:
//   vuplus-dvb-modules-<device>-<kernel version>-<stamp>.tar.gz
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dm {

// The local browser's test of a file: `fullpath` ends with ".tar.gz",
// `filename` starts with the prefix and the device name, and the kernel
// version stands somewhere in `filename`.
bool isPackageFor(std::string_view fullpath, std::string_view filename, std::string_view vudevice,
                  std::string_view kernelVersion);

// Every package name for `vudevice` and `kernelVersion` that stands in an
// archive index page (markup is not interpreted), each once, newest first:
// the names in descending byte order. Both values match literally.
std::vector<std::string> findPackageNames(std::string_view text, std::string_view vudevice,
                                          std::string_view kernelVersion);

// The build date and version suffix a found package name carries, as
// "day.month.year" and " ver. <suffix>" when the stamp has one.
std::string driverText(std::string_view name, std::string_view vudevice, std::string_view kernelVersion);

}  // namespace dm
