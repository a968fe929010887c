// The sound device choice and the audio levels of the daemon record (zevrad_audio.h).
#include "daemon/setup/zevrad_audio.h"

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/air/tx_inhibit.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_health.h"
#include "daemon/audio/audio_levels.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/calibration/wwv_check.h"
#include "daemon/calibration/wwv_tap.h"
#include "daemon/setup/audio_device_watch.h"
#include "daemon/setup/audio_channel.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr size_t kRadioMax = 160;

// The transmit level origin, read by the rig, audio and command threads.
std::mutex g_txorg_lock;
// Belongs with g_txorg_from: both change under one lock, so a reader never sees the radio of one
// change with the origin of another.
char g_txorg_radio[kRadioMax] = "";
int g_txorg_from = AUDIO_TX_FROM_NONE;
// A swap holds the station's transmissions (set with the swap flag held, cleared with it).
std::atomic<bool> g_swap_hold{false};

void set_origin(const char *radio, int from) {
    std::lock_guard<std::mutex> hold(g_txorg_lock);
    text_copy(g_txorg_radio, sizeof g_txorg_radio, radio);
    g_txorg_from = from;
}

// Gives the level functions their way into the station's settings through a plain pointer. Without
// a store a setting reads as not found, and a write through setting_set reports failure.
bool setting_get(void *store, const char *key, char *out, size_t size) {
    return store && station_manager_setting_get(static_cast<station_manager *>(store), key, out, size);
}
bool setting_set(void *store, const char *key, const char *value) {
    return store && station_manager_setting_set(static_cast<station_manager *>(store), key, value);
}

// The radio whose levels are kept: the rig file without folders while a rig kind is chosen.
void level_radio(zevrad_daemon *d, char *buf, size_t size) {
    // The name stays empty when there is no store, no rig kind, the kind "none" or no rig file.
    // zevrad_set_audio_levels takes an empty name to mean that the transmit level belongs to the
    // sound device alone.
    buf[0] = '\0';
    char kind[32] = "", ini[512] = "";
    if (!d->store || !station_manager_setting_get(d->store, "rig_kind", kind, sizeof kind) ||
        std::strcmp(kind, "none") == 0 || !station_manager_setting_get(d->store, "rig_ini", ini, sizeof ini))
        return;
    audio_level_radio_name(ini, buf, size);
}

// The config holds the levels in force. Changing it does not reach a running audio thread until
// this hands them over; a new thread takes them from the config when it is made.
void apply_levels(zevrad_daemon *d) {
    audio_thread_set_levels(d->audio, d->config.tx_level_db, d->config.rx_gain_db);
}

// What an operator reads of a choice: "null", "x (fake-OTA hub h)" or "x (capture c, playback p)".
// Cut to the buffer: the description is for reading only.
void describe(char *buf, size_t size, const zevrad_config &c) {
    // An empty backend reads as "auto" and an empty device as "default": no backend with capture
    // device "mic" gives "auto (capture mic, playback default)".
    const std::string backend = c.audio_backend[0] ? c.audio_backend : "auto";
    std::string text;
    if (c.loopback_hub[0])
        text = backend + " (fake-OTA hub " + c.loopback_hub + ")";
    else if (backend == "null")
        text = backend;
    else
        text = backend + " (capture " + (c.capture_device[0] ? c.capture_device : "default") + ", playback " +
               (c.playback_device[0] ? c.playback_device : "default") + ")";
    text_copy(buf, size, text.c_str());
}

// The saved state a failed swap puts back.
struct audio_choice {
    char backend[16], hub[64], capture[128], playback[128];
    int channel;
    float tx_db, rx_db;
    char radio[kRadioMax];
    int from;
};

// Includes the levels, the channel and the level origin besides the device names, because loading
// the levels for a new device overwrites those too. It must run before the swap changes the
// config.
audio_choice save_choice(const zevrad_daemon *d) {
    audio_choice s{};
    const zevrad_config &c = d->config;
    text_copy(s.backend, sizeof s.backend, c.audio_backend);
    text_copy(s.hub, sizeof s.hub, c.loopback_hub);
    text_copy(s.capture, sizeof s.capture, c.capture_device);
    text_copy(s.playback, sizeof s.playback, c.playback_device);
    s.channel = c.capture_channel;
    s.tx_db = c.tx_level_db;
    s.rx_db = c.rx_gain_db;
    s.from = AUDIO_TX_FROM_NONE;
    {
        std::lock_guard<std::mutex> hold(g_txorg_lock);
        text_copy(s.radio, sizeof s.radio, g_txorg_radio);
        s.from = g_txorg_from;
    }
    return s;
}

