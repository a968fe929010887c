// The stored station state brought into a new daemon record (main thread, before any worker
// thread exists): command-line values win and are stored, stored values fill the rest, and some
// defaults are stored. Subsystems that restore their own state do it in their
// own rows of the parts table (zevrad.cpp), after the "stored state" row.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/air/aprs_beacon.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/core/control_plane.h"
#include "daemon/core/zevrad_hooks.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/emergency_assembler.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// A setting that is stored and not empty.
bool present(station_manager *sm, const char *key, char *buf, size_t size) {
    buf[0] = '\0';
    return station_manager_setting_get(sm, key, buf, size) && buf[0];
}

const char *relay_policy_name(int p) {
    switch (p) {
        case 0:
            return "listen_only";
        case 1:
            return "relay_off";
        case 2:
            return "announce_only";
        case 3:
            return "allow_bulk";
        default:
            return "unknown";
    }
}

void info(const char *fmt, const char *value) { log_write(LOG_INFO, LOG_CAT_GENERAL, fmt, value); }

// Callsign or grid: the command line's value is stored; else the stored one is taken.
void restore_identity(zevrad_daemon *d, const char *key, char *field, size_t max, bool given,
                      const char *cli_line, const char *loaded_line) {
    char v[64];
    if (given) {
        station_manager_setting_set(d->store, key, field);
        info(cli_line, field);
    } else if (present(d->store, key, v, sizeof v)) {
        text_copy(field, max + 1, v);
        info(loaded_line, field);
    }
}

void restore_audio(zevrad_daemon *d) {
    zevrad_config &c = d->config;
    char v[256];
    if (c.audio_backend_given) {
        station_manager_setting_set(d->store, "audio_backend", c.audio_backend);
        info("Audio backend from CLI (overrides persisted): %s", c.audio_backend);
    } else if (present(d->store, "audio_backend", v, sizeof v)) {
        text_copy(c.audio_backend, sizeof c.audio_backend, v);
        info("Loaded persisted audio backend: %s", c.audio_backend);
    }
    if (present(d->store, "audio_loopback_addr", v, sizeof v)) {
        text_copy(c.loopback_hub, sizeof c.loopback_hub, v);
        info("Loaded persisted fake-OTA hub: %s", c.loopback_hub);
    }
    if (present(d->store, "audio_capture_device", v, sizeof v)) {
        text_copy(c.capture_device, sizeof c.capture_device, v);
        info("Loaded persisted capture device: %s", c.capture_device);
    }
    if (present(d->store, "audio_playback_device", v, sizeof v)) {
        text_copy(c.playback_device, sizeof c.playback_device, v);
        info("Loaded persisted playback device: %s", c.playback_device);
    }
    // Automatic with no sound device ever chosen is the null backend: a first start opens no
    // hardware it was not asked to. Only this run's choice; nothing is stored.
    const bool automatic = !c.audio_backend[0] || std::strcmp(c.audio_backend, "auto") == 0;
    const bool chosen = c.capture_device[0] || c.playback_device[0] ||
                        (present(d->store, "audio_device_chosen", v, sizeof v) && std::strcmp(v, "1") == 0);
    if (automatic && !chosen) {
        text_copy(c.audio_backend, sizeof c.audio_backend, "null");
        info("Audio backend: %s (auto, and no sound device is chosen)", c.audio_backend);
    }
}

// The three password tiers: the control plane's credential step (command line, store, or the
// built-in default; plain text migrated and scrubbed). The plain command-line password is wiped
// from the record afterwards.
bool restore_credentials(zevrad_daemon *d) {
    zevrad_config &c = d->config;
    const bool ok = control_credentials_restore(d->control, c.password_given ? c.password : nullptr);
    std::memset(c.password, 0, sizeof c.password);
    std::memset(c.password_technician, 0, sizeof c.password_technician);
    std::memset(c.password_administrator, 0, sizeof c.password_administrator);
    return ok;
}

void restore_relay_policy(zevrad_daemon *d) {
    char v[32];
    int policy = 3;
    if (present(d->store, "relay_policy", v, sizeof v)) {
        policy = std::atoi(v);
        log_write(LOG_INFO, LOG_CAT_GENERAL, "Loaded persisted relay_policy: %d (%s)", policy,
                  relay_policy_name(policy));
    } else {
        station_manager_setting_set(d->store, "relay_policy", "3");
        log_write(LOG_INFO, LOG_CAT_GENERAL, "No persisted relay_policy; defaulting to %s (%d)", "allow_bulk",
                  3);
    }
    event_loop_set_relay_policy(d->loop, policy);
}

