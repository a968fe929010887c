// Heard-group rule: which stored hearings still count as "heard here" (this radio, this
// channel, since the transmit inhibit last changed). A small in-memory state inside the station
// manager, changed and read only under the manager's lock; the heard_rule_* functions work on
// the bare state, the station_manager_heard_* functions take the lock.
#pragma once

#include <cstdint>

struct station_manager;

constexpr uint32_t HEARD_GROUP_UNKNOWN = 0xFFFFFFFFu;  // a group no longer remembered
constexpr uint32_t HEARD_GROUP_LAST = 0xFFFFFFFEu;     // numbers wrap from here to 1
constexpr int HEARD_RULE_SLOTS = 64;

struct heard_group_rec {
    bool used;
    uint32_t group;
    uint32_t root;        // the group whose class this one has joined
    int64_t start_ms;     // monotonic
    int64_t start_s;      // wall clock, Unix seconds
    int64_t dial_hz;      // dial when the group opened, 0 for none
    int64_t dial_alt_hz;  // another reading seen during the group, 0 for none
};

struct heard_rule {
    heard_group_rec earlier;                  // group 0: hearings of earlier runs
    heard_group_rec slots[HEARD_RULE_SLOTS];  // group n lives in slot n % 64
    uint32_t current;
    uint8_t hold;
    int64_t opened_ms, opened_s;
    int64_t dial_now;        // current dial with the station's own retunes taken out
    int64_t dial_seen;       // last raw reading
    int64_t base_dial_hz;    // raw reading when the current channel was established
    int64_t base_retune_hz;  // retune total at that moment
};

void heard_rule_init(heard_rule *r, int64_t now_ms, int64_t now_s, uint8_t hold);
// True when a new group opened (the hold state changed).
bool heard_rule_hold(heard_rule *r, uint8_t hold, int64_t now_ms, int64_t now_s);
// True when a new group opened (the radio moved to another channel).
bool heard_rule_dial(heard_rule *r, int64_t dial_hz, int64_t retune_total_hz, int64_t now_ms, int64_t now_s);
// A station stored in groups g1/g2 was heard now: joins their classes to the current one
// (nothing while held). Returns how many group records changed class.
int heard_rule_heard(heard_rule *r, uint32_t g1, uint32_t g2);
// Whether a hearing in group g (with dial hint h, 0 for none) counts as heard here.
bool heard_rule_counts(const heard_rule *r, uint32_t g, int64_t dial_hint);
uint32_t heard_rule_group_at_ms(const heard_rule *r, int64_t mono_ms);
uint32_t heard_rule_group_at_wall_s(const heard_rule *r, int64_t wall_s);
// Monotonic start of the unbroken run of counting groups that ends in the current one.
int64_t heard_rule_listen_from_ms(const heard_rule *r);

// Locked access through the station manager (null manager: no group opens, outputs untouched).
bool station_manager_heard_hold(station_manager *sm, uint8_t hold, uint32_t *group_out, int64_t *dial_out);
bool station_manager_heard_dial(station_manager *sm, int64_t dial_hz, int64_t retune_total_hz,
                                uint32_t *group_out, int64_t *dial_out);
// Time 0 never counts; without a manager any other time counts.
bool station_manager_heard_counts_ms(station_manager *sm, int64_t mono_ms);
bool station_manager_heard_counts_s(station_manager *sm, int64_t wall_s);
int64_t station_manager_heard_listen_from_ms(station_manager *sm);
// Copies the whole state into caller storage (zeroed without a manager).
void station_manager_heard_rule(station_manager *sm, heard_rule *out);