// Puts back the config and the level origin only. It sends nothing to an audio thread, so the
// thread has to be made after this call to get the old levels and channel.
void restore_choice(zevrad_daemon *d, const audio_choice &s) {
    zevrad_config &c = d->config;
    text_copy(c.audio_backend, sizeof c.audio_backend, s.backend);
    text_copy(c.loopback_hub, sizeof c.loopback_hub, s.hub);
    text_copy(c.capture_device, sizeof c.capture_device, s.capture);
    text_copy(c.playback_device, sizeof c.playback_device, s.playback);
    c.capture_channel = s.channel;
    c.tx_level_db = s.tx_db;
    c.rx_gain_db = s.rx_db;
    set_origin(s.radio, s.from);
}

// The rig is not among the values zevrad_audio_thread_make fills in, so the swap hands it over
// after making a thread, on the way back as well.
void hand_parts(zevrad_daemon *d) {
    if (d->audio) audio_thread_set_rig(d->audio, d->rig);
}

// The context of the three notice functions is the UDP server that zevrad_audio_thread_make puts
// into the thread's config.
void audio_notice_raise(void *ctx, const char *code, const char *text) {
    udp_server_blocking_raise(static_cast<udp_server *>(ctx), code, text);
}

void audio_notice_clear(void *ctx, const char *code, const char *text) {
    udp_server_blocking_clear(static_cast<udp_server *>(ctx), code, text);
}

void audio_notice_tell(void *ctx, int severity, const char *code, const char *text) {
    udp_server_publish_notification(static_cast<udp_server *>(ctx), 0, severity, code, text);
}

}  // namespace

// Makes a thread from the config as it stands, so device names, capture channel and levels must be
// settled first. The caller stores the result in the daemon record. A thread that is not null may
// still have failed to open its device; audio_thread_open_error tells.
audio_thread *zevrad_audio_thread_make(zevrad_daemon *d, const char *reason) {
    const zevrad_config &c = d->config;
    audio_thread_config ac;
    ac.capture_device = c.capture_device[0] ? c.capture_device : nullptr;
    ac.playback_device = c.playback_device[0] ? c.playback_device : nullptr;
    ac.sample_rate = 12000;
    ac.channels = 1;
    ac.capture_channel = c.capture_channel;
    // At 12000 samples a second a block of 512 frames lasts about 43 ms.
    ac.block_frames = 512;
    ac.backend = zevrad_resolve_backend(c.audio_backend);
    ac.loopback = c.loopback_hub[0] ? c.loopback_hub : nullptr;
    ac.tx_db = c.tx_level_db;
    ac.rx_db = c.rx_gain_db;
    ac.receiver = d->audio_rx;
    ac.transmitter = d->audio_tx;
    ac.notices = {.ctx = control_plane_server(control_plane_of(d)),
                  .raise = audio_notice_raise,
                  .clear = audio_notice_clear,
                  .tell = audio_notice_tell};
    ac.wwv = {.rx = wwv_tap_rx, .lost = wwv_tap_lost, .off_band = wwv_check_off_band};
    ac.pump = d->pump;
    ac.open_reason = reason;
    return audio_thread_create(d->loop, &ac);
}

// Returns -1 for the automatic choice. The swap reads a negative number from
// audio_backend_from_name as an unknown name, so code that must tell the two apart has to test for
// "auto" first, as the swap does.
int zevrad_resolve_backend(const char *name) {
    if (!name || !name[0] || std::strcmp(name, "auto") == 0) return -1;
    return audio_backend_from_name(name);
}

// Turns the automatic choice into the name of the detected backend. Levels are loaded and stored
// with this name, so "auto" and the same backend chosen by name are looked up alike.
const char *zevrad_audio_backend_effective(const zevrad_daemon *d) {
    const int named = d ? zevrad_resolve_backend(d->config.audio_backend) : -1;
    return audio_backend_name(named >= 0 ? named : audio_detect_backend());
}