void restore_aprs_interval(zevrad_daemon *d) {
    char v[32];
    if (!present(d->store, "aprs_beacon_s", v, sizeof v)) return;
    long n = std::strtol(v, nullptr, 10);
    if (n < 0) n = 0;
    if (n >= 1 && n <= 29) n = 30;
    if (n > 86400) n = 86400;
    air_set_aprs_beacon_interval(d->loop, static_cast<uint32_t>(n));
    if (n > 0)
        log_write(LOG_INFO, LOG_CAT_GENERAL, "Loaded persisted aprs_beacon_s: %ld s (auto-beacon on)", n);
}

// The last own distress incident. A usable record goes to the distress channel; a stored record
// that cannot be used is only logged (nothing is logged when none is stored).
void restore_last_incident(zevrad_daemon *d) {
    char v[96];
    if (!present(d->store, "emerg_last_incident", v, sizeof v)) return;
    const int seq = json_get_int(v, "seq", -1);
    const int crc = json_get_int(v, "crc16", -1);
    char *kind_text = json_get_string(v, "call_kind");
    const std::string kind = kind_text ? kind_text : "";
    std::free(kind_text);
    const int kind_no = kind == "real" ? 1 : kind == "drill" ? 2 : 0;
    if (kind_no && seq >= 0 && seq <= 127 && crc >= 0 && crc <= 65535) {
        sos_beacon_restore_last_own_incident(d->loop, uint8_t(seq), uint16_t(crc), uint8_t(kind_no));
        return;
    }
    const char *why = kind_no ? kind.c_str() : kind == "conflict" ? "conflict" : "unset";
    const log_kv kv[] = {log_kv_str("kind", why)};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_last_incident_not_restored", kv, 1);
}

