/*
 * Keeps favourite mails as text keys and turns them, with a sort choice, into a list of row
 * indexes and a line-based text file. A key made by mv_key is matched byte for byte, so a mail
 * must be keyed the same way when it is marked and when it is looked up. Loading passes stored
 * keys through mv_set_fav, so duplicates and the cap are handled there for file and operator
 * alike. Loading does not reset the struct first; call mv_init when old favourites must not
 * remain.
 */
#include "client/models/mail_view_prefs.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "client/core/client_platform.h"
#include "client/models/mail_model.h"
#include "common/log.h"
#include "common/text.h"

void mv_init(mail_view_prefs *p) {
    if (!p) return;
    p->fav_count = 0;
    p->sort = 0;
    p->favourites_only = false;
}

// Needs a buffer of 32 bytes, the size assumed below. Spaces are dropped, letters raised and the
// sender cut at 15 characters, so " ab1c" and "AB1C" with crc16 42 both give "AB1C:002a".
void mv_key(char *buf, const char *sender, int crc16, int64_t id) {
    if (!buf) return;
    char who[16];
    size_t n = 0;
    for (const char *s = sender ? sender : ""; *s && n < 15; s++)
        if (!std::isspace(static_cast<unsigned char>(*s))) who[n++] = char(std::toupper(static_cast<unsigned char>(*s)));
    who[n] = '\0';
    if (crc16 < 0)
        std::snprintf(buf, 32, "%s:#%" PRId64, who, id);
    else
        std::snprintf(buf, 32, "%s:%04x", who, unsigned(crc16) & 0xFFFFu);
}

namespace {

int fav_index(const mail_view_prefs *p, const char *key) {
    for (int i = 0; i < p->fav_count; i++)
        if (std::strcmp(p->favs[i], key) == 0) return i;
    return -1;
}

// Sort keys: 1 by sender ignoring case, 2 favourites first; then newest received first.
int compare(const mv_row &a, const mv_row &b, int sort) {
    if (sort == 1) {
        const int c = strcasecmp(a.sender ? a.sender : "", b.sender ? b.sender : "");
        if (c) return c;
    } else if (sort == 2 && a.favourite != b.favourite) {
        return a.favourite ? -1 : 1;
    }
    if (a.received_ms != b.received_ms) return a.received_ms > b.received_ms ? -1 : 1;
    return 0;
}

}  // namespace

bool mv_is_fav(const mail_view_prefs *p, const char *key) {
    return p && key && key[0] && fav_index(p, key) >= 0;
}

int mv_set_fav(mail_view_prefs *p, const char *key, bool on) {
    if (!p || !key || !key[0]) return 0;
    const int at = fav_index(p, key);
    // Adding a key already held, or removing one that is not, changes nothing; a repeated add does
    // not make the key newer.
    if (on == (at >= 0)) return 0;
    if (!on) {
        // Closes the gap and keeps the order of adding, which decides what is dropped when the
        // list is full.
        std::memmove(p->favs[at], p->favs[at + 1], size_t(p->fav_count - at - 1) * sizeof p->favs[0]);
        p->fav_count--;
        return 1;
    }
    // Index 0 is the oldest key. Dropping it takes the count from 1024 to 1023, so the append
    // below stays inside the array.
    if (p->fav_count >= MV_FAVS_MAX) {
        std::memmove(p->favs[0], p->favs[1], size_t(MV_FAVS_MAX - 1) * sizeof p->favs[0]);
        p->fav_count--;
    }
    text_copy(p->favs[p->fav_count++], sizeof p->favs[0], key);
    return 1;
}

int mv_order(const mv_row *rows, int count, int sort, bool favourites_only, int *out) {
    if (!rows || !out) return 0;
    int n = 0;
    for (int i = 0; i < count; i++)
        if (!favourites_only || rows[i].favourite) out[n++] = i;
    // With the favourites filter, sort 0 still goes through the sort, where compare falls to
    // newest first.
    if (sort == 0 && !favourites_only) return n;
    // Stable insertion sort.
    for (int i = 1; i < n; i++) {
        const int v = out[i];
        int j = i - 1;
        // The strict test keeps equal rows in their incoming order; with >= they would swap.
        while (j >= 0 && compare(rows[out[j]], rows[v], sort) > 0) {
            out[j + 1] = out[j];
            j--;
        }
        out[j + 1] = v;
    }
    return n;
}

bool mv_file_path(char *buf, size_t size) {
    if (!buf || !size) return false;
    const int n = std::snprintf(buf, size, "%s/mail_view.txt", client_data_dir());
    // snprintf returns the length it needed, so n >= size means a cut path; it is emptied rather
    // than left for use.
    if (n < 0 || size_t(n) >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

int mv_load(mail_view_prefs *p, const char *path) {
    if (!p || !path) return 0;
    FILE *f = std::fopen(path, "r");
    if (!f) return 0;
    char line[130];
    while (std::fgets(line, sizeof line, f)) {
        const size_t len = std::strlen(line);
        // A longer line is read in pieces; only whole lines of at most 127 characters count.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            int c;
            // Swallows the rest of the long line, so its tail is not parsed as a line of its own.
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strncmp(line, "sort ", 5) == 0) {
            const int v = std::atoi(line + 5);
            if (v >= 0 && v <= 2) p->sort = v;
        } else if (std::strncmp(line, "favonly ", 8) == 0) {
            p->favourites_only = std::atoi(line + 8) != 0;
        } else if (std::strncmp(line, "fav ", 4) == 0 && line[4]) {
            mv_set_fav(p, line + 4, true);
        }
    }
    std::fclose(f);
    return 1;
}

int mv_save(const mail_view_prefs *p, const char *path) {
    if (!p || !path) return 0;
    std::string text = "sort " + std::to_string(p->sort) + "\nfavonly " + std::to_string(p->favourites_only ? 1 : 0) + "\n";
    // Written oldest first, so reading the file from the top rebuilds the same drop order.
    for (int i = 0; i < p->fav_count; i++) text += "fav " + std::string(p->favs[i]) + "\n";
    const std::string tmp = std::string(path) + ".tmp";
    const int err = client_write_atomic(path, tmp.c_str(), text.data(), text.size(), 0644);
    if (err != 0) {
        log_write(LOG_WARN, LOG_CAT_GENERAL,
                  "the mail view preferences were not written to %s: %s. They stay as they were on disk.", path,
                  std::strerror(err));
        return 0;
    }
    return 1;
}

int64_t mv_pick_from(const cs_mail_row *rows, int count, const char *callsign) {
    if (!rows || !callsign || !callsign[0]) return 0;
    int64_t first = 0;
    for (int i = 0; i < count; i++) {
        if (strcasecmp(rows[i].from, callsign) != 0) continue;
        // An empty folder name counts as the inbox. With read mail 7 before unread inbox mail 9
        // the answer is 9; if both were read it would be 7.
        const bool inbox = !rows[i].folder[0] || std::strcmp(rows[i].folder, "inbox") == 0;
        if (inbox && !rows[i].read) return rows[i].id;
        if (!first) first = rows[i].id;
    }
    return first;
}
