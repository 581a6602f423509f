#include "archive_url.h"

namespace dm {

const char* const archiveBaseUrl = DRIVERMANAGER_ARCHIVE_BASE_URL;

}  // namespace dm
