/*
 * Answers the MeshCore commands by working on the daemon's link, its chat and the stored port
 * settings. Turning the link on checks the port, replaces the running link and writes the settings
 * only once the new link exists. Radio changes are built as an mc_request and queued on the link,
 * so their reply carries only an id, and the outcome shows up later in the status. Status,
 * contacts and messages are read from what the link and the store already hold. The two functions
 * at the end judge serial ports: whether rig control has one, and whether it has a lasting name.
 */
#include "daemon/core/cmd_meshcore.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/control/cmd_format.h"
#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/core/zevrad_outer.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/meshcore/mc_ble.h"
#include "daemon/meshcore/mc_chat.h"
#include "daemon/meshcore/mc_chat_store.h"
#include "daemon/meshcore/mc_link.h"
#include "daemon/meshcore/mc_out.h"
#include "daemon/meshcore/mc_proto.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// How many serial ports meshcore_stable_port looks at.
constexpr int kPortsMax = 64;
// Upper bound for the limit of get_meshcore_messages. The parameter's description names the same
// 500.
constexpr int kMessagesMax = 500;

// Without a store the answer is "", which the callers read as nothing stored.
std::string setting(zevrad_daemon *d, const char *key) {
    char v[300] = "";
    if (d->store) station_manager_setting_get(d->store, key, v, sizeof v);
    return v;
}

// Whatever is not a Bluetooth port counts as serial, with no further check. No port at all gives
// "".
const char *transport_of(const char *port) {
    return !port || !port[0] ? "" : mc_port_is_ble(port) ? "bluetooth" : "serial";
}

// Null both for an absent argument and for one whose typed flag is not set, so callers can read
// the i, f or b member after a single null test.
const command_arg *given(const command_request *req, const char *name) {
    const command_arg *a = command_arg_find(req, name);
    return a && a->typed ? a : nullptr;
}

// Half away from zero.
int64_t rounded(double x) { return static_cast<int64_t>(std::llround(x)); }

// The extra character leaves room for a terminating zero, which the resize cuts off again: 32
// bytes use a buffer of 65 and return 64 characters.
std::string hex(const uint8_t *bytes, size_t n) {
    std::string out(2 * n + 1, '\0');
    mc_hex_encode(bytes, n, out.data());
    out.resize(2 * n);
    return out;
}

// A PIN that is absent, empty or six decimal digits.
bool pin_ok(const std::string *pin) {
    // No PIN is a valid answer. cmd_set_meshcore then passes null to the new link instead of an
    // empty string.
    if (!pin || pin->empty()) return true;
    // The PIN stays text, so leading zeros count: "012345" passes and "12345" does not.
    if (pin->size() != 6) return false;
    for (char c : *pin)
        if (c < '0' || c > '9') return false;
    return true;
}

// Replaces the daemon's link (null: none); the chat follows it.
void replace_link(zevrad_daemon *d, mc_link *next) {
    // The chat lets go of the old link before that link is destroyed. In the other order it would
    // hold a dangling pointer for a moment.
    mc_chat_set_link(d->meshcore_chat, nullptr);
    mc_link_destroy(d->meshcore_link);
    d->meshcore_link = next;
    if (next) mc_chat_set_link(d->meshcore_chat, next);
}

// A link on the stored port and identity; null when none is stored or it cannot start.
mc_link *start_stored_link(zevrad_daemon *d, const mc_link_sink *sink) {
    const std::string port = setting(d, "meshcore_port");
    // The clash is tested again here because rig control may have taken the port since it was
    // stored.
    if (!mc_port_setting_valid(port.c_str()) || !meshcore_port_clash(d, port.c_str()).empty()) return nullptr;
    // The identity stays all zero when none was stored. cmd_set_meshcore stores an empty text in
    // that case.
    mc_port_id id{};
    const std::string id_text = setting(d, "meshcore_port_id");
    if (!id_text.empty()) mc_port_id_parse(id_text.c_str(), &id);
    // No PIN is given: it is never written to the settings, so none is at hand here.
    return mc_link_create_ex(port.c_str(), &id, nullptr, sink);
}

