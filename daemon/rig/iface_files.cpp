// Loading, listing and finding interface files.
#include "daemon/rig/iface_files.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/text.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_files.h"

namespace {

// Turns interface files into records and picks records out of a list. Loading reads the whole
// text, lets the rig-file parser fill a description and copies out what concerns the card; a file
// without an audio interface that has a USB id gives no record. Listing walks the folders in order
// and loads into the caller's array, while lookup by name goes to one file. The matching functions
// open nothing: they search a list filled beforehand and return pointers into it, valid only as
// long as that list. The forms without _in take their folders from rig_files_dirs.
constexpr int kSeenNames = 48;

bool read_capped(const char *path, std::string *out, size_t cap) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    out->assign(cap, '\0');
    const size_t n = std::fread(out->data(), 1, cap, f);
    std::fclose(f);
    out->resize(n);
    return true;
}

const char *const *stored_dirs(int *n) {
    // Static because the caller uses the array after the return; every call refills the same one.
    static const char *dirs[RIG_FILES_MAX_DIRS];
    *n = rig_files_dirs(dirs, RIG_FILES_MAX_DIRS);
    return dirs;
}

}  // namespace

bool iface_file_load(const char *path, iface_file *out) {
    if (!path || !out) return false;
    std::string text;
    // One byte more than the limit is asked for, so that a file that is too long shows itself:
    // 65537 bytes read means refusal, while a read capped at 65536 would look like a file that
    // just fits.
    if (!read_capped(path, &text, IFACE_FILE_MAX + 1) || text.empty() || text.size() > IFACE_FILE_MAX) return false;
    std::unique_ptr<omnirig_desc> spec(new (std::nothrow) omnirig_desc);
    int status = 0;
    if (!spec || omnirig_parse_ex(text.data(), text.size(), spec.get(), &status) != 0) return false;
    *out = {};
    out->usb_vid = out->usb_pid = -1;
    const omnirig_desc &s = *spec;
    for (int i = 0; i < s.interface_count; i++)
        if (std::strcmp(s.interfaces[i].kind, "key-audio") == 0) out->key_audio = true;
    if (out->key_audio && s.has_key_audio) {
        out->has_key_audio_decl = true;
        out->key_audio_lead_ms = s.key_audio_lead_ms;
        out->key_audio_hang_ms = s.key_audio_hang_ms;
        text_copy(out->key_audio_text, sizeof out->key_audio_text, s.key_audio_text);
        text_copy(out->key_audio_confidence, sizeof out->key_audio_confidence, s.key_audio_confidence);
    }
    const omni_interface *card = nullptr;
    // Stops at the first match, so a file with several sound cards stands for the first one that
    // has a USB id.
    for (int i = 0; i < s.interface_count && !card; i++)
        if (std::strcmp(s.interfaces[i].kind, "audio") == 0 && s.interfaces[i].usb_vid >= 0) card = &s.interfaces[i];
    // By now out has been cleared and may hold key-audio fields, so its contents mean nothing to a
    // caller that gets false.
    if (!card) return false;
    out->usb_vid = card->usb_vid;
    out->usb_pid = card->usb_pid;
    text_copy(out->alsa, sizeof out->alsa, card->alsa);
    out->capture_channel = card->capture_channel;
    for (int i = 0; i < s.sound_level_count && i < IFACE_LEVELS_MAX; i++) {
        const omni_sound_level &l = s.sound_levels[i];
        iface_level &o = out->levels[out->level_count++];
        o.capture = l.capture != 0;
        text_copy(o.control, sizeof o.control, l.control);
        o.level = l.level;
        text_copy(o.text, sizeof o.text, l.text);
        text_copy(o.source, sizeof o.source, l.source);
    }
    const char *slash = std::strrchr(path, '/');
    text_copy(out->file_name, sizeof out->file_name, slash ? slash + 1 : path);
    text_copy(out->path, sizeof out->path, path);
    if (s.name[0]) {
        text_copy(out->name, sizeof out->name, s.name);
    } else {
        // Without a declared name the file name serves, less its last four characters: "card.ini"
        // has 8, so the first 4 give "card".
        const size_t n = std::strlen(out->file_name);
        text_copy(out->name, sizeof out->name, out->file_name, n > 4 ? n - 4 : 0);
    }
    return true;
}

