// The station state a telemetry snapshot describes: one fixed-size sample (tel_state) taken on
// the event loop thread about once a second, kept in a lock-guarded box that stores a sample only
// when it changed or the stored one has grown old, and rendered as the "state" member. The box
// locks itself; the render works on the caller's copy.
#pragma once

#include <cstdint>

struct json_builder;
struct platform_mutex;

struct tel_state {
    int64_t sample_ms;  // set by the box when stored
    uint8_t inhibited;
    uint8_t inhibit_cause;  // 1 launch, 2 operator, else unknown
    uint8_t relay_configured, relay_effective;
    uint8_t audio_open;
    uint16_t audio_reopens;
    uint8_t rig_device_lost;
    char audio_in[48];
    char audio_out[48];
    char audio_backend[16];
    char keying[32];
    char callsign[16];
    char net_name[24];
    char net_role[12];
    char net_control[16];
    int32_t outbox[10];
};

struct tel_state_box {
    platform_mutex *lock;
    tel_state sample;
    bool valid;
};

tel_state_box *tel_state_box_create(void);
void tel_state_box_destroy(tel_state_box *box);
// Stores the sample stamped now unless the stored one is the same and younger than max_age_ms;
// true when stored.
bool tel_state_box_publish(tel_state_box *box, const tel_state *sample, int64_t now_ms, int64_t max_age_ms);
// Copies the stored sample; false (out untouched) when there is none.
bool tel_state_box_copy(tel_state_box *box, tel_state *out);
// Every field but the sample time equal (texts over their whole size).
bool telemetry_state_same(const tel_state *a, const tel_state *b);
// Appends "state":{...}, for the sample (or {"known":false} without one).
void telemetry_state_render(json_builder *b, const tel_state *s, bool have, int64_t now_ms);
