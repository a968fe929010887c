// The guided rig choice: the radio (a rig file, a bare keying line or no rig control), its serial
// port and how it is keyed, filled from the configuration in force, turned into the exact set_rig
// parameters (or the one sentence saying what is still missing) and compared with what the station
// stored; the view of a choice not applied yet beside the radio in use, the notes other pages build
// from it, and the slow-class question asked before a radio slow to hear (or VOX keying) takes
// effect on FM. Plain functions over caller-owned records. The text of what is missing from
// rig_guided_to_params may be a single reused buffer: UI thread only, callers copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/rig_catalogue.h"

struct rig_guided {
    char radio[96];  // a catalogue file name, "line-only" or "none" (empty counts as "none")
    char port[256];
    int32_t ptt;  // 0 CAT command, 1 RTS / 2 DTR on the CAT port, 3 RTS / 4 DTR on another port
    char keyport[256];
    int32_t dtr, rts;  // 0 auto, 1 low, 2 high
};

struct rig_params {
    char kind[16];  // "none", "omnirig" or "ptt-serial"
    char device[256], ini[256], ptt_device[256];
    int32_t baud;      // 0: the station finds it
    int32_t ptt_line;  // 0 none (CAT keys), 1 RTS, 2 DTR
    int32_t ptt_invert;
    int32_t dtr, rts;
};

int rig_ptt_choices(const char *radio, const rig_file_row *row, int *out, int capacity);
int rig_ptt_default(const char *radio, const rig_file_row *row);
const char *rig_ptt_label(const char *radio, int choice);
const char *rig_ptt_label_for(const char *radio, const rig_file_row *row, int choice);
bool rig_ptt_other_port(int choice);
void rig_guided_from_config(const rig_config *c, rig_guided *g);
// Null when the parameters are complete, else the first thing missing, in words.
const char *rig_guided_to_params(const rig_guided *g, const rig_file_row *row, const rig_config *c, rig_params *p);
bool rig_params_stored(const rig_params *p, const rig_config *c);
void rig_guided_put_back_radio(rig_guided *g, const rig_config *c);
bool rig_guided_is_stored(const rig_guided *g, const rig_file_row *rows, int count, const rig_config *c);

// ---- a choice not applied yet --------------------------------------------------------------------

enum { RIG_KEYED_NOTHING = 0, RIG_KEYED_CAT = 1, RIG_KEYED_RTS = 2, RIG_KEYED_DTR = 3 };

struct rig_pending {
    bool valid, complete;
    char name[96];
    int32_t keying;
    bool cat, slow;
    char in_use_name[96];
    int32_t in_use_keying;
    bool in_use_cat;
};

// The five facts of the FM-mode and keying views the slow-class rules read.
struct rig_slow_ctx {
    bool fm_on, fm_from_rig, vox_leader_now, vox_on, keying_from_rig;
};

const rig_file_row *rig_in_use_file(const rig_config *c, const rig_file_row *rows, int count);
void rig_pending_view(const rig_guided *g, int pending, const rig_file_row *rows, int count, const rig_config *c,
                      rig_pending *out);
void rig_pending_in_use_words(const rig_pending *p, const char *lead, char *buf, size_t size);
void rig_pending_vox_words(const rig_pending *p, bool fm_on, char *buf, size_t size);
void rig_pending_mode_words(const rig_pending *p, char *buf, size_t size);
void rig_pending_slow_words(const rig_pending *p, bool fm_on, bool in_use_slow, bool vox_now, bool vox_after, char *buf,
                            size_t size);
bool rig_slow_question_needed(const rig_config *c, const rig_file_row *row);
bool rig_apply_question(const rig_pending *p, const rig_config *c, const rig_file_row *row, const rig_slow_ctx *ctx,
                        bool *vox_after);
bool slow_will_vox(const rig_pending *p, const rig_slow_ctx *ctx);
bool vox_question(const rig_slow_ctx *ctx);
bool fm_on_question(bool in_use_slow, const rig_slow_ctx *ctx);
// The same test as vox_question: the slow class matters while FM mode is on or follows the rig.
bool slow_class_matters(const rig_slow_ctx *ctx);

// The question: state 0 closed, 1 open; events 0 request, 1 "Use this radio", 2 "Choose another",
// 3 the dialog's own close, 4 hidden; actions 0 nothing, 1 carry out the change, 2 the dialog
// opens and the change waits, 3 the change is dropped (the caller puts the stored choice back).
enum { SLOW_ASK_NOTHING = 0, SLOW_ASK_APPLY = 1, SLOW_ASK_OPENED = 2, SLOW_ASK_DROPPED = 3 };
int slow_ask_step(uint8_t *state, int event, bool needed);
// A Settings navigation waiting on the question: 0 still asking, 1 move on, 2 stay.
int slow_ask_follow(bool asking, int last_action, bool applied);
int slow_ask_head(int kind, const char *name, char *buf, size_t size);
const char *slow_class_warning_words(bool slow_to_key);

// The question dialog's layout in pixels: the text block (head, then the warning), the two buttons
// side by side when they fit, else stacked, and a scrolling text block when the body is too short.
struct slow_ask_layout_out {
    float height;
    float head_y, warn_y, text_h;
    bool scroll;
    float scroll_y, scroll_h;
    bool stacked;
    float use_x, use_y, use_w, other_x, other_y, other_w;
    float buttons_y, buttons_h;
};
void slow_ask_layout(slow_ask_layout_out *out, float width, float body_h, float pad, float gap1, float gap2,
                     float head_h, float warn_h, float line_h, float use_w, float other_w);
