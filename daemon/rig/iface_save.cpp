// The operator's sound-card levels written into the card's interface file in the station's own
// folder, and taken out again; the text edits behind it.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/text.h"
#include "daemon/rig/iface_files.h"
#include "daemon/rig/rig_files.h"

namespace {

// Edits the level lines of interface files as plain text, so the other lines keep their wording.
// Saving picks a starting text (the card's own file, a copy from another folder or a fresh one),
// strips old levels, appends the new ones and passes the result to the checked write. Clearing
// strips the same way, then removes the file or puts back the levels of its namesake in a later
// folder. Both look for the card by USB id in the first folder and change files only there. The
// marker texts below join the two: clearing must recognise what saving wrote.
constexpr int kListMax = 24;
constexpr size_t kNewCardMax = 2048;
constexpr const char *kLevelKey = ";zevra: sound_level=";
// Must stay the start of the comment line that iface_text_new_card writes, since clearing removes
// a file by this mark instead of rewriting it.
constexpr const char *kMadeBy = ";; Made by Zevra";
constexpr const char *kOwnLevelsLine =
    ";; Your own levels, saved from Settings > Radio > Sound card levels (\"Save as my default\").";
// Kept apart from the heading because own_levels_line compares only the heading; a line whose
// ending differs is still recognised and stripped.
constexpr const char *kOwnLevelsTail = " \"Use the shipped levels\" there takes them out again.";
constexpr const char *kUsbSoundCard = "USB sound card";

void say(char *err, size_t size, const char *fmt, ...) {
    if (!err || !size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

bool level_line(const char *line) {
    while (*line == ' ' || *line == '\t') line++;
    // Blanks before the key and its letter case do not matter, but the blank inside the key does.
    return strncasecmp(line, kLevelKey, std::strlen(kLevelKey)) == 0;
}

bool own_levels_line(const char *line) { return std::strncmp(line, kOwnLevelsLine, std::strlen(kOwnLevelsLine)) == 0; }

// A card name kept for a file name (strict: the rig-file name characters, letters, digits, space
// and ( ) + - . _) or for text inside a file (control characters, DEL and bars made blanks);
// trailing blanks and dots removed.
std::string clean_name(const char *name, bool strict) {
    std::string out;
    // The limit counts characters kept, not read, so dropped ones do not use up the 47.
    for (const char *p = name ? name : ""; *p && out.size() < 47; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (strict) {
            // The unsigned value is what isalnum needs for bytes above 127. "Card: A/B" gives
            // "Card AB" here, while the other branch leaves it whole.
            if (std::isalnum(c) || std::strchr(" ()+-._", c)) out += char(c);
        } else {
            // A bar separates the fields of a line and a line feed ends it, so either one inside a
            // name would break the line it is put into.
            out += c < 32 || c == 127 || c == '|' ? ' ' : char(c);
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    // A name with nothing left after the cleaning still yields a usable text.
    return out.empty() ? kUsbSoundCard : out;
}

bool read_file(const char *path, std::string *out) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    out->assign(IFACE_FILE_MAX, '\0');
    const size_t n = std::fread(out->data(), 1, IFACE_FILE_MAX, f);
    std::fclose(f);
    out->resize(n);
    return true;
}

// Writes text to path through "<path>.new": written whole, flushed to the disk, read back with
// the levels expected (when expect_levels >= 0), then renamed over the old file.
bool write_checked(const char *path, const std::string &text, int32_t vid, int32_t pid, int expect_levels, char *err,
                   size_t err_size) {
    const std::string side = std::string(path) + ".new";
    const int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        say(err, err_size, "cannot write %s (%s)", side.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        // An error or a write of nothing leaves done short of the size, which the next test turns
        // into a failure.
        if (w <= 0) break;
        done += size_t(w);
    }
    // The flush comes before the rename, so that the real name is not given to data that has not
    // reached the disk.
    const bool synced = done == text.size() && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when the write
    // or flush failed.
    if (close(fd) != 0 || !synced) {
        unlink(side.c_str());
        say(err, err_size, "cannot write %s", side.c_str());
        return false;
    }
    // The side file goes through the same loader that will read it later. It must give the same
    // card and exactly the number of levels written; a negative count skips this check.
    if (expect_levels >= 0) {
        std::unique_ptr<iface_file> back(new (std::nothrow) iface_file);
        if (!back || !iface_file_load(side.c_str(), back.get()) || back->usb_vid != vid || back->usb_pid != pid ||
            back->level_count != expect_levels) {
            unlink(side.c_str());
            say(err, err_size, "the file would not read back with the levels in it, so it was not saved");
            return false;
        }
    }
    // Both names lie in one folder, so the rename replaces the old file in one step and a reader
    // sees either the old text or the new.
    if (rename(side.c_str(), path) != 0) {
        // Kept at once, because unlink may change errno before the message is made.
        const int code = errno;
        unlink(side.c_str());
        say(err, err_size, "cannot put %s in place (%s)", path, std::strerror(code));
        return false;
    }
    return true;
}

// The card's own file in the station's folder (the first folder only).
bool find_own(const char *const *folders, int n, int32_t vid, int32_t pid, iface_file *out) {
    if (n < 1) return false;
    std::vector<iface_file> list(kListMax);
    // A count of 1 limits the listing to the first folder, whatever n is.
    const int count = iface_files_list_in(folders, 1, list.data(), kListMax);
    const iface_file *own = iface_files_match_usb(list.data(), count, vid, pid);
    if (!own) return false;
    *out = *own;
    return true;
}

}  // namespace

size_t iface_text_strip_levels(const char *text, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    size_t used = 0;
    const char *p = text ? text : "";
    while (*p) {
        const char *lf = std::strchr(p, '\n');
        // The length takes in the line feed, so kept lines are copied byte for byte, CR LF endings
        // included; a last line without one is taken as it is.
        const size_t len = lf ? size_t(lf - p) + 1 : std::strlen(p);
        const std::string line(p, len);
        p += len;
        if (level_line(line.c_str()) || own_levels_line(line.c_str())) continue;
        // Equality is refused too, since the terminator needs a byte: with size 10 and 4 used, a
        // line of 5 fits and one of 6 does not.
        if (used + len >= size) {
            out[used] = '\0';
            // Returning size marks the overflow, as a text that fits gives at most size - 1. The
            // buffer then holds the whole lines that fitted before it.
            return size;
        }
        std::memcpy(out + used, line.data(), len);
        used += len;
        out[used] = '\0';
    }
    return used;
}

bool iface_text_put_levels(const char *text, const card_level *levels, int count, char *out, size_t size) {
    if (count < 0 || count > IFACE_LEVELS_MAX || !out || size < 2 || (count > 0 && !levels)) return false;
    size_t used = iface_text_strip_levels(text, out, size);
    // Catches both the overflow mark and a buffer filled to the last byte.
    if (used >= size - 1) return false;
    std::string add;
    // Without this the heading, or the first level line, would be glued to an unfinished last line
    // and not be found at a line start.
    if (used > 0 && out[used - 1] != '\n') add += '\n';
    if (count > 0) {
        add += kOwnLevelsLine;
        add += kOwnLevelsTail;
        add += '\n';
    }
    for (int i = 0; i < count; i++) {
        const card_level &l = levels[i];
        // A bar or line end in the control name would split the record. One bad level refuses the
        // whole set; out then holds the stripped text without any new level.
        if (!l.control[0] || std::strpbrk(l.control, "|\r\n") || l.level < 0) return false;
        char line[320];
        std::snprintf(line, sizeof line,
                      "%s%s|%s|%ld|Saved by the operator from Settings > Radio > Sound card levels.|the operator's own "
                      "level|manual-verified\n",
                      kLevelKey, l.capture ? "capture" : "playback", l.control, long(l.level));
        add += line;
    }
    // The additions are gathered first and copied only when all of them fit, so a partial set is
    // not written.
    if (used + add.size() >= size) return false;
    std::memcpy(out + used, add.data(), add.size());
    out[used + add.size()] = '\0';
    return true;
}

bool iface_text_new_card(const char *card_name, int32_t vid, int32_t pid, char *out, size_t size) {
    // Ids must fit the four hex digits they are written with: 18 becomes 0012.
    if (vid < 0 || pid < 0 || vid > 0xffff || pid > 0xffff || !out || size == 0) return false;
    const std::string name = clean_name(card_name, false);
    const int n = std::snprintf(
        out, size,
        ";zevra: name=%s %04x:%04x\n"
        ";; Made by Zevra when the operator saved this sound card's levels from Settings > Radio > Sound card levels:\n"
        ";; no interface file named the card. It names the card by its USB id; \"Use the shipped levels\" removes it.\n"
        ";zevra: interface=audio|audio|audio-in,audio-out|-|usb=%04x:%04x|USB audio: %s, the sound card the operator "
        "saved levels for.|Settings > Radio > Sound card levels|manual-verified\n",
        name.c_str(), unsigned(vid), unsigned(pid), unsigned(vid), unsigned(pid), name.c_str());
    // snprintf returns the length the whole text needs, so a value of size or more means it was
    // cut short.
    return n > 0 && size_t(n) < size;
}

bool iface_text_made_by_zevra(const char *text) {
    for (const char *p = text ? text : ""; *p;) {
        // Looks at line starts only; the same words further along a line do not count.
        if (std::strncmp(p, kMadeBy, std::strlen(kMadeBy)) == 0) return true;
        const char *lf = std::strchr(p, '\n');
        if (!lf) break;
        p = lf + 1;
    }
    return false;
}

void iface_new_card_file_name(const char *card_name, int32_t vid, int32_t pid, char *out, size_t size) {
    if (!out || !size) return;
    // At most 47 characters of name and 14 more, so 61 in all, within the 95 that listing accepts.
    // The mask keeps each id at four digits.
    std::snprintf(out, size, "%s %04x-%04x.ini", clean_name(card_name, true).c_str(), unsigned(vid) & 0xffffu,
                  unsigned(pid) & 0xffffu);
}

bool iface_save_levels_in(const char *const *folders, int n, int32_t vid, int32_t pid, const char *card_name,
                          const card_level *levels, int count, char *out_path, size_t out_size, int *made, char *err,
                          size_t err_size) {
    if (err && err_size) err[0] = '\0';
    if (count <= 0) {
        say(err, err_size, "there is no level to save");
        return false;
    }
    if (count > IFACE_LEVELS_MAX) {
        say(err, err_size, "an interface file holds at most %d levels", IFACE_LEVELS_MAX);
        return false;
    }
    if (n < 1 || !folders || !folders[0] || !folders[0][0]) {
        say(err, err_size, "the station has no folder of its own for rig files");
        return false;
    }
    try {
        const std::string own_dir = std::string(folders[0]) + "/interfaces";
        auto own = std::make_unique<iface_file>();
        std::string source_path, target_path, source;
        int how = 0;
        // The card's own file comes first, being both source and target, so a second save replaces
        // the levels of the first and keeps other edits.
        if (find_own(folders, n, vid, pid, own.get())) {
            source_path = target_path = own->path;
        } else {
            std::vector<iface_file> list(kListMax);
            const int count_all = iface_files_list_in(folders, n, list.data(), kListMax);
            if (const iface_file *other = iface_files_match_usb(list.data(), count_all, vid, pid)) {
                source_path = other->path;
                // The copy keeps its file name. That makes it hide the original in later listings
                // and lets clearing find the original again by that name.
                target_path = own_dir + "/" + other->file_name;
                how = 1;
            } else {
                char file[128];
                iface_new_card_file_name(card_name, vid, pid, file, sizeof file);
                target_path = own_dir + "/" + file;
                how = 2;
            }
        }
        bool have_source = false;
        if (how == 2) {
            std::vector<char> text(kNewCardMax);
            // Refuses ids outside 0 to 65535, so a card without a USB id ends here with no file
            // made.
            have_source = iface_text_new_card(card_name, vid, pid, text.data(), text.size());
            if (have_source) source = text.data();
        } else {
            have_source = read_file(source_path.c_str(), &source);
        }
        if (!have_source) {
            say(err, err_size, "cannot read the interface file to start from");
            return false;
        }
        std::vector<char> out(IFACE_FILE_MAX);
        if (!iface_text_put_levels(source.c_str(), levels, count, out.data(), out.size())) {
            say(err, err_size, "a control name cannot be written into the file");
            return false;
        }
        // The results are not looked at: a folder that already exists is the usual case, and one
        // that could not be made shows up when the side file cannot be opened. Only the last part
        // of each path is created.
        mkdir(folders[0], 0755);
        mkdir(own_dir.c_str(), 0755);
        // Passing count makes the write check that these levels, and no leftover ones, read back.
        if (!write_checked(target_path.c_str(), out.data(), vid, pid, count, err, err_size)) return false;
        if (out_path) text_copy(out_path, out_size, target_path.c_str());
        if (made) *made = how;
        return true;
    } catch (const std::bad_alloc &) {
        say(err, err_size, "out of memory");
        return false;
    }
}

bool iface_save_levels(int32_t vid, int32_t pid, const char *card_name, const card_level *levels, int count,
                       char *out_path, size_t out_size, int *made, char *err, size_t err_size) {
    const char *dirs[RIG_FILES_MAX_DIRS];
    const int n = rig_files_dirs(dirs, RIG_FILES_MAX_DIRS);
    return iface_save_levels_in(dirs, n, vid, pid, card_name, levels, count, out_path, out_size, made, err, err_size);
}

int iface_clear_levels_in(const char *const *folders, int n, int32_t vid, int32_t pid, char *out_path, size_t out_size,
                          char *err, size_t err_size) {
    if (err && err_size) err[0] = '\0';
    if (out_path && out_size) out_path[0] = '\0';
    try {
        auto own = std::make_unique<iface_file>();
        auto other = std::make_unique<iface_file>();
        if (!find_own(folders, n, vid, pid, own.get())) return 0;
        // Set before anything can fail, so the caller has the path for results 1, 2 and 3 alike.
        if (out_path) text_copy(out_path, out_size, own->path);
        std::string own_text, other_text;
        if (!read_file(own->path, &own_text)) {
            say(err, err_size, "cannot read %s", own->path);
            return 3;
        }
        // The search starts at the second folder, otherwise it would find the own file itself. The
        // namesake must load as an interface file as well as be readable.
        const bool has_other = n > 1 && iface_files_by_name_in(folders + 1, n - 1, own->file_name, other.get()) &&
                               read_file(other->path, &other_text);
        std::vector<char> own_stripped(IFACE_FILE_MAX), other_stripped(IFACE_FILE_MAX);
        iface_text_strip_levels(own_text.c_str(), own_stripped.data(), own_stripped.size());
        if (has_other) iface_text_strip_levels(other_text.c_str(), other_stripped.data(), other_stripped.size());
        // Two cases leave nothing of the operator's to keep: a file made by saving, and a copy
        // that differs from its original only in level lines. The first is judged by the mark
        // alone, even if the file was edited since.
        if (iface_text_made_by_zevra(own_text.c_str()) ||
            (has_other && std::strcmp(own_stripped.data(), other_stripped.data()) == 0)) {
            if (unlink(own->path) != 0) {
                say(err, err_size, "cannot remove %s (%s)", own->path, std::strerror(errno));
                return 3;
            }
            return 1;
        }
        // An edited copy: the edits stay, with the levels of the file it was copied from.
        std::string text = own_stripped.data();
        if (!text.empty() && text.back() != '\n') text += '\n';
        const char *p = has_other ? other_text.c_str() : "";
        while (*p) {
            const char *lf = std::strchr(p, '\n');
            std::string line(p, lf ? size_t(lf - p) : std::strlen(p));
            p += line.size() + (lf ? 1 : 0);
            // Only level lines are taken over; everything else in the namesake is ignored, as the
            // own file has its version of it.
            if (!level_line(line.c_str())) continue;
            // Done after p has moved on, because the step uses the line's full length. The line
            // then gets a plain line feed whatever the source used.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (text.size() + line.size() + 1 > IFACE_FILE_MAX - 2) {
                say(err, err_size, "the file is too long");
                return 3;
            }
            text += line + "\n";
        }
        // With -1 the read-back is skipped, since the number of levels put back is not counted
        // here; the write, flush and rename are still checked.
        return write_checked(own->path, text, vid, pid, -1, err, err_size) ? 2 : 3;
    } catch (const std::bad_alloc &) {
        say(err, err_size, "out of memory");
        return 3;
    }
}

int iface_clear_levels(int32_t vid, int32_t pid, char *out_path, size_t out_size, char *err, size_t err_size) {
    const char *dirs[RIG_FILES_MAX_DIRS];
    const int n = rig_files_dirs(dirs, RIG_FILES_MAX_DIRS);
    return iface_clear_levels_in(dirs, n, vid, pid, out_path, out_size, err, err_size);
}
