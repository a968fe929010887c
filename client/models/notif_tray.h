// The notification list: the 64 newest notices worth telling the operator (station reports,
// message and mail outcomes, emergency news, listed toasts), newest first, with ids that are never
// 0 and never reused. Also the navigation tag of a station report, the go-to words and the age
// words. One record per client state (cs->notifs). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/notify.h"

enum { NT_ENTRIES = 64 };

struct notif_tray_entry {
    uint64_t id;
    int32_t level;  // 0 info, 1 ok, 2 warning, 3 error
    char text[256];
    char tag[32];   // where it is dealt with ("" none); the key of nt_upsert
    char code[32];  // the station report code ("" for the client's own)
    double time_s;  // Unix seconds
    bool unread;
};

struct notif_tray {
    notif_tray_entry entries[NT_ENTRIES];
    int32_t count;
    uint64_t next_id;  // the last id given
};

// nt_add, nt_upsert and cs_notify are declared in notify.h.
notif_tray *notif_tray_create();
void notif_tray_destroy(notif_tray *t);

int nt_find(const notif_tray *t, uint64_t id);
bool nt_mark_read(notif_tray *t, uint64_t id);
void nt_clear(notif_tray *t);
void nt_read_all(notif_tray *t);
int nt_unread(const notif_tray *t);
bool nt_has_target(const notif_tray_entry *e);
bool nt_open_target(notif_tray *t, uint64_t id, char *buf, size_t size);

void nt_age_words(double age_s, char *buf, size_t size);
bool nt_station_error_code(const char *code, const char *level);
void nt_mail_sender(const char *text, char *buf, size_t len);
void nt_chat_addressee(const char *text, char *buf, size_t len);
bool nt_nav_for(const char *code, const char *text, char *buf, size_t size);
// The tag of a blocking reason or station report (one static buffer); "" for none.
const char *notif_nav_tag(const char *code);
const char *nt_go_label(const char *tag);
const char *nt_kind_words(const char *code, const char *tag);
