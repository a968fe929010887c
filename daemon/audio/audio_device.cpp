/*
 * Passes each operation on a sound device to the ALSA or the null backend, chosen by the number
 * stored in the handle at opening. Opening creates the handle, lets the backend build its own
 * record and hangs it on the handle; closing releases the record first and the handle last. Reads,
 * writes and the sample rate exist for both backends, while xrun, playback and capture channel
 * queries go to ALSA alone. Nothing here locks, so calls on one handle must not overlap.
 */
#include "daemon/audio/audio_device.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string_view>

#include "daemon/audio/alsa_audio.h"
#include "daemon/audio/null_audio.h"

namespace {

// The first entry must stay the null device, because audio_backend_from_name tells the two apart
// by comparing with it. The final nullptr ends the loop there.
const char *const kBackendNames[] = {"null", "alsa", nullptr};

bool is_null(const audio_device *dev) { return dev->number == AUDIO_BACKEND_NULL; }

bool is_alsa(const audio_device *dev) { return dev->number == AUDIO_BACKEND_ALSA; }

null_device *null_of(audio_device *dev) { return static_cast<null_device *>(dev->backend); }

// Unlike null_of, this checks the number first. Functions that skip their own check therefore hand
// the ALSA code NULL for a null device, never a record of the wrong type.
alsa_device *alsa_of(audio_device *dev) { return is_alsa(dev) ? static_cast<alsa_device *>(dev->backend) : nullptr; }

}  // namespace

void audio_error_set(const audio_open_config *config, const char *format, ...) {
    // A buffer that already holds text is left alone, so it has to be cleared before an attempt;
    // audio_open does that.
    if (!config || !config->error || config->error_size == 0 || config->error[0]) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(config->error, config->error_size, format, args);
    va_end(args);
}

const char *const *audio_backend_names(void) { return kBackendNames; }

int audio_backend_from_name(const char *name) {
    if (!name) return -1;
    for (const char *const *n = kBackendNames; *n; n++)
        if (std::string_view(*n) == name) return *n == kBackendNames[0] ? AUDIO_BACKEND_NULL : AUDIO_BACKEND_ALSA;
    return -1;
}

int audio_detect_backend(void) { return AUDIO_BACKEND_ALSA; }

const char *audio_backend_name(int number) {
    return number == AUDIO_BACKEND_NULL ? "null" : number == AUDIO_BACKEND_ALSA ? "alsa" : "unknown";
}

audio_device *audio_open(const audio_open_config *config, int number) {
    // Old text from an earlier attempt would otherwise block the new reason.
    if (config && config->error && config->error_size) config->error[0] = '\0';
    auto *dev = new (std::nothrow) audio_device{nullptr, number};
    if (!dev) {
        audio_error_set(config, "out of memory");
        return nullptr;
    }
    if (number == AUDIO_BACKEND_NULL) dev->backend = audio_open_null(config);
    if (number == AUDIO_BACKEND_ALSA) dev->backend = audio_open_alsa(config);
    // A number that matches neither backend also ends here, with "unknown" in the message.
    if (!dev->backend) {
        // Takes effect only if the backend gave no reason of its own.
        audio_error_set(config, "the %s backend did not open the device", audio_backend_name(number));
        delete dev;
        return nullptr;
    }
    // A backend may have noted a failed step and still succeeded, so success always leaves the
    // text empty.
    if (config && config->error && config->error_size) config->error[0] = '\0';
    return dev;
}

void audio_close(audio_device *dev) {
    if (!dev) return;
    if (is_null(dev)) audio_close_null(null_of(dev));
    if (is_alsa(dev)) audio_close_alsa(alsa_of(dev));
    delete dev;
}

int audio_read(audio_device *dev, float *samples, int count, int timeout_ms) {
    if (!dev) return -1;
    if (is_alsa(dev)) return audio_read_alsa(alsa_of(dev), samples, count, timeout_ms);
    return is_null(dev) ? audio_read_null(null_of(dev), samples, count, timeout_ms) : -1;
}

int audio_write(audio_device *dev, const float *samples, int count, int timeout_ms) {
    if (!dev) return -1;
    if (is_alsa(dev)) return audio_write_alsa(alsa_of(dev), samples, count, timeout_ms);
    // The null backend takes no timeout for writing, unlike for reading.
    return is_null(dev) ? audio_write_null(null_of(dev), samples, count) : -1;
}

int audio_get_sample_rate(audio_device *dev) {
    if (!dev) return 0;
    if (is_alsa(dev)) return audio_get_sample_rate_alsa(alsa_of(dev));
    return is_null(dev) ? audio_get_sample_rate_null(null_of(dev)) : 0;
}

bool audio_has_xrun(audio_device *dev) { return dev && audio_has_xrun_alsa(alsa_of(dev)); }

bool audio_has_error(audio_device *dev) {
    return dev && (is_null(dev) ? audio_has_error_null(null_of(dev)) : audio_has_error_alsa(alsa_of(dev)));
}

// The null device reports a fixed 10 ms; an ALSA device reports 0 here.
int audio_get_latency_ms(audio_device *dev) { return dev && is_null(dev) ? 10 : 0; }

void audio_playback_info(audio_device *dev, audio_playback_state *out) {
    // Zeroed first, so the caller has defined values even without a device.
    if (out) *out = audio_playback_state{};
    if (dev) audio_playback_info_alsa(alsa_of(dev), out);
}

bool audio_route_info(audio_device *, audio_route_state *out) {
    // No backend reports routes, so the answer is always "not known" with a false return.
    if (out) *out = audio_route_state{-1, 0};
    return false;
}

int audio_capture_channel_switch(audio_device *dev, int side) {
    return dev ? audio_capture_channel_switch_alsa(alsa_of(dev), side) : -1;
}

int audio_capture_channel_applied(audio_device *dev) { return dev ? audio_capture_channel_applied_alsa(alsa_of(dev)) : 0; }

int audio_ptt_init(audio_device *dev, const void *ptt_config) {
    if (dev && is_alsa(dev)) return audio_ptt_init_alsa(alsa_of(dev), ptt_config);
    // Without ALSA there is no line to key: an open device returns 1, a missing one 0.
    return dev ? 1 : 0;
}

int audio_ptt_set(audio_device *dev, int keyed) {
    if (dev && is_alsa(dev)) return audio_ptt_set_alsa(alsa_of(dev), keyed);
    return dev ? 1 : 0;
}

int audio_ptt_get(audio_device *dev) { return dev ? audio_ptt_get_alsa(alsa_of(dev)) : 0; }

void audio_ptt_close(audio_device *dev) {
    if (dev) audio_ptt_close_alsa(alsa_of(dev));
}

int audio_list_devices(audio_device_info *records, int capacity, int number) {
    if (!records || capacity <= 0) return 0;
    if (number == AUDIO_BACKEND_ALSA) return audio_list_devices_alsa(records, capacity);
    return number == AUDIO_BACKEND_NULL ? audio_list_devices_null(records, capacity) : 0;
}

const char *audio_get_default_device(int number) {
    return number == AUDIO_BACKEND_NULL ? "null" : number == AUDIO_BACKEND_ALSA ? "default" : nullptr;
}
