#include "errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dm {

std::string withError(const std::string& what) { return what + ": " + std::strerror(errno); }

void report(const std::string& why) { std::fprintf(stderr, "DriverManager: %s\n", why.c_str()); }

}  // namespace dm
