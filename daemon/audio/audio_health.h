// The audio health monitor: watches the station's sound path while the daemon runs and turns what
// it sees into operator verdicts with hints and a health report. It owns the audio analysis, the
// fault timeline and the USB watch. The daemon creates one, installs it process-wide and destroys
// it; the audio thread feeds it through a lock-free ring (one producer, the audio thread; one
// consumer, the monitor's worker, which wakes every 50 ms). Every call accepts a null monitor and
// then does nothing. Everything but the ring and a few atomics is guarded by one recursive mutex.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_health;
struct audio_health_verdict;
struct audio_analysis_range;
struct rig_passband_info;
struct json_builder;

struct audio_health_config {
    bool real_device = false;    // a real sound device is in use (not the null backend)
    bool device_chosen = false;  // the operator has chosen the sound device
    // Callbacks (each may be absent; an absent getter counts as nothing known). None is called
    // with the monitor's mutex held.
    uint64_t (*dial_hz)(void *user) = nullptr;
    void (*rig_device)(void *user, char *buf, size_t size) = nullptr;
    bool (*rig_passband)(void *user, rig_passband_info *out) = nullptr;
    // level 2 for a warning, 1 otherwise; source is "audio_health"; text is the verdict's hint.
    void (*notify)(void *user, int level, const char *source, const char *text) = nullptr;
    void (*policy_saved)(void *user, const char *text) = nullptr;
    void (*local_saved)(void *user, const char *text) = nullptr;
    void *user = nullptr;
    const char *usb_sys_root = nullptr;   // NULL or empty: "/sys"
    const char *usb_kmsg_path = nullptr;  // NULL or empty: "/dev/kmsg"
    bool no_worker = false;               // the owner drives the monitor with audio_health_step
};

constexpr int AUDIO_HEALTH_MAX_VERDICTS = 24;
constexpr int AUDIO_HEALTH_RING = 128;  // feed blocks
constexpr int AUDIO_HEALTH_BLOCK = 512;  // samples per feed block
constexpr int AUDIO_HEALTH_LANES = 4;

// Life and access. Create returns NULL when memory or the worker thread cannot be had (logged).
audio_health *audio_health_create(const audio_health_config *config);
void audio_health_destroy(audio_health *h);  // uninstalls it when installed, joins the worker
void audio_health_install(audio_health *h);  // NULL removes the installed monitor
audio_health *audio_health_get(void);
// One worker pass on the caller's thread (for a monitor made with no_worker); force makes every
// periodic task due at once.
void audio_health_step(audio_health *h, bool force);
bool audio_health_behind(audio_health *h);  // more than 3 blocks wait in the feed ring
size_t audio_health_memory(audio_health *h);
uint32_t audio_health_feed_drops(audio_health *h);

// Feeds from the audio thread: never block, never allocate; a full ring drops and counts.
void audio_health_rx(audio_health *h, const float *samples, size_t count, bool transmitting);
void audio_health_tx(audio_health *h, const float *samples, size_t count, bool pad);
void audio_health_key_down(audio_health *h);
void audio_health_key_up(audio_health *h, bool aired, bool no_audio);
void audio_health_fault(audio_health *h, int kind, uint32_t detail);

// Sound-device state (audio thread, commands). Setters that change a condition decide at once.
void audio_health_device_open(audio_health *h, bool ok, const char *message);
void audio_health_device_choice(audio_health *h, const char *name, const char *error);
void audio_health_capture_zeros(audio_health *h, uint32_t zero_ms, bool on);
void audio_health_squelch_open(audio_health *h, bool on);
void audio_health_isolation(audio_health *h, int condition_bits, int players, const char *isolation_text,
                            const char *phone_text, bool keyed_when_seen);
void audio_health_set_real_device(audio_health *h, bool on);
void audio_health_set_device_chosen(audio_health *h, bool on);
void audio_health_set_plan(audio_health *h, const audio_analysis_range *ranges, int count);
// One reading of announce lane 0 to 3, once a second.
void audio_health_lane(audio_health *h, int lane, float hz, bool saturated, int fails);

// Copies at most capacity current verdicts; returns how many.
int audio_health_verdicts(audio_health *h, audio_health_verdict *out, int capacity);
// Appends the "health" member (an empty object for a null monitor) to an opened object.
void audio_health_render(audio_health *h, json_builder *b);

// The names of the set audio-isolation condition bits joined by ",", or "none"; returns buf.
char *audio_iso_bits_name(int bits, char *buf, size_t size);