// The one success reply for both on and off. port_stable tells whether the stored name is the
// lasting one from meshcore_stable_port, and port_present whether the port was found just now.
void answer_set(zevrad_daemon *d, bool enabled, const char *port, bool stable, bool present) {
    const log_kv kv[] = {log_kv_bool("enabled", enabled), log_kv_str("port", port)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_set_meshcore", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "meshcore_set").flag("enabled", enabled).str("port", port).str("transport", transport_of(port));
    r.flag("port_stable", stable).flag("port_present", present);
    command_send_response(d, r.text());
}

// Each refusal of a request to turn the link on comes before the running link is touched, so a
// wrong port or PIN leaves the present link working. Keep new checks above the first replace_link
// of that path.
void cmd_set_meshcore(zevrad_daemon *d, const command_request *req, arena *) {
    const bool enabled = command_arg_bool(req, "enabled", false);
    const std::string *port_arg = command_arg_string(req, "port");
    const std::string *pin = command_arg_string(req, "pin");
    const std::string port = port_arg ? *port_arg : "";
    const char *pin_text =
        "set_meshcore: the Bluetooth PIN is six digits (the board shows it on its screen; 570913 on a board without "
        "one, unless it was changed)";
    // Turning off ignores the port but still checks the PIN. It stops the link and clears both
    // settings, so that start_stored_link finds nothing to start.
    if (!enabled) {
        if (!pin_ok(pin)) {
            command_send_error(d, pin_text);
            return;
        }
        replace_link(d, nullptr);
        if (d->store) {
            station_manager_setting_set(d->store, "meshcore_port", "");
            station_manager_setting_set(d->store, "meshcore_port_id", "");
        }
        answer_set(d, false, "", false, false);
        return;
    }
    if (!mc_port_setting_valid(port.c_str())) {
        command_send_error(d,
                           "set_meshcore: give the serial port of the MeshCore radio (e.g. /dev/ttyUSB0), or "
                           "ble:<address> for one on Bluetooth");
        return;
    }
    if (!pin_ok(pin)) {
        command_send_error(d, pin_text);
        return;
    }
    // The name that is opened, stored and reported. It starts as the text given and may be
    // replaced by the lasting path of the same port.
    char use[256];
    text_copy(use, sizeof use, port.c_str());
    mc_port_id identity{};
    // These values stand for Bluetooth, where no port list is searched. The serial branch
    // overwrites both.
    bool stable = true, present = true;
    // A Bluetooth port skips the terminal test and the clash test, as both concern serial devices.
    if (mc_port_is_ble(port.c_str())) {
        const char *backend = mc_ble_backend();
        if (!backend || !backend[0]) {
            command_send_error(d,
                               "set_meshcore: Zevra has no Bluetooth support on this system; connect the board by USB "
                               "(flashed with a USB companion image)");
            return;
        }
    } else {
        // A port not plugged in yet is waited for; one that is there but is no terminal never works.
        if (rig_serial_not_a_tty(port.c_str())) {
            const log_kv kv[] = {log_kv_str("port", port.c_str()), log_kv_str("reason", "NOT_A_TTY")};
            log_write_kv(LOG_WARN, LOG_CAT_CMD, "cmd_set_meshcore_refused", kv, std::size(kv));
            // Built by hand rather than with command_send_error, because this reply also carries
            // error_reason, a fixed name that clients can test.
            ReplyObject r;
            r.error(cmd_format(
                        "set_meshcore: %s is not a serial device (a file or the wrong /dev node). Choose the "
                        "MeshCore radio's own port (e.g. /dev/ttyUSB0).",
                        port.c_str())
                        .c_str())
                .str("error_reason", rig_open_error_name(RIG_ERR_NOT_A_TTY));
            command_send_response(d, r.text());
            return;
        }
        // Done before the clash test so that the name compared there is the one that will be
        // opened and stored. The result is no reason to refuse: a port without a lasting name, or
        // not plugged in, goes on.
        stable = meshcore_stable_port(port.c_str(), use, sizeof use, &identity, &present);
        const std::string clash = meshcore_port_clash(d, use);
        if (!clash.empty()) {
            command_send_error(d, cmd_format("set_meshcore: %s is %s. Choose the MeshCore radio's own port.", use,
                                             clash.c_str())
                                      .c_str());
            return;
        }
    }
    mc_link_sink sink{};
    zevrad_meshcore_sink(d, &sink);
    // The old link goes before the new one is made. The command may name the port already in use,
    // and two links must not compete for it.
    replace_link(d, nullptr);
    // The PIN goes to this link only and is not among the settings written below. An empty PIN is
    // passed as null, the same as a missing one.
    mc_link *link = mc_link_create_ex(use, &identity, pin && !pin->empty() ? pin->c_str() : nullptr, &sink);
    if (!link) {
        // What runs and what the next start uses stay the same: the stored link again, or none.
        mc_link *previous = start_stored_link(d, &sink);
        if (!previous && d->store) {
            station_manager_setting_set(d->store, "meshcore_port", "");
            station_manager_setting_set(d->store, "meshcore_port_id", "");
        }
        // May be null, which leaves the daemon without a link. The caller gets the error below
        // even when the old link is running again.
        replace_link(d, previous);
        command_send_error(d, "set_meshcore: the MeshCore link could not start");
        return;
    }
    replace_link(d, link);
    // Written only after the new link exists, so a failed start above never puts the new port into
    // the settings.
    if (d->store) {
        // Stored even when empty. Otherwise the identity of an earlier radio would stay beside the
        // new port and be used by start_stored_link.
        char id_text[256] = "";
        if (!mc_port_id_empty(&identity)) mc_port_id_format(&identity, id_text, sizeof id_text);
        station_manager_setting_set(d->store, "meshcore_port", use);
        station_manager_setting_set(d->store, "meshcore_port_id", id_text);
    }
    answer_set(d, true, use, stable, present);
}

void cmd_scan_meshcore_ble(zevrad_daemon *d, const command_request *req, arena *) {
    // Out of range is corrected, not refused: 0 becomes 1 and 90 becomes 30. The reply names the
    // seconds really used.
    int64_t seconds = command_arg_int(req, "seconds", 8);
    if (seconds < 1) seconds = 1;
    if (seconds > 30) seconds = 30;
    char text[200] = "";
    // Only starts the scan and answers at once. The devices are fetched later with
    // cmd_get_meshcore_ble_devices.
    if (!mc_ble_scan_start(static_cast<int>(seconds), text, sizeof text)) {
        command_send_error(d, cmd_format("scan_meshcore_ble: %s", text).c_str());
        return;
    }
    ReplyObject r;
    r.str("type", "meshcore_ble_scan_started").num("seconds", seconds);
    command_send_response(d, r.text());
}

void cmd_get_meshcore_ble_devices(zevrad_daemon *d, const command_request *, arena *) {
    auto scan = std::make_unique<mc_ble_scan_result>();
    mc_ble_scan_state(scan.get());
    const uint64_t now = platform_time_ms();
    ReplyObject r;
    r.str("type", "meshcore_ble_devices").str("bluetooth", mc_ble_backend()).flag("scanning", scan->running);
    // -1 means that no scan has finished. The clock test keeps the unsigned subtraction from
    // wrapping to a huge age. A scan finished at 10000 ms and asked about at 17900 ms gives 7.
    r.num("age_s", scan->done && now >= scan->finish_ms ? static_cast<int64_t>((now - scan->finish_ms) / 1000) : -1);
    r.str("error", scan->error);
    r.objects("devices", scan->devices, scan->count, [](ReplyObject &o, const mc_ble_device &b) {
        // The port member is already in the form cmd_set_meshcore takes, so a client can hand it
        // back unchanged.
        o.str("address", b.address).str("port", (std::string("ble:") + b.address).c_str()).str("name", b.name);
        // Left out when unknown, so that a client does not take a filler number for a measured
        // level.
        if (b.rssi_known) o.num("rssi_dbm", b.rssi);
        o.flag("paired", b.paired).flag("connected", b.connected);
    });
    command_send_response(d, r.text());
}

// Writes what was read from the radio, so the caller includes it only once there has been a
// connection.
void node_fields(ReplyObject &r, const mc_status &s) {
    const std::string key = hex(s.public_key, sizeof s.public_key);
    // The same key under two names: board is the member that the chat commands and the message
    // lines use for a radio.
    r.str("name", s.name).str("public_key", key.c_str()).str("board", key.c_str());
    r.str("firmware", s.firmware).str("manufacturer", s.manufacturer);
    // The status counts in kHz and Hz while the reply uses MHz and kHz: 869525 becomes 869.525,
    // and 62500 becomes 62.5.
    r.real("freq_mhz", s.freq_khz * 0.001, 3).real("bw_khz", s.bw_hz * 0.001, 3).num("sf", s.sf).num("cr", s.cr);
    r.num("tx_power_dbm", s.tx_power).num("max_tx_power_dbm", s.max_tx_power);
    // Positions are whole millionths of a degree, the scale cmd_set_meshcore_position sends:
    // 52520008 becomes 52.520008. Any policy other than 0 is reported as sharing.
    r.real("lat", s.lat / 1e6, 6).real("lon", s.lon / 1e6, 6).flag("share_position", s.advert_loc_policy != 0);
    r.flag("manual_add_contacts", s.manual_add_contacts != 0).flag("multi_acks", s.multi_acks != 0);
    r.num("max_channels", s.max_channels).num("zevra_channel", s.chat_slot).num("zevradata_channel", s.data_slot);
    r.num("battery_mv", s.battery_mv).num("storage_used_kb", s.storage_used_kb);
    r.num("storage_total_kb", s.storage_total_kb).num("uptime_s", s.uptime_s).num("queue_len", s.queue_len);
    r.num("noise_floor_dbm", s.noise_floor).num("last_rssi_dbm", s.last_rssi).real("last_snr_db", s.last_snr, 2);
    r.num("tx_air_s", s.tx_air_s).num("rx_air_s", s.rx_air_s);
    // The names match s.packets by index, so a change in the order or number of either needs the
    // same change in the other.
    const char *packets[] = {"packets_recv", "packets_sent", "sent_flood", "sent_direct",
                             "recv_flood",   "recv_direct",  "recv_errors"};
    for (size_t i = 0; i < std::size(packets); i++) r.num(packets[i], s.packets[i]);
    const uint64_t now = platform_time_ms();
    // A stats_ms of 0 means the statistics were not read yet and gives -1, as does a clock that
    // stands before the reading.
    r.num("stats_age_s", s.stats_ms && now >= s.stats_ms ? static_cast<int64_t>((now - s.stats_ms) / 1000) : -1);
}

void cmd_get_meshcore_status(zevrad_daemon *d, const command_request *, arena *) {
    auto s = std::make_unique<mc_status>();
    mc_link_status(d->meshcore_link, s.get());
    const bool running = d->meshcore_link != nullptr;
    const std::string stored = setting(d, "meshcore_port");
    // A running link names its own port. Without one the stored port is shown, so the client still
    // sees what is set.
    const std::string port = running ? s->port : stored;
    ReplyObject r;
    // The two flags can differ: a stored port with no link gives enabled true and running false,
    // and the error below says why.
    r.str("type", "meshcore_status").flag("enabled", running || !stored.empty()).flag("running", running);
    r.str("port", port.c_str()).str("transport", transport_of(port.c_str())).str("bluetooth", mc_ble_backend());
    r.flag("connected", s->connected);
    if (!running && !stored.empty()) {
        // Worked out at the time of asking, so the reason follows later changes in rig control. It
        // does not start the link.
        const std::string clash = meshcore_port_clash(d, stored.c_str());
        r.str("error", clash.empty() ? "not started: this was the radio's port when the station started. Choose the "
                                       "port again to start the link."
                                     : cmd_format("not started: this is %s. Choose the MeshCore radio's own port.",
                                                  clash.c_str())
                                           .c_str());
    } else {
        r.str("error", s->error);
    }
    if (!port.empty()) {
        ReplyObject via;
        if (mc_port_is_ble(port.c_str())) {
            char address[64] = "";
            mc_ble_port_address(port.c_str(), address, sizeof address);
            // The name is known only after a first connection. Until then the address alone
            // identifies the board.
            via.str("kind", "bluetooth").str("address", address).str("name", s->connects ? s->name : "");
        } else {
            via.str("kind", "usb").str("port", port.c_str());
        }
        r.raw("reached_through", via.text());
    }
    // Tests for a past connection, not a present one: after a drop the reply keeps the last known
    // node fields while connected is false.
    if (s->connects > 0) node_fields(r, *s);
    r.num("connects", s->connects).num("rx_channel_text", s->rx_channel_texts).num("rx_channel_data", s->rx_channel_data);
    r.num("rx_direct_text", s->rx_direct_texts).num("rx_adverts", s->rx_adverts).num("bad_frames", s->bad_frames);
    r.num("junk_bytes", s->junk_bytes);
    // Where the outcome of a queued change appears: the id is the one post_request answered, with
    // ok and a reason.
    r.objects("requests", s->recent, s->recent_count, [](ReplyObject &o, const mc_recent_request &q) {
        o.num("id", q.id).str("what", mc_req_name(q.kind)).flag("ok", q.ok).str("reason", q.reason);
    });
    r.objects("channels", s->channels, s->channel_count, [](ReplyObject &o, const mc_channel &c) {
        o.num("slot", c.slot).str("name", c.name);
    });
    command_send_response(d, r.text());
}

// A type outside 1 to 4 is still listed, as "unknown", rather than left out.
const char *contact_kind(uint8_t type) {
    switch (type) {
        case 1:
            return "chat";
        case 2:
            return "repeater";
        case 3:
            return "room";
        case 4:
            return "sensor";
        default:
            return "unknown";
    }
}

void cmd_get_meshcore_contacts(zevrad_daemon *d, const command_request *, arena *) {
    std::vector<mc_contact> contacts(MC_MAX_CONTACTS);
    // Stays -1 when there is no link. The contact list is then empty.
    int64_t age_ms = -1;
    const int n = d->meshcore_link ? mc_link_contacts(d->meshcore_link, contacts.data(), MC_MAX_CONTACTS, &age_ms) : 0;
    ReplyObject r;
    // The negative case is tested before the division, because -1 / 1000 is 0 and would look like
    // a list read just now. 5400 ms gives 5.
    r.str("type", "meshcore_contacts").num("age_s", age_ms < 0 ? -1 : age_ms / 1000);
    r.objects("contacts", contacts.data(), n, [](ReplyObject &o, const mc_contact &c) {
        o.str("name", c.name).str("kind", contact_kind(c.type));
        o.str("public_key", hex(c.public_key, sizeof c.public_key).c_str()).num("hops", c.hops);
        o.num("last_advert_unix", c.last_advert).real("lat", c.lat / 1e6, 6).real("lon", c.lon / 1e6, 6);
    });
    command_send_response(d, r.text());
}

// Queues a settings request on the link and answers its id.
void post_request(zevrad_daemon *d, const char *command, const mc_request &req) {
    char text[240] = "";
    // An id of 0 means the link did not take the request, and text then holds the reason. Any
    // other id means it is queued, not that the radio has carried it out.
    const uint32_t id = mc_link_post(d->meshcore_link, &req, text, sizeof text);
    if (id == 0) {
        command_send_error(d, cmd_format("%s: %s", command, text).c_str());
        return;
    }
    const log_kv kv[] = {log_kv_str("cmd", command), log_kv_u32("id", id)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_meshcore_change", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "meshcore_accepted").num("id", id).str("what", mc_req_name(req.kind));
    command_send_response(d, r.text());
}

// Starting point for the settings requests. The three options are set to -1, for "not given",
// because the 0 of an empty request would mean "turn off".
mc_request request_of(uint32_t kind) {
    mc_request q{};
    q.kind = kind;
    q.share_position = q.manual_add_contacts = q.multi_acks = -1;
    return q;
}

void cmd_refresh_meshcore(zevrad_daemon *d, const command_request *, arena *) {
    post_request(d, "refresh_meshcore", request_of(MC_REQ_REFRESH));
}

void cmd_send_meshcore_advert(zevrad_daemon *d, const command_request *req, arena *) {
    mc_request q = request_of(MC_REQ_SEND_ADVERT);
    // Without the argument only the neighbors hear the advert, so the costly flood across the mesh
    // has to be asked for.
    q.flood = command_arg_bool(req, "flood", false);
    post_request(d, "send_meshcore_advert", q);
}

void cmd_reboot_meshcore(zevrad_daemon *d, const command_request *, arena *) {
    post_request(d, "reboot_meshcore", request_of(MC_REQ_REBOOT));
}

void cmd_set_meshcore_name(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *name = command_arg_string(req, "name");
    // The length counts bytes, not letters: 16 letters of two bytes each make 32 and are refused.
    if (!name || name->empty() || name->size() > 31) {
        command_send_error(d, "set_meshcore_name: a name is 1 to 31 characters");
        return;
    }
    mc_request q = request_of(MC_REQ_SET_NAME);
    text_copy(q.name, sizeof q.name, name->c_str());
    post_request(d, "set_meshcore_name", q);
}

void cmd_set_meshcore_radio(zevrad_daemon *d, const command_request *req, arena *) {
    // The four values travel in one request, so all must be given. A missing one cannot mean "keep
    // the old value" as it does for the options.
    const command_arg *freq = given(req, "freq_mhz"), *bw = given(req, "bw_khz");
    const command_arg *sf = given(req, "sf"), *cr = given(req, "cr");
    if (!freq || !bw || !sf || !cr || freq->f <= 0 || bw->f <= 0 || sf->i < 0 || cr->i < 0) {
        command_send_error(d, "set_meshcore_radio: give freq_mhz, bw_khz, sf and cr");
        return;
    }
    // The upper bounds also make the casts below hold: 2500 MHz is 2500000 kHz, which fits 32
    // bits, and sf and cr fit 8 bits.
    if (freq->f < 150 || freq->f > 2500 || bw->f < 7 || bw->f > 500 || sf->i > 12 || cr->i > 8) {
        command_send_error(d,
                           "set_meshcore_radio: the radio takes 150 to 2500 MHz, 7 to 500 kHz bandwidth, spreading "
                           "factor 5 to 12 and coding rate 5 to 8");
        return;
    }
    mc_request q = request_of(MC_REQ_SET_RADIO);
    // Rounded, not cut: a product that lands just under 869618 must still give 869618 and not one
    // kHz less. In the same way 62.5 kHz gives 62500 Hz.
    q.freq_khz = static_cast<uint32_t>(rounded(freq->f * 1000));
    q.bw_hz = static_cast<uint32_t>(rounded(bw->f * 1000));
    q.sf = static_cast<uint8_t>(sf->i);
    q.cr = static_cast<uint8_t>(cr->i);
    post_request(d, "set_meshcore_radio", q);
}

void cmd_set_meshcore_tx_power(zevrad_daemon *d, const command_request *req, arena *) {
    const command_arg *dbm = given(req, "dbm");
    // 127 is only an outer limit. The board's own maximum, shown as max_tx_power_dbm in the
    // status, is not compared here.
    if (!dbm || dbm->i < -9 || dbm->i > 127) {
        command_send_error(d, "set_meshcore_tx_power: give dbm, -9 up to the radio's maximum");
        return;
    }
    mc_request q = request_of(MC_REQ_SET_TX_POWER);
    q.power_dbm = static_cast<int32_t>(dbm->i);
    post_request(d, "set_meshcore_tx_power", q);
}

void cmd_set_meshcore_position(zevrad_daemon *d, const command_request *req, arena *) {
    const command_arg *lat = given(req, "lat"), *lon = given(req, "lon");
    // Tested before scaling, so the largest result, 180000000 for longitude 180, fits 32 bits.
    if (!lat || !lon || lat->f < -90 || lat->f > 90 || lon->f < -180 || lon->f > 180) {
        command_send_error(d, "set_meshcore_position: latitude is -90 to 90 and longitude -180 to 180");
        return;
    }
    mc_request q = request_of(MC_REQ_SET_POSITION);
    // Whole millionths of a degree, rounded away from zero at a half: -0.1278 becomes -127800.
    q.lat = static_cast<int32_t>(rounded(lat->f * 1e6));
    q.lon = static_cast<int32_t>(rounded(lon->f * 1e6));
    post_request(d, "set_meshcore_position", q);
}

void cmd_set_meshcore_options(zevrad_daemon *d, const command_request *req, arena *) {
    mc_request q = request_of(MC_REQ_SET_OPTIONS);
    // Three answers: 1 for on, 0 for off and -1 for not given. A plain bool with a default could
    // not tell "off" from "leave it alone".
    auto option = [&](const char *name) {
        const command_arg *a = given(req, name);
        return a ? (a->b ? 1 : 0) : -1;
    };
    q.share_position = option("share_position");
    q.manual_add_contacts = option("manual_add_contacts");
    q.multi_acks = option("multi_acks");
    post_request(d, "set_meshcore_options", q);
}

void cmd_set_meshcore_channel(zevrad_daemon *d, const command_request *req, arena *) {
    // The fallback -1 lets one test catch both a missing and a negative slot, while slot 0 stays
    // usable.
    const int64_t slot = command_arg_int(req, "slot", -1);
    if (slot < 0) {
        command_send_error(d, "set_meshcore_channel: give the slot");
        return;
    }
    mc_request q = request_of(MC_REQ_SET_CHANNEL);
    // Capped, because a bare cast keeps only the low 32 bits: 4294967296 would turn into slot 0
    // and change the wrong channel.
    q.slot = static_cast<int32_t>(slot > INT32_MAX ? INT32_MAX : slot);
    // Settled before name and key are read, so a removal needs only the slot. The request leaves
    // with an empty name and a zero key.
    if (command_arg_bool(req, "remove", false)) {
        q.remove = true;
        post_request(d, "set_meshcore_channel", q);
        return;
    }
    const std::string *name = command_arg_string(req, "name");
    if (!name || name->empty() || name->size() >= 32) {
        command_send_error(d, "set_meshcore_channel: a channel name is 1 to 31 characters");
        return;
    }
    text_copy(q.name, sizeof q.name, name->c_str());
    const std::string *key = command_arg_string(req, "key");
    // A key that is given wins, also for a name that starts with #.
    if (key && !key->empty()) {
        // 32 hex characters make 16 bytes. Besides the length, the decoded count is tested, so
        // that a character that is not hex is refused instead of leaving a partial key.
        if (key->size() != 32 || mc_hex_decode(key->c_str(), q.key, sizeof q.key) != 16) {
            command_send_error(d, "set_meshcore_channel: a key is 32 hex characters");
            return;
        }
    } else if ((*name)[0] == '#') {
        // The key is made from the name alone, so radios given the same hashtag name share a
        // channel without exchanging a key.
        if (!mc_hashtag_secret(name->c_str(), q.key)) {
            command_send_error(d, "set_meshcore_channel: could not make the channel's key");
            return;
        }
    } else {
        // Here there is neither a key nor a hashtag to make one from.
        command_send_error(d, "set_meshcore_channel: a name without # needs a key (32 hex characters)");
        return;
    }
    post_request(d, "set_meshcore_channel", q);
}

// ---- chat ----

void cmd_send_meshcore_text(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->meshcore_chat) {
        command_send_error(d, "send_meshcore_text: the station has no record keeper");
        return;
    }
    std::string channel;
    // Read as a raw JSON member because a channel may be a string (its key) or a number (its
    // slot). A slot 3 is passed on as "3".
    const json_value ch = command_request_member(req, "channel");
    if (ch.kind == JSON_KIND_STRING) {
        channel = json_string_text(ch);
    } else if (ch.kind == JSON_KIND_NUMBER) {
        int64_t n = 0;
        if (json_value_int64(ch, &n)) channel = std::to_string(n);
    }
    const std::string *contact = command_arg_string(req, "contact");
    const std::string *board = command_arg_string(req, "board");
    const std::string *text = command_arg_string(req, "text");
    mc_chat_request q{};
    // Null means that no channel was named. A member of the wrong kind leaves "" instead, so
    // mc_chat_send can tell a bad channel from an absent one. The pointers in q refer to strings
    // owned by this function and the request, so those must outlive the call.
    q.channel = ch.kind == JSON_KIND_ABSENT ? nullptr : channel.c_str();
    q.contact = contact ? contact->c_str() : nullptr;
    q.board = board ? board->c_str() : nullptr;
    q.text = text ? reinterpret_cast<const uint8_t *>(text->data()) : nullptr;
    // The length goes with the pointer, so the text is not measured by its terminator.
    q.len = text ? text->size() : 0;
    int64_t row = 0;
    char error[240] = "";
    // Success means the line has a row, not that it was delivered. Later states are read by that
    // row or by seq.
    if (!mc_chat_send(d->meshcore_chat, &q, &row, error, sizeof error)) {
        command_send_error(d, cmd_format("send_meshcore_text: %s", error).c_str());
        return;
    }
    const log_kv kv[] = {log_kv_str("cmd", "send_meshcore_text"), log_kv_i64("row", row)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_meshcore_change", kv, std::size(kv));
    ReplyObject r;
    r.str("type", "meshcore_accepted");
    auto line = std::make_unique<mc_chat_row>();
    // Reads the new line back for its seq and state. If that fails the line is still accepted, so
    // the reply then carries the row alone and is no error.
    if (d->store && sm_mc_get(d->store, row, line.get())) {
        r.str("what", line->direct ? "send_direct_text" : "send_channel_text").num("row", row).num("seq", line->seq);
        r.str("state", mc_msg_state_name(line->state));
    } else {
        r.num("row", row);
    }
    command_send_response(d, r.text());
}

void cmd_cancel_meshcore_text(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->meshcore_chat) {
        command_send_error(d, "cancel_meshcore_text: the station has no record keeper");
        return;
    }
    const int64_t row = command_arg_int(req, "row", 0);
    int64_t seq = 0;
    // Preset for the case where row is 0 or less: the test below then stops before mc_chat_cancel,
    // and this text is what the caller sees.
    char error[240] = "give the row of the line (from send_meshcore_text)";
    if (row <= 0 || !mc_chat_cancel(d->meshcore_chat, row, &seq, error, sizeof error)) {
        command_send_error(d, cmd_format("cancel_meshcore_text: %s", error).c_str());
        return;
    }
    const log_kv kv[] = {log_kv_str("cmd", "cancel_meshcore_text"), log_kv_i64("row", row)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "cmd_meshcore_change", kv, std::size(kv));
    ReplyObject r;
    // The state is fixed because a canceled line ends as failed. The seq lets a client place this
    // change among those it already has.
    r.str("type", "meshcore_canceled").num("row", row).num("seq", seq).str("state", "failed");
    command_send_response(d, r.text());
}

// A heard line has no attempts of ours, hence 0. The 3 is also named in the help of
// send_meshcore_text, so change both together.
int max_attempts(const mc_chat_row &m) { return !m.mine ? 0 : m.direct ? 3 : 1; }

void message_object(ReplyObject &o, const mc_chat_row &m) {
    o.num("id", m.id).num("seq", m.seq).str("board", m.board).str("kind", m.direct ? "direct" : "channel");
    // The members differ by kind: a direct line has the contact and a channel line the channel's
    // key, name and slot. Clients should look at kind first.
    if (m.direct) {
        o.str("contact", m.contact).flag("contact_is_prefix", m.contact_is_prefix);
    } else {
        o.str("channel_secret", m.channel_secret).str("channel_name", m.channel_name).num("channel_slot", m.channel_slot);
    }
    o.str("sender_name", m.sender_name).str("text", m.text).str("raw", m.raw).num("sender_time", m.sender_time);
    o.num("rx_ms", m.rx_ms);
    // Kept in quarter dB: -27 is shown as -6.75. Unknown is sent as null, because 0 dB is a real
    // reading.
    if (m.snr_known)
        o.real("snr", m.snr_q4 * 0.25, 2);
    else
        o.null("snr");
    // Null again and not 0, since a path length of 0 is a value of its own.
    if (m.path_unknown)
        o.null("path_len");
    else
        o.num("path_len", m.path_len);
    o.flag("mine", m.mine).str("state", mc_msg_state_name(m.state)).num("attempt", m.attempt);
    o.num("attempts", m.attempts).num("max_attempts", max_attempts(m)).str("error", m.error);
}

void cmd_get_meshcore_messages(zevrad_daemon *d, const command_request *req, arena *) {
    if (!d->store) {
        command_send_error(d, "get_meshcore_messages: the station has no record keeper");
        return;
    }
    std::string board;
    // The filter is put in lower case by hand, for the letters A to Z only and whatever the
    // locale: "AB12" becomes "ab12".
    if (const std::string *b = command_arg_string(req, "board"))
        for (char c : *b) board += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Bounded before it sizes the vector below. A negative limit cast to size_t would ask for an
    // enormous block.
    int64_t limit = command_arg_int(req, "limit", 100);
    if (limit < 1) limit = 1;
    if (limit > kMessagesMax) limit = kMessagesMax;
    const int64_t after_id = command_arg_int(req, "after_id", 0);
    // Read with given() because 0 has a meaning here: everything, in the order of change. A
    // missing or negative value selects the listing by id instead.
    const command_arg *after_seq = given(req, "after_seq");
    const bool by_seq = after_seq && after_seq->i >= 0;
    std::vector<mc_chat_row> lines(static_cast<size_t>(limit));
    // Read before the lines. A line that changes between the two calls gets a higher seq, so a
    // client continuing from last_seq sees it again instead of missing it.
    const int64_t last_seq = sm_mc_last_seq(d->store);
    // An empty filter is passed as null, which asks for the lines of all radios.
    const int n = sm_mc_list(d->store, board.empty() ? nullptr : board.c_str(), after_id, by_seq ? after_seq->i : 0,
                             by_seq, lines.data(), static_cast<int>(limit));
    if (n < 0) {
        command_send_error(d, "get_meshcore_messages: the lines could not be read");
        return;
    }
    // Room for 64 hex characters and the terminator. The board in the reply is the radio of now,
    // not the filter that was given, and is empty when there is no chat.
    char current[65] = "";
    if (d->meshcore_chat) mc_chat_board(d->meshcore_chat, current, nullptr);
    ReplyObject r;
    // A full page counts as more, even when it happened to end with the last line. The next
    // request then comes back empty with more false.
    r.str("type", "meshcore_messages").str("board", current).num("last_seq", last_seq).flag("more", n == limit);
    r.objects("messages", lines.data(), n, message_object);
    command_send_response(d, r.text());
}

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Only enabled is required, since turning off needs no port. cmd_set_meshcore itself insists on
// one when turning on.
const command_param kSetParams[] = {
    {.name = "enabled",
     .type = "bool",
     .description = "true to run the MeshCore link on `port`, false to stop it",
     .required = true},
    {.name = "port",
     .type = "string",
     .description = "The serial port of the MeshCore companion radio (e.g. /dev/ttyUSB0), or ble:<address> for one on "
                    "Bluetooth (from scan_meshcore_ble)"},
    {.name = "pin",
     .type = "string",
     .description = "Bluetooth only: the board's six-digit PIN, to pair it where the system does not ask (Linux); not "
                    "stored"},
};
// The default and the bounds repeat those in cmd_scan_meshcore_ble, which applies them.
const command_param kScanParams[] = {
    {.name = "seconds", .type = "int", .description = "How long to look, 1 to 30 (default 8)"},
};
const command_param kNameParams[] = {
    {.name = "name", .type = "string", .description = "The node name, 1 to 31 characters", .required = true},
};
// cmd_set_meshcore_radio reads the first two through the f member and the others through i, so a
// type changed here needs a change there.
const command_param kRadioParams[] = {
    {.name = "freq_mhz", .type = "float", .description = "Frequency, 150 to 2500 MHz", .required = true},
    {.name = "bw_khz", .type = "float", .description = "LoRa bandwidth, 7 to 500 kHz", .required = true},
    {.name = "sf", .type = "int", .description = "Spreading factor, 5 to 12", .required = true},
    {.name = "cr", .type = "int", .description = "Coding rate denominator, 5 to 8 (4/5 to 4/8)", .required = true},
};
const command_param kPowerParams[] = {
    {.name = "dbm", .type = "int", .description = "Transmit power, -9 dBm to the board's maximum", .required = true},
};
const command_param kPositionParams[] = {
    {.name = "lat", .type = "float", .description = "Latitude in degrees", .required = true},
    {.name = "lon", .type = "float", .description = "Longitude in degrees", .required = true},
};
// None is required: a missing option reaches the link as -1.
const command_param kOptionParams[] = {
    {.name = "share_position", .type = "bool", .description = "Adverts carry the position"},
    {.name = "manual_add_contacts", .type = "bool", .description = "Contacts are added by hand, not from every advert"},
    {.name = "multi_acks", .type = "bool", .description = "Send an extra acknowledgment for direct messages"},
};
// Only the slot is required because a removal needs nothing else. The rule that a plain name needs
// a key is kept in cmd_set_meshcore_channel.
const command_param kChannelParams[] = {
    {.name = "slot", .type = "int", .description = "The channel slot", .required = true},
    {.name = "name", .type = "string", .description = "The channel name; #name is a hashtag channel (key from the name)"},
    {.name = "key", .type = "string", .description = "32 hex characters, for a channel whose name does not start with #"},
    {.name = "remove", .type = "bool", .description = "true to empty the slot"},
};
const command_param kAdvertParams[] = {
    {.name = "flood",
     .type = "bool",
     .description = "true: across the whole mesh (every repeater re-sends it); false: neighbors only"},
};
// channel has no type because it may be a string or a number, and cmd_send_meshcore_text sorts
// that out. That one of channel and contact is needed cannot be said in this table, hence the
// words in the description.
const command_param kTextParams[] = {
    {.name = "channel",
     .description = "The channel to send to: its key (32 hex characters; it stays the same when the slot changes) or "
                    "its slot number. Give this or contact"},
    {.name = "contact",
     .type = "string",
     .description = "The contact to send to: its public key (hex; whole, or at least the first 12 characters when it "
                    "is one contact only). Must be a contact of the radio"},
    {.name = "text",
     .type = "string",
     .description = "The line: up to 160 bytes to a contact; on a channel 160 less the radio's name and \": \" (a "
                    "longer line is refused with the limit)",
     .required = true},
    {.name = "board",
     .type = "string",
     .description = "Our radio's public key, to be sure it is the radio meant; refused when it is not the radio this "
                    "station has"},
};
const command_param kCancelParams[] = {
    {.name = "row",
     .type = "int",
     .description = "The row of the line (the answer to send_meshcore_text)",
     .required = true},
};
// The default and the bound of limit repeat the numbers in cmd_get_meshcore_messages and
// kMessagesMax.
const command_param kMessagesParams[] = {
    {.name = "after_id", .type = "int", .description = "Only lines with a higher id (default 0: from the start)"},
    {.name = "after_seq",
     .type = "int",
     .description = "Only lines whose change number (seq) is higher: new lines and lines whose state changed, oldest "
                    "change first; 0 for everything. Continue from the seq of the last line returned; when \"more\" "
                    "is false you may continue from last_seq instead"},
    {.name = "limit", .type = "int", .description = "How many at most, 1 to 500 (default 100)"},
    {.name = "board", .type = "string", .description = "Only the lines of this radio (its public key); default all"},
};

// Every MeshCore command runs under the daemon's MeshCore lock (see zevrad_daemon).
template <command_handler F>
void locked(zevrad_daemon *d, const command_request *req, arena *a) {
    // Held for the whole handler, the reply included, so the link cannot be replaced by another
    // command while one is using it. std::mutex is not recursive: a handler must call a sibling
    // directly and not through locked, or it would block on itself.
    std::lock_guard<std::mutex> hold(d->meshcore_lock);
    F(d, req, a);
}

// param_table must be the array itself, because COUNT takes its size. No role is set, so the
// descriptor's default applies to these commands.
#define MESHCORE_COMMAND(cmd_name, help_text, fn, param_table)                                                         \
    {.name = cmd_name, .help = help_text, .category = "meshcore", .handler = locked<fn>, .params = param_table,        \
     .param_count = COUNT(param_table)}
// For commands without parameters: params and param_count keep their defaults.
#define MESHCORE_COMMAND_BARE(cmd_name, help_text, fn) \
    {.name = cmd_name, .help = help_text, .category = "meshcore", .handler = locked<fn>}

// The rows need static storage, since registration hands out their addresses. The handler is a
// template argument, so each row gets a plain function with the lock built in.
const command_descriptor kMeshcoreCommands[] = {
    MESHCORE_COMMAND("set_meshcore",
                     "Turn the MeshCore companion radio link on (on a serial port or Bluetooth) or off; kept across "
                     "restarts",
                     cmd_set_meshcore, kSetParams),
    MESHCORE_COMMAND("scan_meshcore_ble",
                     "Look for MeshCore boards on Bluetooth in the background; get_meshcore_ble_devices has the result",
                     cmd_scan_meshcore_ble, kScanParams),
    MESHCORE_COMMAND_BARE("get_meshcore_ble_devices",
                          "The MeshCore boards the last Bluetooth scan found (on Windows: the paired ones), or that it "
                          "is running",
                          cmd_get_meshcore_ble_devices),
    MESHCORE_COMMAND_BARE("get_meshcore_status",
                          "The MeshCore link: connected or why not, the node, its radio settings, statistics and "
                          "channels",
                          cmd_get_meshcore_status),
    MESHCORE_COMMAND_BARE("get_meshcore_contacts", "The MeshCore radio's contacts, as last read",
                          cmd_get_meshcore_contacts),
    MESHCORE_COMMAND_BARE("refresh_meshcore", "Read the MeshCore radio's statistics and contacts again now",
                          cmd_refresh_meshcore),
    MESHCORE_COMMAND("set_meshcore_name", "Set the MeshCore radio's node name", cmd_set_meshcore_name, kNameParams),
    MESHCORE_COMMAND("set_meshcore_radio", "Set the MeshCore radio's frequency and LoRa settings",
                     cmd_set_meshcore_radio, kRadioParams),
    MESHCORE_COMMAND("set_meshcore_tx_power", "Set the MeshCore radio's transmit power", cmd_set_meshcore_tx_power,
                     kPowerParams),
    MESHCORE_COMMAND("set_meshcore_position", "Set the position the MeshCore radio puts in its adverts",
                     cmd_set_meshcore_position, kPositionParams),
    MESHCORE_COMMAND("set_meshcore_options", "Set the MeshCore radio's options (a missing one keeps its value)",
                     cmd_set_meshcore_options, kOptionParams),
    MESHCORE_COMMAND("set_meshcore_channel", "Add, change or remove a channel on the MeshCore radio",
                     cmd_set_meshcore_channel, kChannelParams),
    MESHCORE_COMMAND("send_meshcore_advert", "Announce this MeshCore node on the air", cmd_send_meshcore_advert,
                     kAdvertParams),
    MESHCORE_COMMAND("send_meshcore_text",
                     "Send a chat line over MeshCore to a channel (ends at sent) or a contact (tried up to 3 times "
                     "until the far end confirms). Answers at once with the row of the stored line; its states follow "
                     "on the meshcore stream and in get_meshcore_messages",
                     cmd_send_meshcore_text, kTextParams),
    MESHCORE_COMMAND("cancel_meshcore_text",
                     "End a MeshCore line we sent that is not finished, as failed (\"canceled by the operator\"). "
                     "Refused for a line we heard and for a finished one. An attempt already with the radio may still "
                     "go out",
                     cmd_cancel_meshcore_text, kCancelParams),
    MESHCORE_COMMAND("get_meshcore_messages",
                     "The MeshCore chat lines the station stored, heard and sent, ascending, with the state of each "
                     "line we sent",
                     cmd_get_meshcore_messages, kMessagesParams),
    MESHCORE_COMMAND_BARE("reboot_meshcore", "Restart the MeshCore radio; the link reconnects by itself",
                          cmd_reboot_meshcore),
};

}  // namespace

