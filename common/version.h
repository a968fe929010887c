// Build identity shared by every program.
#pragma once
extern const char *const zevra_version_string;