int iface_files_list_in(const char *const *folders, int n, iface_file *out, int max) {
    if (!out || max <= 0) return 0;
    struct seen_name {
        std::string name;
        int folder;
    };
    std::vector<seen_name> seen;
    int count = 0;
    for (int d = 0; d < n && count < max; d++) {
        if (!folders[d] || !folders[d][0] || std::strlen(folders[d]) >= 560) continue;
        const std::string dir = std::string(folders[d]) + "/interfaces";
        DIR *dh = opendir(dir.c_str());
        if (!dh) continue;
        while (const dirent *de = readdir(dh)) {
            if (count >= max) break;
            const char *name = de->d_name;
            // 95 characters and the terminator just fill file_name.
            if (!rig_files_ini_name(name, 95)) continue;
            bool earlier = false;
            // Only names from earlier folders hide a file. With "Card.ini" in folder 0, a
            // "card.ini" in folder 1 is skipped, but two spellings side by side in one folder are
            // both kept.
            for (const seen_name &s : seen) earlier = earlier || (s.folder < d && strcasecmp(s.name.c_str(), name) == 0);
            if (earlier) continue;
            // Noted before loading, so a file in an earlier folder that fails to load still hides
            // its namesake further on.
            if (int(seen.size()) < kSeenNames) seen.push_back({name, d});
            const std::string path = dir + "/" + name;
            if (path.size() >= 640) continue;
            if (iface_file_load(path.c_str(), &out[count])) count++;
        }
        closedir(dh);
    }
    // Sorting comes after the cut at max, so a full array holds the first files met in folder
    // order, not the first by name.
    std::sort(out, out + count, [](const iface_file &a, const iface_file &b) {
        const int byname = strcasecmp(a.name, b.name);
        return byname != 0 ? byname < 0 : strcasecmp(a.file_name, b.file_name) < 0;
    });
    return count;
}

int iface_files_list(iface_file *out, int max) {
    int n = 0;
    const char *const *dirs = stored_dirs(&n);
    return iface_files_list_in(dirs, n, out, max);
}

bool iface_files_by_name_in(const char *const *folders, int n, const char *name, iface_file *out) {
    if (!name || !name[0] || std::strchr(name, '/') || std::strchr(name, '\\')) return false;
    std::string file = name;
    // "card" becomes "card.ini" and "CARD.INI" stays as it is; the size test keeps the pointer
    // arithmetic inside short names.
    if (file.size() < 4 || strcasecmp(file.c_str() + file.size() - 4, ".ini") != 0) file += ".ini";
    if (file.size() > 95) return false;
    for (int d = 0; d < n; d++) {
        if (!folders[d] || !folders[d][0]) continue;
        const std::string path = std::string(folders[d]) + "/interfaces/" + file;
        if (access(path.c_str(), R_OK) != 0) continue;
        // The first readable file ends the search even when it does not load; later folders are
        // not tried.
        return iface_file_load(path.c_str(), out);
    }
    return false;
}

bool iface_files_by_name(const char *name, iface_file *out) {
    int n = 0;
    const char *const *dirs = stored_dirs(&n);
    return iface_files_by_name_in(dirs, n, name, out);
}

const iface_file *iface_files_match_usb(const iface_file *list, int n, int32_t vid, int32_t pid) {
    for (int i = 0; list && i < n; i++)
        if (list[i].usb_vid == vid && list[i].usb_pid == pid) return &list[i];
    return nullptr;
}

const iface_file *iface_files_key_audio(const iface_file *list, int n, bool by_usb, int32_t vid, int32_t pid,
                                        const char *name) {
    if (!list) return nullptr;
    if (name && name[0]) {
        std::string stem = name;
        if (stem.size() >= 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".ini") == 0) stem.resize(stem.size() - 4);
        for (int i = 0; i < n; i++) {
            std::string file = list[i].file_name;
            if (file.size() >= 4 && strcasecmp(file.c_str() + file.size() - 4, ".ini") == 0) file.resize(file.size() - 4);
            // The file name is compared without ".ini" on either side, the declared name with the
            // text exactly as given. A match that does not key by audio is passed over and the
            // search goes on.
            const bool match = strcasecmp(file.c_str(), stem.c_str()) == 0 || strcasecmp(list[i].name, name) == 0;
            if (match && list[i].key_audio) return &list[i];
        }
        // A given name settles it: when nothing matches there is no falling back to the USB id.
        return nullptr;
    }
    if (!by_usb) return nullptr;
    const iface_file *f = iface_files_match_usb(list, n, vid, pid);
    // Only the first record with these ids is looked at, so a second one that does key by audio is
    // not found.
    return f && f->key_audio ? f : nullptr;
}

const iface_level *iface_file_level(const iface_file *iface, bool capture, const char *control) {
    if (!iface || !control) return nullptr;
    for (int i = 0; i < iface->level_count && i < IFACE_LEVELS_MAX; i++)
        if (iface->levels[i].capture == capture && strcasecmp(iface->levels[i].control, control) == 0) return &iface->levels[i];
    return nullptr;
}
