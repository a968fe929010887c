// The radio's frequency offset as the stations heard judge it: the frame router notes each
// decoded station's measured offset, emergency frames wait (up to ten minutes) for the callsign
// of their incident, and a sweep once a second runs the consensus, raises or clears the operator
// alerts, retunes the radio through the rig thread when the operator allows it, and publishes
// the "offc_" fields (status and the "freq_offset" event). Loop thread, except
// offset_watch_add_fields, which copies the published fields under the part's mutex (any thread).
#pragma once

#include <cstdint>
#include <mutex>

#include "daemon/calibration/offset_consensus.h"

struct calibration_parts;
struct event_loop;
struct json_builder;

struct offc_fields {
    char state[12] = "ok";  // "ok", "retuning" or "alert"
    float offset_hz = 0.0f;
    int32_t agree = 0, heard = 0;
    uint8_t can_retune = 0, auto_retune = 0;
    char sideband[4] = "";  // "usb", "lsb" or empty
    int32_t dial_fix_hz = 0;
    int32_t last_retune_hz = 0;
    int64_t last_retune_ms = 0;  // wall ms
    char text[320] = "";
    uint8_t wide_up = 0;
    float wide_hz = 0.0f;  // 0 when too far to measure
    int32_t wide_heard = 0;
    char wide_text[320] = "";
};

constexpr int OFFSET_ANON = 16;
constexpr int OFFSET_NAMED = 8;
constexpr uint64_t OFFSET_INCIDENT_MS = 600000;

struct offset_emerg_reading {
    uint8_t key[2] = {};
    float offset_hz = 0.0f;
    uint64_t at = 0;
    uint8_t used = 0;
};

struct offset_incident {
    uint8_t key[2] = {};
    char call[12] = "";
    uint64_t at = 0;  // 0: free
};

// The offset part of the event loop's record.
struct offset_part {
    oc_wide wide;
    oc_state consensus;
    uint64_t retune_req = 0;  // the rig thread's number of the outstanding retune
    uint8_t retune_failed = 0;
    char failure[260] = "";
    uint8_t alert_up = 0;
    int32_t last_retune_hz = 0;
    int64_t last_retune_ms = 0;
    offset_emerg_reading anon[OFFSET_ANON];
    offset_incident named[OFFSET_NAMED];
    std::mutex mu;  // guards published
    offc_fields published;
    uint8_t published_once = 0;
    offc_fields evented;  // what the last "freq_offset" event carried (loop thread)
    uint8_t evented_once = 0;
};

void offset_watch_init(offset_part *part);
void offset_watch_destroy(offset_part *part);

// A decoded frame from a station (not this one) with the offset the receiver measured.
void offset_watch_note_frame(calibration_parts *c, const char *callsign, float offset_hz, bool measured,
                             uint64_t now_ms);
// An announce frame too far off to decode normally (NaN: no estimate).
void offset_watch_note_wide(calibration_parts *c, float offset_hz, uint64_t now_ms);
// An emergency frame of incident (k1, k2), and the text whose first word names its sender.
void offset_watch_note_emergency(calibration_parts *c, uint8_t k1, uint8_t k2, float offset_hz, bool measured,
                                 uint64_t now_ms);
void offset_watch_emergency_named(calibration_parts *c, uint8_t k1, uint8_t k2, const char *text,
                                  uint64_t now_ms);
// Once a second from the timer tick.
void offset_watch_sweep(calibration_parts *c, uint64_t now_ms);
// Adds the "offc_" members of the published fields.
void offset_watch_add_fields(calibration_parts *c, json_builder *b);
// A copy of the published fields (any thread); the initial fields without a record.
offc_fields offset_watch_fields(calibration_parts *c);
// The judge's record of the stations heard (loop thread); null without a record.
const oc_state *offset_watch_consensus(calibration_parts *c);
