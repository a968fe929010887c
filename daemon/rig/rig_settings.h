// The radio settings' records and rules: what the operator may change on the radio and when not
// (the facts the rig thread gathers before it writes a frequency, mode, power or control for the
// operator, and the one text that refuses the change, first matching reason wins), the saved
// prior values and the consent records below. Pure, any thread unless said.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rig/omnirig_desc.h"
#include "daemon/rig/rig_omnirig.h"

struct rig_refusal_facts {
    bool freq_change = false;       // the change is a frequency
    bool power_change = false;      // a power in watts
    bool control_change = false;    // a control press
    bool no_such_control = false;   // the rig file has no such control or value
    bool control_transmits = false;
    bool cannot_watch = false;      // the control transmits but the rig cannot read PTT or unkey it
    bool tune_running = false;      // the radio's tune (a control transmission) already runs
    bool can_do = false;            // the rig file can make this kind of change
    bool port_lost = false;
    bool transmitting = false;      // the radio transmits or is about to
    int32_t tx_hold = 0;            // rig_tx_hold: it transmits and the station did not key it
    bool tune_or_selftest = false;
    bool profile_running = false;
    bool settings_busy = false;     // the settings procedure is part-way
    bool power_not_back = false;    // the self test has not put the power back
    bool read_only = false;         // the operator said never to this radio's setup
    bool freq_covered = false;      // the rig file covers the frequency
};

// The refusal text, or null when the change may go ahead.
const char *rig_operator_set_refusal(const rig_refusal_facts *facts);

// ---- saved radio settings and consent records ------------------------------------------------
// The values found on a radio before the station first set its own (per rig file, kept in one
// text file beside the station database), and the operator's standing answer per radio and group
// with the list of settings and values it was given for (kept as a station setting). Plain
// records and their text forms; the record functions never log. Used on the rig thread; the
// names and rig_value_text also by the setup commands.


constexpr int RIG_SAVED_SECTIONS = 8;
constexpr int RIG_SAVED_VALUES = 24;
constexpr int RIG_CONSENT_ENTRIES = 25;

struct rig_saved_value {
    char signature[160];
    char name[64];
    double value;
};
struct rig_saved_section {
    char rig_file[96];
    int64_t saved_ms;
    int32_t count;
    rig_saved_value values[RIG_SAVED_VALUES];
};
struct rig_saved_store {
    int32_t count;
    rig_saved_section sections[RIG_SAVED_SECTIONS];
};

struct rig_consent_entry {
    char signature[160];
    uint8_t has_read;
    double read, proposed;
};
struct rig_consent_record {
    int32_t answer;
    int32_t count;
    rig_consent_entry entries[RIG_CONSENT_ENTRIES];
};

enum rig_consent_answer : int32_t { RIG_CONSENT_ASK = 0, RIG_CONSENT_APPLY = 1, RIG_CONSENT_NEVER = 2, RIG_CONSENT_ONCE = 3 };

const char *rig_consent_name(int answer);     // "ask" for anything but 1..3
int rig_consent_parse(const char *text);      // -1 for any other text
const char *rig_setting_status_name(int status);
const char *rig_settings_state_name(int state);
const char *rig_ask_reason_name(int reason);

rig_saved_section *rig_saved_find(rig_saved_store *store, const char *rig_file);
// The section of rig_file, appended (empty, with saved_ms) when missing; null for an empty or
// overlong name, a name holding "]", a tab or a line break (it could not head a section), or a
// full store.
rig_saved_section *rig_saved_get(rig_saved_store *store, const char *rig_file, int64_t saved_ms);
const rig_saved_value *rig_saved_entry(const rig_saved_section *section, const char *signature);
// False (nothing changed) for an empty or overlong signature, one already present, or a full section.
bool rig_saved_add(rig_saved_section *section, const char *signature, const omni_setting_decl *setting, double value);
// The first value with that signature under another rig file: 1 with *value, else 0.
int rig_saved_find_other(const rig_saved_store *store, const char *rig_file, const char *signature, double *value);
void rig_saved_drop_everywhere(rig_saved_store *store, const char *signature);
int rig_saved_format(const rig_saved_store *store, char *buf, size_t size);  // length, or -1
int rig_saved_parse(const char *text, rig_saved_store *store);                // values taken
// True when the store reflects the file (an absent file: empty); "<path>.tmp" is read when the
// file is missing.
bool rig_saved_load(const char *path, rig_saved_store *store);
// True when the file reflects the store: written whole to "<path>.tmp", flushed to the disk and
// renamed over the old file; a store without values removes the file.
bool rig_saved_save(const char *path, const rig_saved_store *store);
// Writes data to the side file, flushed to the disk, then renames it over path: a reader sees the
// old file or the new one, never a part; false (the side file removed, the old file kept) on failure.
bool rig_write_replace(const char *path, const char *side, const char *data, size_t len);

