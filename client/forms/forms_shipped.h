// The standard forms shipped with the client: a form set ("Standard_Forms.tar.zst") with its
// "VERSION" file in the shipped forms folder, unpacked at start into the installed forms folder
// when it is newer than what is installed, over the forms library's version reader and folder
// swap (client/models/forms_library.h); an older client's "form_library" folder is adopted first.
// UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum forms_shipped_result {
    FORMS_SHIPPED_UNPACKED = 0,
    FORMS_SHIPPED_INSTALLED = 1,
    FORMS_SHIPPED_FAILED = 2,
    FORMS_SHIPPED_KEPT = 3  // the target holds forms without a version file: left as it is
};

constexpr size_t FORMS_SHIPPED_SET_MAX = 8388608;  // a shipped set file

// The shipped forms folder next to the program (exe_dir) or under the working folder; "" when
// none holds a readable set.
std::string forms_shipped_dir(const char *exe_dir);
// The shipped version (first line of "VERSION" in the shipped folder); false when there is none.
bool forms_shipped_version(const char *exe_dir, char *buf, size_t size);
// Unpacks the shipped set of folder shipped into target unless target's version is not older, or
// target exists without a version file (forms put there by hand are never deleted by the swap);
// a forms_shipped_result with a sentence in msg.
int forms_shipped_ensure(const char *shipped, const char *target, char *msg, size_t msg_size);
// Installs set bytes into target (written under "<target>.new", then swapped in).
int forms_shipped_install(const uint8_t *bytes, size_t size, const char *target, char *msg, size_t msg_size);
// Moves an older client's forms folder to target when target does not exist and the old folder
// has a version (target's parents made first); true when it was moved.
bool forms_shipped_adopt(const char *old_folder, const char *target);
// At start: adopts "form_library" of the client data folder, then ensures the shipped forms in
// the installed forms folder; a failure goes to the log.
void forms_unpack_shipped();