bool zevrad_is_radio_audio(const zevrad_daemon *d) {
    const char *backend = d->config.audio_backend;
    const bool simulated_air = platform_sample_clock_enabled() || !env_settings_get().loopback_addr.empty() ||
                               d->config.loopback_hub[0];
    // Simulated air outranks the backend name: with a loopback hub set, even a named sound device
    // does not count as radio audio.
    if (simulated_air) return false;
    if (backend[0] && std::strcmp(backend, "auto") != 0) return std::strcmp(backend, "null") != 0;
    return true;  // automatic: a real sound device
}

// Fills the levels in the config for the devices named there, so the names must be set first. It
// does not touch a running audio thread.
void zevrad_load_audio_levels(zevrad_daemon *d) {
    if (!d) return;
    zevrad_config &c = d->config;
    const char *backend = zevrad_audio_backend_effective(d);
    // Only the receive gain is taken here; the transmit level depends on the radio as well and is
    // looked up below.
    audio_levels_load(setting_get, d->store, backend, c.playback_device, c.capture_device, nullptr, &c.rx_gain_db);
    char radio[kRadioMax];
    level_radio(d, radio, sizeof radio);
    const int from = audio_tx_level_load_for(setting_get, d->store, radio, backend, c.playback_device, &c.tx_level_db);
    set_origin(radio, from);
    const log_kv kv[] = {log_kv_str("backend", backend), log_kv_f3("tx_level_db", c.tx_level_db),
                         log_kv_f3("rx_gain_db", c.rx_gain_db), log_kv_str("radio", radio),
                         log_kv_str("tx_from", audio_tx_from_name(from))};
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_levels_loaded", kv, 5);
}

// Looks up the transmit level again after a change of radio and gives it to the running thread.
// The receive gain keeps its value, as it goes with the capture device.
void zevrad_audio_levels_radio_changed(zevrad_daemon *d) {
    if (!d) return;
    zevrad_config &c = d->config;
    char radio[kRadioMax];
    level_radio(d, radio, sizeof radio);
    const float before = c.tx_level_db;
    float found = 0.0f;
    const int from =
        audio_tx_level_load_for(setting_get, d->store, radio, zevrad_audio_backend_effective(d), c.playback_device, &found);
    // The lookup writes to a separate variable so that a radio without a stored level leaves the
    // present one alone: at -6 dB with nothing found, the level stays -6 dB and the origin becomes
    // "none found".
    if (from != AUDIO_TX_FROM_NONE) c.tx_level_db = found;
    set_origin(radio, from);
    apply_levels(d);
    const log_kv kv[] = {log_kv_str("radio", radio), log_kv_str("tx_from", audio_tx_from_name(from)),
                         log_kv_f3("tx_level_db", c.tx_level_db), log_kv_f3("before_db", before)};
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_tx_level_for_radio", kv, 4);
}

// Sets either level or both. The new levels take effect even when saving fails; -1 then says only
// that a value was not persisted, or that there is no daemon record.
int zevrad_set_audio_levels(zevrad_daemon *d, bool set_tx, double tx_db, bool set_rx, float rx_db) {
    if (!d) return -1;
    zevrad_config &c = d->config;
    const char *backend = zevrad_audio_backend_effective(d);
    int rc = 0;
    if (set_tx) {
        // Clamped before use, so the value stored, applied and logged is the same one.
        c.tx_level_db = audio_level_clamp_tx_db(static_cast<float>(tx_db));
        const tune_status ts = tune_run_status(calibration_of(d->loop));
        // A level set while a tune is on the air is stored and reported as coming from that tune,
        // not as an ordinary setting for the radio.
        const bool tune = std::strcmp(ts.state, "on_air") == 0 && std::strcmp(ts.kind, "tune") == 0;
        char radio[kRadioMax];
        level_radio(d, radio, sizeof radio);
        if (!audio_tx_level_store_for(setting_set, d->store, radio, backend, c.playback_device, c.tx_level_db, tune))
            rc = -1;
        set_origin(radio, radio[0] ? (tune ? AUDIO_TX_FROM_RADIO_TUNE : AUDIO_TX_FROM_RADIO) : AUDIO_TX_FROM_DEVICE);
    }
    if (set_rx) {
        c.rx_gain_db = audio_level_clamp_rx_db(rx_db);
        // The receive gain is kept by capture device, without the radio's name.
        if (!audio_levels_store(setting_set, d->store, "rx", backend, c.capture_device, c.rx_gain_db)) rc = -1;
    }
    apply_levels(d);
    const log_kv kv[] = {log_kv_str("backend", backend), log_kv_f3("tx_level_db", c.tx_level_db),
                         log_kv_f3("rx_gain_db", c.rx_gain_db), log_kv_bool("persisted", rc == 0)};
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_levels_set", kv, 4);
    return rc;
}