int cmd_meshcore_register(command_registry *r) {
    int rc = -1;
    // The reference makes &desc the address of the table row itself.
    for (const auto &desc : kMeshcoreCommands) rc = command_registry_add(r, &desc);
    return rc;
}

// Returns words that complete "<port> is ...", as the callers put them into their messages, or ""
// when rig control does not have the port. It takes no lock of its own.
std::string meshcore_port_clash(zevrad_daemon *d, const char *port) {
    if (!d || !port || !port[0]) return "";
    char cat[256] = "", ptt[256] = "";
    // The ports rig control has open now are asked for first, as they may differ from the stored
    // ones. An empty name is skipped in the comparison.
    if (d->rig) rig_thread_ports(d->rig, cat, sizeof cat, ptt, sizeof ptt);
    if ((cat[0] && rig_port_same(port, cat)) || (ptt[0] && rig_port_same(port, ptt)))
        return "a port the radio uses now (Rig control)";
    const std::string kind = setting(d, "rig_kind");
    // With these two kinds the stored ports count even while rig control is not running. With
    // another kind the two settings are not looked at, so an old value left there blocks nothing.
    if (kind == "ptt-serial" || kind == "omnirig") {
        for (const char *key : {"rig_device", "rig_ptt_device"}) {
            const std::string v = setting(d, key);
            if (!v.empty() && rig_port_same(port, v.c_str())) return "the radio's port in Rig control";
        }
    }
    return "";
}

