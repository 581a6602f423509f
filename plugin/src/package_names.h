// The vendor's driver package file names:
//   vuplus-dvb-modules-<device>-<kernel version>-<stamp>.tar.gz
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dm {

// Whether `name` is, exactly, the name of a package for `vudevice` and
// `kernelVersion`: the shape that the index scan finds, so that the local
// browser and the download list take the same packages.
bool isPackageName(std::string_view name, std::string_view vudevice, std::string_view kernelVersion);

// Every package name for `vudevice` and `kernelVersion` that stands in an
// archive index page (markup is not interpreted), each once, newest first:
// the names in descending byte order. Both values match literally.
std::vector<std::string> findPackageNames(std::string_view text, std::string_view vudevice,
                                          std::string_view kernelVersion);

// The build date and version suffix a found package name carries, as
// "day.month.year" and " ver. <suffix>" when the stamp has one.
std::string driverText(std::string_view name, std::string_view vudevice, std::string_view kernelVersion);

}  // namespace dm
