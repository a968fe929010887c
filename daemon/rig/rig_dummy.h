// The test rig ("dummy", rig kind 3): a simulated transceiver behind the ordinary backend table,
// needing no port. Its controls inject the faults the rig thread must survive: a radio that never
// answers, a key that does not drop (stuck, welded), a transmitter keyed by something else, slow
// or failing keying, failed reads, missing meters. The rig facade creates it; it runs on the rig
// thread like any backend, and the controls below may be called from any thread (flags are single
// bytes, the writes log and the events are guarded by a spin lock, the read counters are atomic).
// Every control does nothing (or returns 0 or null) for an object that is not a test rig.
#pragma once

#include <cstddef>
#include <cstdint>

struct rig_backend;

typedef float (*rig_dummy_tone_fn)(void *ctx);    // the tone being played, in Hz
typedef int64_t (*rig_dummy_clock_fn)(void);      // the time stamp of an event

struct rig_dummy_event {
    int64_t t;
    char kind;  // 'K' key, 'U' unkey, 's' a read of frequency, mode, power or a meter, 'p' a PTT read
};

rig_backend *rig_dummy_create();  // null when out of memory

void rig_dummy_set_welded(rig_backend *b, bool on);
void rig_dummy_set_stuck(rig_backend *b, bool on);
void rig_dummy_set_key_fail(rig_backend *b, bool on);
void rig_dummy_set_dead(rig_backend *b, bool on);
void rig_dummy_set_never_keys(rig_backend *b, bool on);
void rig_dummy_set_silent(rig_backend *b, bool on);
void rig_dummy_set_rit_fail(rig_backend *b, bool on);
void rig_dummy_set_power_ignores_min(rig_backend *b, bool on);
void rig_dummy_set_power_read_fail(rig_backend *b, bool on);
void rig_dummy_set_ptt_fail(rig_backend *b, bool on);
void rig_dummy_set_keyed_externally(rig_backend *b, bool on);
void rig_dummy_set_key_delay_ms(rig_backend *b, int ms);
void rig_dummy_set_freq_step(rig_backend *b, int hz);
void rig_dummy_set_file_poll_ms(rig_backend *b, int ms);
void rig_dummy_set_power(rig_backend *b, double watts);
// The most power the radio takes (0: no limit): a higher setting is held at it.
void rig_dummy_set_power_max(rig_backend *b, double watts);
// After each frequency set, the next reads reads still give the frequency before it.
void rig_dummy_set_freq_lag(rig_backend *b, int reads);
void rig_dummy_set_meter_fail(rig_backend *b, bool alc, bool po);
rig_backend *rig_dummy_set_freq_limit(rig_backend *b, uint64_t low_hz, uint64_t high_hz);
rig_backend *rig_dummy_set_meters(rig_backend *b, bool alc, bool po);
rig_backend *rig_dummy_set_power_watts(rig_backend *b, bool on);
rig_backend *rig_dummy_set_tx_validation(rig_backend *b, int ms);
void rig_dummy_set_passband(rig_backend *b, float low_hz, float high_hz, float rolloff_hz, float peak);
void rig_dummy_set_tone_source(rig_backend *b, rig_dummy_tone_fn fn, void *ctx);
void rig_dummy_set_event_clock(rig_backend *b, rig_dummy_clock_fn fn);
void rig_dummy_set_firmware(rig_backend *b, const char *text);

uint64_t rig_dummy_freq(rig_backend *b);
int rig_dummy_rit(rig_backend *b);
double rig_dummy_power(rig_backend *b);
int rig_dummy_power_writes(rig_backend *b);
int rig_dummy_key_calls(rig_backend *b);  // key writes begun (counted before any delay)
int rig_dummy_ptt_reads(rig_backend *b);
int rig_dummy_meter_reads(rig_backend *b);
int rig_dummy_firmware_reads(rig_backend *b);
bool rig_dummy_keyed(rig_backend *b);
void rig_dummy_writes(rig_backend *b, char *buf, size_t size);  // the notes so far, space-separated
void rig_dummy_writes_clear(rig_backend *b);
int rig_dummy_events(rig_backend *b, rig_dummy_event *out, int capacity);
void rig_dummy_events_clear(rig_backend *b);

// Process-wide defaults: the tone source (the transmitter's tune tone) and the firmware text.
void rig_dummy_set_default_tone_source(rig_dummy_tone_fn fn, void *ctx);
void rig_dummy_set_default_firmware(const char *text);
