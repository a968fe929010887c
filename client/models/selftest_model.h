// The radio self test as the station reports it: tones sent across the audio band, the radio's
// power or ALC meter read for each (or typed in by the operator), and a verdict. Filled from the
// get_radio_self_test answer and the radio_self_test stream; the texts the rig page, the first-run
// checklist and the applets show. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

struct selftest_tone {
    float hz = 0;
    int32_t alc_count = 0, po_count = 0;
    float alc[4] = {}, po[4] = {};
};
struct selftest_result_tone {
    float hz = 0, value = 0;
    bool pass = false, judged = false;
};
struct cs_selftest {
    bool known = false;
    int32_t parse_count = 0;
    char state[20] = {}, variant[10] = {};
    bool power_step = false;
    char power[12] = {};
    int32_t tone_idx = 0;
    float tone_hz = 0;
    int32_t tone_ms = 0, gap_ms = 0;
    float live_alc = 0, live_po = 0;
    bool live_alc_ok = false, live_po_ok = false;
    double power_before = 0, power_test = 0;
    bool power_known = false, restore_done = false, restore_ok = false;
    int32_t tone_count = 0;
    selftest_tone tones[16] = {};
    char end[12] = {}, end_text[224] = {};
    bool has_result = false;
    char verdict[16] = {}, result_text[400] = {}, phone_volume_note[200] = {}, meter[8] = {};
    int64_t at_ms = 0;
    float usable_lo_hz = 0, usable_hi_hz = 0;
    bool manual_test = false;
    int32_t result_tone_count = 0;
    selftest_result_tone result_tones[16] = {};
};

cs_selftest *selftest_model_create();
void selftest_model_destroy(cs_selftest *m);
// Registers the answer ("cs_selftest_parse") and the stream it takes.
bool selftest_model_register();
// Applies a status; false, with nothing changed, when it has no non-empty "state".
bool selftest_model_parse(cs_selftest *m, const char *status);
// Known and waiting, setting or checking the power, or on the air.
bool selftest_running(const cs_selftest *m);
char *selftest_state_text(const cs_selftest *m, char *buf, size_t size);
// The reading shown for tone i: its last power reading when that is at least 0.05 or it has no
// ALC reading, else its last ALC reading; 0 with has false when it has none.
float selftest_tone_live(const cs_selftest *m, int i, bool *has);
char *selftest_result_line(const cs_selftest *m, char *buf, size_t size);
// The typed readings as "hz:value" joined by ", " (empty ones skipped); the count written, or -1
// when a reading is not one finite non-negative decimal number or the buffer is too small.
int selftest_readings_text(const float *tone_hz, const char (*typed)[12], int count, char *buf, size_t size);
