// The loop messages with which the rig commands start and feed the radio self test: the request
// (tones, manual flag, pass fraction, lowered power) and the operator's meter readings of the
// manual test, with the parsers of their texts. Plain records copied into the loop message's
// payload (the loop owns and frees it); pure functions, any thread.
#pragma once

#include <cstdint>

constexpr int RIG_SELFTEST_TONES = 16;

struct rig_selftest_request {
    uint32_t tone_count;
    float tones_hz[RIG_SELFTEST_TONES];
    uint32_t tone_ms, pause_ms;  // 0: the self test chooses
    uint8_t manual;
    double pass_fraction;
    uint8_t lower_power;
};
static_assert(sizeof(rig_selftest_request) == 96, "the self-test request is 96 bytes on the loop");

struct rig_selftest_readings {
    uint32_t count;
    float tones_hz[RIG_SELFTEST_TONES];
    float readings[RIG_SELFTEST_TONES];
};
static_assert(sizeof(rig_selftest_readings) == 132, "the self-test readings are 132 bytes on the loop");

// Loop message types of the self test.
enum : uint32_t {
    RIG_SELFTEST_MSG_START = 23,
    RIG_SELFTEST_MSG_CANCEL = 24,
    RIG_SELFTEST_MSG_READINGS = 25,
};

// "tone:value" (or "tone=value") pairs separated by spaces, tabs, commas or semicolons, each value
// not below 0, at most 16; an empty text gives none. False for anything else.
bool rig_selftest_parse_readings(const char *text, rig_selftest_readings *out);
