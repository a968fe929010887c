#include "client/forms/forms_shipped.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/client_platform.h"
#include "client/forms/form_set.h"
#include "client/forms/form_inputs.h"
#include "client/models/forms_library.h"
#include "client/models/zip_extract.h"
#include "common/log.h"
#include "common/text.h"

namespace {

constexpr const char *SET_FILE = "Standard_Forms.tar.zst";
constexpr const char *VERSION_FILE = "Standard_Forms_Version.dat";
constexpr size_t WRITE_PATH_MAX = 1099;

bool exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

bool readable(const std::string &p) {
    FILE *f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void say(char *msg, size_t size, const std::string &text) {
    if (msg && size) text_copy(msg, size, text.c_str());
}

// Every file of the set below folder; false at the first that cannot be written.
bool write_set(const form_set *set, const std::string &folder) {
    for (int i = 0; i < set->count; i++) {
        const form_set_file &f = set->files[i];
        const std::string path = folder + "/" + f.path;
        if (path.size() > WRITE_PATH_MAX || zip_make_parents(path.c_str()) != 0) return false;
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) return false;
        const bool whole = f.size == 0 || std::fwrite(form_set_data(set, &f), 1, f.size, out) == f.size;
        if (std::fclose(out) != 0 || !whole) return false;
    }
    return true;
}

}  // namespace

std::string forms_shipped_dir(const char *exe_dir) {
    const std::string exe = exe_dir ? exe_dir : ".";
    const std::string candidates[] = {exe + "/resources/winlink_forms", "resources/winlink_forms",
                                      "client/resources/winlink_forms", "../resources/winlink_forms",
                                      exe + "/../../resources/winlink_forms"};
    for (const std::string &c : candidates)
        if (readable(c + "/" + SET_FILE)) return c;
    return "";
}

bool forms_shipped_version(const char *exe_dir, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    const std::string dir = forms_shipped_dir(exe_dir);
    std::string v;
    if (dir.empty() || !forms_version_file((dir + "/VERSION").c_str(), &v)) return false;
    if (buf && size) text_copy(buf, size, v.c_str());
    return true;
}

int forms_shipped_install(const uint8_t *bytes, size_t size, const char *target, char *msg, size_t msg_size) {
    form_set set;
    char why[256];
    if (!target || !target[0]) {
        say(msg, msg_size, "The shipped forms could not be written to the data folder");
        return FORMS_SHIPPED_FAILED;
    }
    if (!form_set_open(bytes, size, &set, why, sizeof why)) {
        say(msg, msg_size, std::string("The shipped forms did not open: ") + why);
        return FORMS_SHIPPED_FAILED;
    }
    const form_set_file *vf = form_set_find(&set, VERSION_FILE);
    std::string shipped, installed;
    if (!vf ||
        !forms_version_text(reinterpret_cast<const char *>(form_set_data(&set, vf)), vf->size, &shipped)) {
        form_set_free(&set);
        say(msg, msg_size, std::string("The shipped forms have no ") + VERSION_FILE);
        return FORMS_SHIPPED_FAILED;
    }
    const bool versioned = forms_version_read(target, &installed);
    if (versioned && forms_version_cmp(installed.c_str(), shipped.c_str()) >= 0) {
        form_set_free(&set);
        say(msg, msg_size, "Forms " + installed + " are installed");
        return FORMS_SHIPPED_INSTALLED;
    }
    // Forms put there by hand carry no version file: the swap would delete them.
    if (!versioned && exists(target)) {
        form_set_free(&set);
        say(msg, msg_size, std::string("The shipped forms were not unpacked: ") + target +
                               " holds forms without a version file, and they are kept");
        return FORMS_SHIPPED_KEPT;
    }
    const std::string fresh = std::string(target) + ".new";
    zip_remove_tree(fresh.c_str());
    const bool written = write_set(&set, fresh);
    form_set_free(&set);
    if (!written) {
        zip_remove_tree(fresh.c_str());
        say(msg, msg_size, "The shipped forms could not be written to the data folder");
        return FORMS_SHIPPED_FAILED;
    }
    if (!forms_folder_swap(target)) {
        say(msg, msg_size, "The shipped forms could not be written to the data folder");
        return FORMS_SHIPPED_FAILED;
    }
    say(msg, msg_size, "Forms " + shipped + " unpacked");
    return FORMS_SHIPPED_UNPACKED;
}

int forms_shipped_ensure(const char *shipped, const char *target, char *msg, size_t msg_size) {
    const std::string s = shipped ? shipped : "";
    std::string have, offered;
    if (forms_version_file((s + "/VERSION").c_str(), &offered) && forms_version_read(target, &have) &&
        forms_version_cmp(have.c_str(), offered.c_str()) >= 0) {
        say(msg, msg_size, "Forms " + have + " are installed");
        return FORMS_SHIPPED_INSTALLED;
    }
    const std::string path = s + "/" + SET_FILE;
    std::string bytes;
    if (!forms_read_file(path.c_str(), FORMS_SHIPPED_SET_MAX, &bytes)) {
        say(msg, msg_size, "The shipped forms are missing: " + path);
        return FORMS_SHIPPED_FAILED;
    }
    return forms_shipped_install(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), target, msg,
                                 msg_size);
}

bool forms_shipped_adopt(const char *old_folder, const char *target) {
    std::string v;
    if (!old_folder || !target || !target[0] || exists(target) || !forms_version_read(old_folder, &v))
        return false;
    if (zip_make_parents(target) != 0) return false;
    return std::rename(old_folder, target) == 0;
}

void forms_unpack_shipped() {
    const std::string target = form_library_folder();
    const std::string old = std::string(client_data_dir()) + "/form_library";
    forms_shipped_adopt(old.c_str(), target.c_str());
    const std::string shipped = forms_shipped_dir(client_exe_dir());
    char msg[512];
    if (shipped.empty()) return;  // a build without shipped forms
    const int r = forms_shipped_ensure(shipped.c_str(), target.c_str(), msg, sizeof msg);
    if (r == FORMS_SHIPPED_FAILED || r == FORMS_SHIPPED_KEPT) log_write(LOG_WARN, LOG_CAT_GENERAL, "%s", msg);
}