// False for an empty or overlong signature or a full record.
bool rig_consent_add(rig_consent_record *record, const char *signature, bool has_read, double read, double proposed);
int rig_consent_format(const rig_consent_record *record, char *buf, size_t size);  // length, or -1
bool rig_consent_parse_text(const char *text, rig_consent_record *record);        // an answer line found
// The stored answer while it holds for the current proposal, else ask, with the ask reason.
int rig_consent_check(const rig_consent_record *stored, const rig_consent_record *current, int *reason);

bool rig_value_words(const omni_setting_decl *setting, double value, uint32_t mode, char *buf, size_t size);
void rig_value_text(const omni_setting_decl *setting, double value, uint32_t mode, char *buf, size_t size);
// Whole numbers with thousands commas (9,876,543; -1,234), others "%.3f" without trailing zeros.
void format_number(double value, char buf[48]);
const omni_passband *rig_rx_passband_pick(const omni_passband *passbands, int count, uint32_t read_mode, uint32_t other_mode);
void rig_manual_filter_names(const omni_manual *manuals, int count, char *buf, size_t size);

// ---- the radio settings procedure of the rig thread ------------------------------------------
// Reads the rig file's declared settings ("setup" group first, then "settings" with the data
// mode) from the radio, proposes the differences and writes them only with the operator's
// consent, after the radio's prior values were saved in the file; puts them back on request. One
// radio exchange per step of the rig thread. The posts and the view are for any thread.

struct rig_thread;

struct rig_setting {
    omni_setting_decl decl;
    int32_t status;  // rig_setting_status_name
    uint8_t saved;
    double saved_value;
    uint8_t radio_now_read;
    double radio_now;
    uint8_t differs;
};

struct rig_settings_view {
    uint64_t settings_gen;
    char rig_file[96];
    char settings_model[48];
    int32_t settings_state;  // rig_settings_state_name
    uint8_t waiting;         // a step is due but waits for the transmitter
    uint8_t record;
    int32_t record_n;
    int64_t record_ms;
    int32_t n_auto, n_manual, n_howto, n_passbands;
    omni_passband passbands[OMNI_PASSBANDS];
    char manual_filter_names[160];
    rig_setting auto_settings[OMNI_AUTOS];
    omni_manual manual_settings[OMNI_MANUALS];
    omni_howto howto[OMNI_HOWTOS];
    char radio_id[224];
    int32_t consent_answer, ask_reason, proposal_n;
    uint8_t settings_other_model;
    int32_t n_setup;
    rig_setting setup_settings[OMNI_SETUPS];
    int32_t setup_state, setup_answer, setup_ask_reason, setup_proposal_n;
    uint8_t cat_read_only;
    uint8_t mode_wanted;
    int32_t mode_want_code;
    uint8_t mode_read;
    int32_t mode_now_code;
    uint8_t mode_differs;
    int32_t mode_status;
    char mode_now[16], mode_want[16];
};

typedef void (*rig_settings_hook_fn)(void *user);

// The saved-settings file (null: none, the procedure stays "no_store").
void rig_thread_set_settings_store(rig_thread *t, const char *path);
void rig_thread_set_settings_hook(rig_thread *t, rig_settings_hook_fn fn, void *user);
// The operator's answer (0 ask, 1 apply, 2 never, 3 once) for a group: a request number, 0 when
// refused.
uint64_t rig_thread_post_settings_consent(rig_thread *t, int answer);
uint64_t rig_thread_post_setup_consent(rig_thread *t, int answer);
uint64_t rig_thread_post_settings_apply(rig_thread *t);
uint64_t rig_thread_post_settings_restore(rig_thread *t);
void rig_thread_settings_view(rig_thread *t, rig_settings_view *out);  // zeroed with no thread
// The receive passband for the radio's mode from the rig file, with the manual filter steps' names:
// 1 when one was found.
int rig_thread_rx_passband(rig_thread *t, omni_passband *out, char *text, size_t size);