// Copies the radio's name and picks the origin under one lock, so the two match. The buffer may be
// null when only the origin is wanted.
const char *zevrad_tx_level_origin(char *buf, size_t size) {
    std::lock_guard<std::mutex> hold(g_txorg_lock);
    if (buf && size) text_copy(buf, size, g_txorg_radio);
    return audio_tx_from_name(g_txorg_from);
}

// The exchange reads and sets the flag in one step, so of two threads asking at once just one gets
// true. That one must call zevrad_audio_swap_done, whatever comes of the swap.
bool zevrad_audio_swap_try(zevrad_daemon *d) { return d && d->audio_swap.exchange(1) == 0; }

void zevrad_audio_swap_done(zevrad_daemon *d) {
    if (!d) return;
    // The hold goes first, while the flag still keeps others out. In the other order a second swap
    // could start and set its hold in between, and this line would wipe it.
    g_swap_hold.store(false);
    d->audio_swap.store(0);
}

// To be called with the swap flag held, since zevrad_audio_swap_done is what lifts the hold again.
void zevrad_audio_hold_for_swap(zevrad_daemon *d) {
    if (!d) return;
    g_swap_hold.store(true);
    air_audio_device_note(d->loop, true, platform_time_ms());
}

bool zevrad_audio_swap_holds(void) { return g_swap_hold.load(); }

// Takes the swap flag, runs the swap and gives the flag back on success and failure alike. Returns
// 0 when done, -1 when the swap failed and -2 when another one holds the flag, so that a caller
// can try again.
int zevrad_swap_audio_backend(zevrad_daemon *d, const char *backend, const char *hub, const char *capture,
                              const char *playback, char *msg, size_t size) {
    char scratch[768];
    if (!msg || size == 0) {
        msg = scratch;
        size = sizeof scratch;
    }
    if (!d || !backend || !backend[0]) {
        text_copy(msg, size, "no backend given");
        return -1;
    }
    if (!zevrad_audio_swap_try(d)) {
        text_copy(msg, size, "another change of the sound device is under way; try again in a moment");
        return -2;
    }
    const int rc = zevrad_swap_audio_backend_held(d, backend, hub, capture, playback, msg, size);
    zevrad_audio_swap_done(d);
    return rc;
}

