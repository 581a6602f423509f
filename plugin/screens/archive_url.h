#pragma once

namespace dm {

// The driver archive's base URL, a setting of the build.
extern const char* const archiveBaseUrl;

}  // namespace dm
