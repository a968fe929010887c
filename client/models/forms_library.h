// The standard forms library: a download the operator asks for (the station fetches the archive
// from the forms server, the client polls it about once a second, pulls it in chunks of 45,000
// bytes, checks and installs it in place of the old folder), and reading the installed version
// (the first line of "Standard_Forms_Version.dat"). An older set never replaces a newer one, and
// every failure leaves the installed folder in place. One download per process; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/models/zip_extract.h"

struct zevra_client;

enum form_library_phase_t { FORM_LIB_IDLE = 0, FORM_LIB_WAITING = 1, FORM_LIB_RECEIVING = 2, FORM_LIB_INSTALLED = 3, FORM_LIB_FAILED = 4 };

// The installed forms folder: "winlink" in the "forms" folder of the client's data.
std::string form_library_folder();
// Starts a download into target (the forms folder, replaced whole) unless one runs; false when an
// argument is missing or one runs.
bool form_library_start(zevra_client *link, const char *target, zip_inflate_fn inflate);
// Every frame while the forms window is open: polls the station while it fetches.
void form_library_tick(zevra_client *link, double now_s);
int form_library_phase();
bool form_library_busy();
const char *form_library_status();
// Grows by one with every library installed, so views can reload.
uint32_t form_library_generation();
// Forgets the download (a new process state, for tests).
void form_library_reset();
// Tests fail the folder swap with their own rename.
void form_library_set_rename(int (*rename_fn)(const char *from, const char *to));

// The installed version of a forms folder (the version file's first line, blanks dropped); false
// when there is none.
bool forms_version_read(const char *folder, std::string *version);
// The same reading of a version file at path, and of a version file's bytes (the first line
// within the first 63 bytes, up to CR or LF, blanks and tabs dropped; empty is no version).
bool forms_version_file(const char *path, std::string *version);
bool forms_version_text(const char *bytes, size_t n, std::string *version);
// Compares two version texts (1 to 6 parts of digits, each at most 1,000,000, joined by single
// dots) part by part, a missing part counting 0: 1 when a is later, -1 when earlier, 0 when equal.
// An unreadable text is earlier than any readable one; two unreadable ones are equal.
int forms_version_cmp(const char *a, const char *b);
// Puts "<target>.new" in the place of target: the old folder is named "<target>.old" for the swap
// and removed after it. When the swap fails the old folder gets its name back, the new one is
// removed, and the answer is false.
bool forms_folder_swap(const char *target);