// The swap itself, for a caller that already holds the flag and releases it afterwards. Returns 0
// with an empty message once the new device is open. Returns -1 otherwise, even when the former
// device is working again; the message tells which of the two happened.
int zevrad_swap_audio_backend_held(zevrad_daemon *d, const char *backend, const char *hub, const char *capture,
                                   const char *playback, char *msg, size_t size) {
    char scratch[768];
    if (!msg || size == 0) {
        msg = scratch;
        size = sizeof scratch;
    }
    msg[0] = '\0';
    if (!d || !backend || !backend[0]) {
        text_copy(msg, size, "no backend given");
        return -1;
    }
    const bool automatic = std::strcmp(backend, "auto") == 0;
    // Checked before anything changes, so a mistyped name leaves the present device running.
    if (!automatic && audio_backend_from_name(backend) < 0) {
        log_write(LOG_WARN, LOG_CAT_AUDIO, "set_audio_backend: unknown backend '%s'", backend);
        std::snprintf(msg, size, "unknown backend '%s'", backend);
        return -1;
    }
    zevrad_config &c = d->config;
    log_write(LOG_INFO, LOG_CAT_AUDIO, "Audio backend swap: %s -> %s%s%s", c.audio_backend[0] ? c.audio_backend : "auto",
              backend, hub && hub[0] ? " loopback=" : "", hub && hub[0] ? hub : "");
    const audio_choice before = save_choice(d);
    // Raised before the old thread goes, so transmissions are held for the whole time without a
    // device.
    zevrad_audio_hold_for_swap(d);
    // The old thread is gone before the new one is made, so the two never compete for the same
    // device.
    audio_thread_destroy(d->audio);
    d->audio = nullptr;
    // The automatic choice is kept as an empty name. A null hub or device also becomes empty: it
    // means none or the default, not the former value.
    text_copy(c.audio_backend, sizeof c.audio_backend, automatic ? "" : backend);
    text_copy(c.loopback_hub, sizeof c.loopback_hub, hub ? hub : "");
    text_copy(c.capture_device, sizeof c.capture_device, capture ? capture : "");
    text_copy(c.playback_device, sizeof c.playback_device, playback ? playback : "");
    char wanted[160];
    // Written down now because a failure puts the old names back into the config, and the health
    // report still needs the wanted choice.
    describe(wanted, sizeof wanted, c);
    // Belongs between the names and the new thread: the lookup goes by the new devices, and the
    // thread takes its levels from the config.
    zevrad_load_audio_levels(d);
    const int number = zevrad_resolve_backend(c.audio_backend);
    audio_channel_view view;
    c.capture_channel = ach_for_open(d, number, c.capture_device, &view);
    d->audio = zevrad_audio_thread_make(d, "swap");
    udp_server *server = control_plane_server(control_plane_of(d));
    if (d->audio && !audio_thread_open_error(d->audio)) {
        hand_parts(d);
        ach_applied(&view, before.channel, number, c.capture_device);
        // Judged anew, because a swap can lead from a sound device to a loopback hub or back.
        const bool real = zevrad_is_radio_audio(d);
        audio_health_set_real_device(audio_health_get(), real);
        event_loop_set_radio_audio(d->loop, real);
        audio_health_device_choice(audio_health_get(), wanted, nullptr);
        if (server) udp_server_blocking_clear(server, "audio_device_lost", "the sound device opened");
        audio_device_watch_set_backend(d->device_watch, number);
        // Saved only once the device is open, so a failed choice leaves the earlier settings in
        // the store.
        if (d->store) {
            station_manager_setting_set(d->store, "audio_backend", c.audio_backend);
            station_manager_setting_set(d->store, "audio_loopback_addr", c.loopback_hub);
            station_manager_setting_set(d->store, "audio_capture_device", c.capture_device);
            station_manager_setting_set(d->store, "audio_playback_device", c.playback_device);
        }
        log_write(LOG_INFO, LOG_CAT_AUDIO, "Audio backend swap complete: %s", wanted);
        return 0;
    }
    char error[256];
    // Copied before the thread that reported the error is destroyed, because the text is used
    // again further down.
    text_copy(error, sizeof error, d->audio ? audio_thread_open_error(d->audio) : "the audio thread did not start");
    audio_thread_destroy(d->audio);
    d->audio = nullptr;
    // The stored settings, the device watch and the radio audio flags change only on success, so
    // the config and the level origin are all that needs putting back before the former device is
    // reopened.
    restore_choice(d, before);
    d->audio = zevrad_audio_thread_make(d, "swap_back");
    hand_parts(d);
    char previous[160];
    // The config holds the former choice again, so this describes what the station went back to.
    describe(previous, sizeof previous, c);
    if (d->audio && !audio_thread_open_error(d->audio)) {
        std::snprintf(msg, size, "the sound device did not open: %s. Still using %s.", error, previous);
    } else {
        const char *again = d->audio ? audio_thread_open_error(d->audio) : "the audio thread did not start";
        std::snprintf(msg, size,
                      "the sound device did not open: %s. No sound device is open: %s did not open again either (%s).",
                      error, previous, again);
        // With both devices failing, this notice stays raised until a later swap opens a device
        // and clears the same code.
        char text[512];
        std::snprintf(text, sizeof text,
                      "No sound device is open (%s). The station hears nothing and cannot transmit until one opens; "
                      "your messages are held and go then.",
                      again);
        if (server) udp_server_blocking_raise(server, "audio_device_lost", text);
    }
    // Reports the wanted choice with its error even when the former device is back; a successful
    // swap passes null instead.
    audio_health_device_choice(audio_health_get(), wanted, error);
    return -1;
}