bool hex_pairs_ok(const char *hex) {
    for (const char *p = hex; *p; p++)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Brings a checked beacon back on the air: its frames re-headed with the saved seq and kind, the
// CRC-16 taken again from the parsed burst (the saved one when it does not parse), then armed as
// resumed with its first start.
void resume_sos_beacon(zevrad_daemon *d, int seq, int crc, int kind_no, int count, int64_t started,
                       const char *hex) {
    uint8_t frames[EMERG_BURST_BYTES];
    for (int i = 0; i < count * EMERG_FRAME_BYTES; i++) {
        const char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
        frames[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    const uint8_t burst_kind = emergency_burst_call_kind(frames, count);
    if (burst_kind != kind_no) {
        const log_kv kv[] = {log_kv_i32("seq", seq),
                             log_kv_i32("crc16", crc),
                             log_kv_str("had", emergency_call_kind_name(uint8_t(kind_no))),
                             log_kv_str("heard", emergency_call_kind_name(burst_kind)),
                             log_kv_str("where", "beacon_resume"),
                             log_kv_str("via", "direct")};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "emerg_call_kind_conflict", kv, std::size(kv));
        station_manager_setting_set(d->store, "emerg_beacon", "");
        return;
    }
    emergency_burst_reheader(frames, count, uint8_t(seq), uint8_t(kind_no));
    emergency_message m{};
    uint16_t crc16 = uint16_t(crc);
    if (emergency_parse_burst(frames, count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1, sizeof m.text1,
                              m.text2, sizeof m.text2) == 0)
        crc16 = emergency_message_crc16(&m);
    const bool posted =
        sos_beacon_arm(d->loop, uint8_t(seq), crc16, frames, count, static_cast<uint64_t>(started)) == 0;
    const log_kv kv[] = {log_kv_i32("seq", seq), log_kv_u32("crc16", crc16), log_kv_i32("frames", count),
                         log_kv_i64("started_ms", started), log_kv_bool("posted", posted)};
    log_write_kv(posted ? LOG_INFO : LOG_WARN, LOG_CAT_PROTO_TX, "sos_beacon_resume", kv, std::size(kv));
}

// An own SOS beacon that was on the air. One that can never be resumed is erased so the next
// start does not try it again; a resumable one is handed to the distress channel.
void restore_sos_beacon(zevrad_daemon *d) {
    char v[523];
    if (!present(d->store, "emerg_beacon", v, sizeof v)) return;
    const int seq = json_get_int(v, "seq", -1);
    const int crc = json_get_int(v, "crc16", -1);
    const int count = json_get_int(v, "frame_count", 0);
    const int64_t started = json_get_int64(v, "started_ms", 0);
    char *kind_text = json_get_string(v, "call_kind");
    char *frames = json_get_string(v, "frames");
    const std::string kind = kind_text ? kind_text : "";
    const int kind_no = kind == "real" ? 1 : kind == "drill" ? 2 : kind == "conflict" ? 3 : 0;
    const char *why =
        seq < 0 || seq > 127           ? "seq"
        : crc < 0 || crc > 65535       ? "crc16"
        : count < 1 || count > 15      ? "frame_count"
        : started == 0                 ? "started_ms"
        : kind_no != 1 && kind_no != 2 ? "call_kind"
        : !frames || std::strlen(frames) != static_cast<size_t>(count) * 22 || !hex_pairs_ok(frames)
            ? "frames"
            : nullptr;
    std::free(kind_text);
    if (!why) {
        resume_sos_beacon(d, seq, crc, kind_no, count, started, frames);
        std::free(frames);
        return;
    }
    std::free(frames);
    const log_kv kv[] = {log_kv_str("why", why)};  // the first member that does not hold
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_beacon_resume_invalid", kv, 1);
    station_manager_setting_set(d->store, "emerg_beacon", "");
}

}  // namespace

bool zevrad_restore_state(zevrad_daemon *d) {
    zevrad_config &c = d->config;
    char v[64];

    // 1. Callsign and grid.
    restore_identity(d, "callsign", c.callsign, sizeof c.callsign - 1, c.callsign_given,
                     "Callsign from CLI (overrides persisted): %s", "Loaded persisted callsign: %s");
    // A callsign an older start saved as typed is kept in capitals from now on.
    char upper[sizeof c.callsign];
    text_copy(upper, sizeof upper, c.callsign);
    callsign_format(upper);
    if (std::strcmp(upper, c.callsign) != 0) {
        text_copy(c.callsign, sizeof c.callsign, upper);
        station_manager_setting_set(d->store, "callsign", c.callsign);
    }
    restore_identity(d, "grid", c.grid, sizeof c.grid - 1, c.grid_given,
                     "Grid from CLI (overrides persisted): %s", "Loaded persisted grid: %s");
    event_loop_set_operator_id(d->loop, c.callsign, c.grid);

    // 2. FM channel access: the "transmit rendering" row.

    // 3. Audio selections.
    restore_audio(d);

    // 4. Credentials.
    if (!restore_credentials(d)) return false;

    // 5. Relay policy.
    restore_relay_policy(d);

    // 6. Transmit inhibit: every start is listen-only unless --transmit-at-start.
    air_set_tx_inhibit(d->loop, !c.transmit_at_start, "launch");
    air_set_inhibit_hook(d->loop, zevrad_inhibit_changed, d);

    // 7. Presence grid precision.
    const int chars = (present(d->store, "presence_grid_chars", v, sizeof v) && std::atoi(v) == 4) ? 4 : 6;
    air_set_presence_grid_chars(d->loop, chars);
    {
        const log_kv kv[] = {log_kv_str("src", "stored"), log_kv_i32("chars", chars)};
        log_write_kv(LOG_INFO, LOG_CAT_CMD, "config_presence_grid_chars_set", kv, 2);
    }

    // 8. Nets: the "nets" row.

    // 9. Automatic emergency relay.
    if (present(d->store, "emergency_autorelay", v, sizeof v)) {
        const bool on = std::atoi(v) != 0;
        event_loop_set_emergency_autorelay(d->loop, on);
        info("Loaded persisted emergency_autorelay: %s", on ? "on" : "off");
    }

    // 10. APRS beacon interval.
    restore_aprs_interval(d);

    // 11-12. The last own incident and a resumed SOS beacon: the "distress channel" row
    // (zevrad_restore_emergency), once the channel is installed.
    // 13. Outbox recovery: the "outbox recovery" row.
    return true;
}

void zevrad_restore_emergency(zevrad_daemon *d) {
    restore_last_incident(d);
    restore_sos_beacon(d);
}
