// The radio settings model: what the station proposes to change on the radio's own settings (the
// CAT set-up group and the settings group, with the radio's mode), what it saved and what the
// operator must set by hand, from the get_rig_settings answers and "rig_settings" events; the words
// and answer buttons the Rig control page builds from it; and the reminder that raises "Radio
// settings proposal waiting for your answer" at once, again every 30 minutes, and not while the
// operator snoozed that proposal for a day (rig_nag.txt in the client's data folder, kept across
// restarts). One record per client state (cs->rig_settings). rig_mode_words returns one reused
// buffer: UI thread only, callers copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/rig_catalogue.h"

struct rig_setting_row {
    char setting[64], value_text[48], confidence[16], status[16];
    double raw_value;
    bool saved;
    double saved_value;
    bool radio_now_read;
    double radio_now;
    bool differs, value_table;
    char radio_now_words[64], wanted_words[48], saved_words[64];
};

enum { RIG_SETUP_ROWS = 4, RIG_SETTING_ROWS = 24, RIG_MANUAL_ITEMS = 24, RIG_HOWTOS = 6 };

struct rig_settings_model {
    bool valid;
    int32_t updates;  // kept across a parse
    char settings_state[16];
    bool waiting, record;
    int32_t record_n;
    int64_t record_ms;
    char rig_file[96], settings_model[48], consent_answer[8], ask_reason[16];
    int32_t proposal_n;
    bool settings_other_model;
    char radio_id[224], setup_state[16], setup_answer[8], setup_ask_reason[16];
    int32_t setup_proposal_n;
    bool cat_read_only, mode_wanted, mode_read, mode_differs;
    char mode_status[16], mode_now[16], mode_want[16];
    rig_setting_row setup[RIG_SETUP_ROWS];
    int32_t setup_count;
    rig_setting_row rows[RIG_SETTING_ROWS];
    int32_t row_count;
    rig_manual_item manual[RIG_MANUAL_ITEMS];
    int32_t manual_count;
    rig_howto howto[RIG_HOWTOS];
    int32_t howto_count;
    bool pending;  // a proposal waits for the operator
};

// The reminder.
struct rig_nag {
    char last_key[300];
    double last_time;  // seconds since 1970
    char snooze_key[300];
    double snooze_until;
    bool raised;  // the reminder stands (the Settings window's badge reads it)
};

struct cs_rig_settings {
    rig_settings_model model = {};
    rig_nag nag = {};
};

cs_rig_settings *rig_settings_model_create();
void rig_settings_model_destroy(cs_rig_settings *m);
bool rig_settings_model_register();

// Parses a rig settings status; false (the model untouched) without a "settings_state".
bool cs_rig_settings_parse(const char *json, rig_settings_model *m);
const char *rig_setting_status_text(const char *status);
const char *rig_setting_radio_now_text(const rig_setting_row *r, char *buf, size_t size);
const char *rig_setting_cat_tooltip(const rig_setting_row *r, char *buf, size_t size);
const char *rig_mode_words(const char *mode);
const char *rig_settings_auto_heading(const rig_settings_model *m);
const char *rig_setup_state_text(const rig_settings_model *m, char *buf, size_t size);
const char *rig_settings_state_text(const rig_settings_model *m, char *buf, size_t size);
const char *rig_settings_consent_text(const rig_settings_model *m, char *buf, size_t size);
const char *rig_settings_review_text(const rig_settings_model *m, char *buf, size_t size);
const char *rig_settings_cost_text(const rig_settings_model *m, char *buf, size_t size);
bool rig_setup_can_apply(const rig_settings_model *m);
bool rig_setup_can_ask_again(const rig_settings_model *m);
bool rig_settings_can_apply(const rig_settings_model *m);
bool rig_settings_can_ask_again(const rig_settings_model *m);
bool rig_settings_can_restore(const rig_settings_model *m);
// The how-to entry of a control (its step) with text: the text, with its source and confidence.
const char *rig_howto_text(const rig_settings_model *m, const char *control, const char **source,
                           const char **confidence);
const char *rig_howto_line(const rig_settings_model *m, const char *control, char *buf, size_t size);
const char *rig_info_howto_line(const rig_info *info, const char *control, char *buf, size_t size);

void rig_nag_key(const rig_settings_model *m, char *buf, size_t size);
bool rig_nag_snoozed(const rig_nag *n, const rig_settings_model *m, double now);
enum { RIG_NAG_NOTHING = 0, RIG_NAG_RAISE = 1, RIG_NAG_CLEAR = 2 };
int rig_nag_step(rig_nag *n, const rig_settings_model *m, double now);
void rig_nag_snooze(rig_nag *n, const rig_settings_model *m, double now);
void rig_nag_snooze_format(const rig_nag *n, char *buf, size_t size);
bool rig_nag_snooze_parse(rig_nag *n, const char *line);
// The reminder once a frame (now: seconds since 1970): raises the notification of kind
// rig_proposal (warning, tag "settings:rig_settings") or clears it, marking that tag's
// notifications read. While the operator is looking at the Radio settings section a raise shows
// nothing. The step's result.
int rig_nag_tick(client_state *cs, double now, bool looking = false);
// "Not now": snoozes the proposal for a day and writes rig_nag.txt; false when it could not be written.
bool rig_nag_not_now(client_state *cs, double now);
// Reads rig_nag.txt into cs's reminder (nothing snoozed when it is missing or malformed).
void rig_nag_load(client_state *cs);
