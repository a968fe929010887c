// The rig summary the Rig control page opens with: one status line ("Rig: ...") and three graded
// lists, what Zevra does by itself, only with the operator's yes, and what the operator sets by
// hand on the radio; whether it needs the operator's attention and whether its More part starts
// open. Built every frame into a caller-owned record from an input record the page fills from the
// rig model (cs->rig) and the radio settings model. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/rig_settings_model.h"

struct rig_summary_input {
    bool rig_known;
    char backend[20], key_tier[16], device[256], radio_name[64];
    bool can_set_freq;
    int32_t cat_baud, poll_in_force_ms;
    bool device_lost, cat_silent, rig_waiting, self_test_meter, self_test_power, auto_retune;
    int32_t work_mode;  // 0 unknown, 1 USB, 2 FM
    const rig_settings_model *settings;
};

enum { RIG_SUMMARY_LINES = 8 };
enum { RIG_LINE_NORMAL = 0, RIG_LINE_SECONDARY = 1, RIG_LINE_PROBLEM = 2 };

struct rig_summary_line {
    char text[320];
    int32_t level;
    bool detail;  // shown only while More is open
};

struct rig_summary_list {
    int32_t count;
    rig_summary_line lines[RIG_SUMMARY_LINES];
};

struct rig_summary {
    rig_summary_list by_itself, with_yes, by_hand;
    int32_t hand_more, hand_other_mode;
};

// Fills the input from the rig model and the radio settings model of cs (work mode as given).
void rig_summary_input_from(const client_state *cs, int work_mode, rig_summary_input *in);
void rig_summary_radio_name(const char *rig_file, char *buf, size_t size);
bool rig_summary_port_is_stable(const char *port);
void rig_summary_status_words(const char *backend, const char *radio_name, const char *key_tier, bool keyed, char *buf,
                              size_t size);
int rig_work_mode(bool fm_known, bool fm_on);
bool rig_manual_applies(const char *when, int work_mode);
void rig_manual_group_heading(const char *when, int count, char *buf, size_t size);
void rig_summary_build(const rig_summary_input *in, rig_summary *out);
bool rig_summary_attention(const rig_summary_input *in);
bool rig_summary_more_default_open(const rig_summary_input *in);
