// The FM mode, VOX keying, key test and relay policy sections of the Radio settings page without
// the drawing: the check of the leader fields before Apply, the relay policy's four choices, and
// when the key test's refresh is due. Plain functions; UI thread only.
#pragma once

#include <cstdint>

#include "client/models/rig_choice.h"

struct client_state;

enum { SKEY_RELAY_CHOICES = 4 };
// "listen_only", "relay_off", "announce_only", "allow_bulk".
extern const char *const k_skey_relay_words[SKEY_RELAY_CHOICES];
extern const char *const k_skey_relay_labels[SKEY_RELAY_CHOICES];
// The choice whose word equals the station's policy; 3 (allow_bulk) when none does.
int skey_relay_choice(const char *policy);

// Why Apply must stop, or null: the VOX leader is checked only while it is editable (VOX keying on
// and keying not following the rig), the repeater lead-in only while the channel is a repeater.
const char *skey_check(bool leader_editable, const char *leader, bool repeater, const char *lead_in);

// The key test's refresh: due every 0.25 s while a test runs and for 3 s after the button was
// pressed (times in seconds; pressed_at below 0 when never).
bool skey_poll_due(bool running, double pressed_at, double last_poll, double now);

// The "FM mode (FZevra)" box toggled: off goes out at once and never asks; on asks first while the
// radio in use is slow to hear (its catalogue row says so) or the station airs its own VOX leader.
enum { SKEY_FM_SEND_OFF = 0, SKEY_FM_SEND_ON = 1, SKEY_FM_ASKED = 2 };
struct skey_fm_ask {
    uint8_t state = 0;  // the question: 0 closed, 1 open
    bool slow_key = false;
    char head[200] = {};
};
int skey_fm_toggle(skey_fm_ask *q, bool on, const rig_file_row *in_use, const rig_slow_ctx *ctx);

// The key test: the button starts one (or stops one that runs); each frame while the section
// shows, the rig status and the levels are asked while a test runs and for 3 s after the press.
struct skey_key_test {
    double pressed_at = -1, last_poll = -1e9;
};
bool skey_key_test_press(skey_key_test *k, client_state *cs, bool running, double now);
bool skey_key_test_frame(skey_key_test *k, client_state *cs, bool running, double now);
// Sends the relay policy of a choice (0..3); its ticket, or 0.
uint32_t skey_relay_apply(client_state *cs, int choice);

// The sections' page record: the FM question, the key test, the two leader fields as typed.
struct skey_page {
    skey_fm_ask fm;
    skey_key_test kt;
    char leader[8] = {}, lead_in[8] = {};
    bool leader_dirty = false, lead_in_dirty = false;
    char refused[64] = {};  // why the last Apply of the leaders stopped
};

// Apply of the leader fields: checks them (the reason kept in p->refused and returned), then sends
// those that changed. Null when nothing stopped it.
const char *skey_apply_leaders(skey_page *p, client_state *cs);

// Draws the FM mode, VOX keying, key test and relay policy sections at x, y in width w (now in
// seconds on the page's clock), running the key test's refresh; the height used.
int skey_body(skey_page *p, client_state *cs, int x, int y, int w, double now);
// Each section alone, without its heading (the Settings window draws those): the height used.
int skey_fm_body(skey_page *p, client_state *cs, int x, int y, int w);
int skey_vox_body(skey_page *p, client_state *cs, int x, int y, int w);
int skey_key_test_body(skey_page *p, client_state *cs, int x, int y, int w, double now);
int skey_relay_body(client_state *cs, int x, int y, int w);
// The page record kept while the program runs.
skey_page *skey_page_shared();
// While the FM question is open: draws it and acts on its answer ("Use this radio" turns FM on).
void skey_dialog(skey_page *p, client_state *cs);
