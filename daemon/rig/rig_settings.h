// What the operator may change on the radio, and when not: the facts the rig thread gathers before
// it writes a frequency, mode, power or control for the operator, and the one text that refuses
// the change (first matching reason wins). Pure, any thread.
#pragma once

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
    bool tune_or_selftest = false;
    bool profile_running = false;
    bool settings_busy = false;     // the settings procedure is part-way
    bool power_not_back = false;    // the self test has not put the power back
    bool read_only = false;         // the operator said never to this radio's setup
    bool freq_covered = false;      // the rig file covers the frequency
};

// The refusal text, or null when the change may go ahead.
const char *rig_operator_set_refusal(const rig_refusal_facts *facts);
