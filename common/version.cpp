#include "common/version.h"
const char *const zevra_version_string = "0.1.0";
