// The mail view's preferences: the operator's favourite mails (at most 1,024 keys, oldest
// dropped first), the sort order and the favourites-only switch, kept in a small text file
// written whole through a temporary file; the order of the mail list they give; and the mail a
// navigation to a sender opens. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct cs_mail_row;

constexpr int MV_FAVS_MAX = 1024;

struct mail_view_prefs {
    char favs[MV_FAVS_MAX][32] = {};  // in the order added
    int fav_count = 0;
    int sort = 0;  // 0 as listed, 1 by sender, 2 favourites first
    bool favourites_only = false;
};

// One row of the list as the order reads it.
struct mv_row {
    const char *sender = nullptr;
    int64_t received_ms = 0;
    bool favourite = false;
};

void mv_init(mail_view_prefs *p);
// "SENDER:002a", or "SENDER:#id" without a check value (crc16 negative).
void mv_key(char *buf, const char *sender, int crc16, int64_t id);
bool mv_is_fav(const mail_view_prefs *p, const char *key);
// 1 when the list changed.
int mv_set_fav(mail_view_prefs *p, const char *key, bool on);
// The shown rows' indexes into out (room for count); their number.
int mv_order(const mv_row *rows, int count, int sort, bool favourites_only, int *out);
// The preferences file in the client's data folder ("<folder>/mail_view.txt"); false when it does
// not fit the buffer.
bool mv_file_path(char *buf, size_t size);
// 1 when the file was read (a missing one leaves p as it was) / written.
int mv_load(mail_view_prefs *p, const char *path);
int mv_save(const mail_view_prefs *p, const char *path);
// The id of the mail to open from a sender: the first unread one in the inbox, else the first; 0
// when none.
int64_t mv_pick_from(const cs_mail_row *rows, int count, const char *callsign);
