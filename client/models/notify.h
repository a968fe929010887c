// The notification questions the traffic models ask: which kind a station report is, whether a
// kind's channel is on and which tone it sounds, the toast of a kind, the notification list,
// whether the radio is set up far enough to announce radio problems, and whether a callsign is a
// watched friend. The models ask these functions only; the notification kinds and preferences
// (notif_kinds.h), the notification list (notif_tray.h) and the friends model answer them. UI
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct notif_tray;

// Notification kinds the traffic models use (the index of the kind table).
constexpr int NP_CHAT_FRIEND = 0;
constexpr int NP_MAIL_ARRIVED = 2;
constexpr int NP_MAIL_SENT = 3;
constexpr int NP_MAIL_FAILED = 4;
constexpr int NP_MESSAGE_STATUS = 5;
constexpr int NP_SEND_FAILED = 6;
constexpr int NP_EMERG_CALL = 9;
constexpr int NP_EMERG_DRILL = 11;
constexpr int NP_EMERG_UPDATE = 12;
constexpr int NP_EMERG_NOT_SENT = 13;
constexpr int NP_CANNOT_SEND = 14;
constexpr int NP_RADIO_LOST = 16;
constexpr int NP_STATION_CRITICAL = 17;
constexpr int NP_STATION_NOTICE = 19;
constexpr int NP_KINDS = 35;

// Channel bits of a kind.
constexpr unsigned NP_CH_POPUP = 1, NP_CH_SOUND = 2, NP_CH_PHONE = 4, NP_CH_LIST = 8, NP_CH_BADGE = 16;

// The kind (0..34) of a station report code at a severity ("critical", "warning", ...); null
// counts as "".
int np_kind_for_code(const char *code, const char *severity);
// The kind's name ("send_failed"), "" beyond the table.
const char *np_kind_name(int kind);
// Whether the kind has one of the channel bits on; false for kinds beyond the table.
bool np_on(int kind, unsigned channel_bits);
// The tone 0..5 the kind sounds with (0 none).
int np_tone(int kind);
// A toast of the kind (level 0 info .. 3 error, tag a navigation tag or ""), shown as the kind's
// preferences say; the notification id ties it to a list entry (0 none). Returns the toast's
// handle, 0 when nothing was shown.
uint64_t np_toast(int kind, int level, const char *text, const char *tag);
uint64_t np_toast_uid(int kind, int level, const char *text, const char *tag, uint64_t uid);

// The notification list: a new unread entry at the front (the oldest dropped when full), or the
// entry with the same non-empty tag replaced under its old id. Returns the entry's id.
uint64_t nt_add(notif_tray *tray, int level, const char *text, const char *tag, const char *code, int64_t time_s);
uint64_t nt_upsert(notif_tray *tray, int level, const char *text, const char *tag, const char *code, int64_t time_s);
// The client's list: adds (or, with update, replaces by tag) an entry at time_s (seconds since
// 1970; not positive: now); its id, 0 when none kept.
uint64_t cs_notify(client_state *cs, int level, const char *text, const char *tag, const char *code, bool update,
                   double time_s);

// Radio readiness from the rig facts: 2 a radio is set up, 1 the station runs without one, 0 not
// known yet.
int np_radio_state(bool rig_config_valid, const char *rig_kind, int ptt_line, bool fm_on, bool vox_keying,
                   bool blocking_known, bool audio_not_chosen);
// 0 for state 2 (nothing held back), 2 for state 1 (radio notices held back), 1 otherwise.
int np_radio_quiet(int radio_state);
// True for the radio codes whose notices wait until a radio is set up.
bool np_radio_code(const char *code);

// The navigation tag of the place that deals with a station report code ("" none), and the tag a
// notice's code and text point to (false when none).
const char *notif_nav_tag(const char *code);
bool nt_nav_for(const char *code, const char *text, char *buf, size_t size);

// The index of callsign in the friends list, -1 when it is no friend.
int cs_friend_find(client_state *cs, const char *callsign);

// Tests fix what np_radio_state answers (-1: the answer from the facts again).
void np_standin_set_radio_state(int state);
