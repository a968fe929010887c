// The alert sound policy: once a frame it decides which alert tones play, on which speaker and
// how loud. It judges the chosen speaker with the speaker check, plays the tones the models asked
// for (one per tone however many requests came in a frame, station errors at most once in 3 s),
// repeats the emergency alarm every 4 s while a real distress call waits to be seen, plays a
// drill tone once per drill, holds everything while the station on this computer transmits, and
// words one notice each time sound turns off. It reads the facts it needs from an alert_inputs
// record its caller fills from the models, and sends tones to a sound_sink. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/sound/alert_check.h"
#include "client/sound/alert_settings.h"
#include "client/sound/sound_out.h"
#include "client/sound/synth.h"

enum { ALERT_HEARD_SLOTS = 32, ALERT_OUTPUTS = 16 };
// The notification kinds whose sound the policy asks about: a heard distress call, the own call
// and a drill.
enum { ALERT_KIND_CALL = 0, ALERT_KIND_OWN = 1, ALERT_KIND_DRILL = 2, ALERT_KINDS = 3 };

// A distress call the emergency model heard.
struct alert_heard_call {
    int32_t seq, crc16;  // the incident's identity
    int call_kind;       // 2: a drill
    bool seen;           // the operator opened it
    bool cleared;        // the sender's all clear
    bool reopened;
    int64_t heard_at_ms;  // wall clock, when first recorded
};

// What the policy reads from the models each frame.
struct alert_inputs {
    const alert_tx_audio *tx = nullptr;  // the station's transmit device
    bool same_host = true;               // the station runs on this computer
    bool mac_transmitting = false;       // the station is on the air now
    int32_t tone_requests[6] = {};       // tone request counters, indexed by tone 1..5
    const alert_heard_call *heard = nullptr;
    int heard_count = 0;
    bool own_call_active = false;
    int own_call_kind = 0;  // 2: a drill
    bool own_call_seen = false;
    bool kind_on[ALERT_KINDS] = {true, true, true};  // the notification kind's sound is on
    int kind_tone[ALERT_KINDS] = {ALERT_TONE_EMERGENCY, ALERT_TONE_EMERGENCY, ALERT_TONE_DRILL};
};

struct alert_heard_slot {
    int32_t seq, crc16;
    bool used, not_drill, reopened, urgent, drill_done;
};

struct alert_sound {
    alert_settings settings;
    sound_device outputs[ALERT_OUTPUTS];
    int output_count;
    bool outputs_listed;
    alert_env env;
    int verdict;
    char verdict_text[512];
    int chosen;  // index in outputs, -1 none
    alert_heard_slot heard[ALERT_HEARD_SLOTS];
    bool own_prev, own_drill_done;
    int32_t tone_seen[6];
    bool tone_seen_ready;
    int64_t last_error_ms, last_alarm_ms;
    int64_t activity_ms;
    bool os_focused;
    bool off_told, notice_pending;
    char notice[600];
};

void alert_sound_init(alert_sound *st);
// The outputs the sound worker listed (listed: a listing has arrived).
void alert_sound_set_outputs(alert_sound *st, const sound_device *rows, int count, bool listed);
void alert_sound_note_activity(alert_sound *st, int64_t ms);
void alert_sound_set_os_focused(alert_sound *st, bool focused);
bool alert_sound_operator_looking(const alert_sound *st, bool view_focused, int64_t now_ms);
int alert_sound_check_candidate(const alert_sound *st, const alert_inputs *in, const sound_device *output, char *buf,
                                size_t size);
// The verdict for the chosen speaker, stored with its sentence.
int alert_sound_evaluate(alert_sound *st, const alert_inputs *in);
// Chooses output (NULL: no speaker); false with the reason in buf when its verdict does not play.
bool alert_sound_pick(alert_sound *st, const alert_inputs *in, const sound_device *output, char *buf, size_t size);
int heard_urgent_unseen(const alert_sound *st, const alert_inputs *in);
bool alert_sound_alarm_active(const alert_sound *st, const alert_inputs *in);
// The output and volume applet sounds use; false unless sound may play.
bool alert_sound_applet_target(const alert_sound *st, sound_device *out, float *volume);
// The per-frame decisions; now_ms is the wall clock.
void alert_sound_tick(alert_sound *st, const alert_inputs *in, int64_t now_ms, const sound_sink *sink);
// The pending notice once, else NULL.
const char *alert_sound_take_notice(alert_sound *st);
// Plays tone once on the chosen speaker; false when sound may not play now.
bool alert_sound_test(alert_sound *st, const alert_inputs *in, int tone, const sound_sink *sink);
void alert_sound_status_line(const alert_sound *st, char *buf, size_t size);