// Looks for a name of the port that stays with the same board. It returns true only when out was
// changed to that name. In each other case out still holds the port as given, so the caller can
// use it either way.
bool meshcore_stable_port(const char *port, char *out, size_t size, mc_port_id *identity, bool *present) {
    text_copy(out, size, port);
    *identity = mc_port_id{};
    *present = false;
    std::vector<rig_port_info> ports(kPortsMax);
    const int n = rig_port_list(ports.data(), kPortsMax);
    rig_port_info match{}, sibling{};
    // A port not in the list is not an error: present stays false and the identity empty, and
    // cmd_set_meshcore goes on with the name given.
    if (!rig_port_lookup_in(ports.data(), n, port, -1, &match, &sibling)) return false;
    *present = true;
    // Filled in before the tests below, so the caller gets the identity even when the name turns
    // out not to be a lasting one.
    identity->vid = match.usb_vid;
    text_copy(identity->name, sizeof identity->name, match.usb_product);
    text_copy(identity->serial, sizeof identity->serial, match.usb_serial);
    // Without a serial number two boards of one model cannot be told apart, so the path is not
    // offered as lasting.
    if (!match.usb_serial[0] || !mc_port_setting_valid(match.port_path)) return false;
    for (int i = 0; i < n; i++) {
        const rig_port_info &p = ports[i];
        // The port itself is in the list too. Without this line it would match itself and the
        // function could never return true.
        if (std::strcmp(p.port_device, match.port_device) == 0) continue;
        // A twin makes the path ambiguous: two boards that both report serial "0001", the same
        // product and the same interface. One board with interfaces 0 and 2 passes, because the
        // interface numbers differ.
        if (std::strcmp(p.usb_serial, match.usb_serial) == 0 && std::strcmp(p.usb_product, match.usb_product) == 0 &&
            p.usb_iface_num == match.usb_iface_num)
            return false;
    }
    text_copy(out, size, match.port_path);
    return true;
}
