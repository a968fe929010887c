/*
 * Turns the station's JSON answers about the MeshCore radio into the fields of one cs_meshcore.
 * Each apply function takes an answer or an error text, both null meaning that nothing came back.
 * The status, the last apply and the Bluetooth scan each have their own change counter, so a
 * failed Bluetooth answer leaves the radio's status as it was.
 */
#include "client/models/meshcore_model.h"

#include <cstring>
#include <new>
#include <string>

#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/text.h"

cs_meshcore *meshcore_model_create() { return new (std::nothrow) cs_meshcore; }

void meshcore_model_destroy(cs_meshcore *m) {
    if (!m) return;
    // The PIN typed on the page goes with the model, wiped.
    volatile char *pin = m->page.pin;
    // Written through a volatile pointer, because plain stores to memory about to be freed may be
    // optimised away.
    for (size_t i = 0; i < sizeof m->page.pin; i++) pin[i] = 0;
    delete m;
}

namespace {

const char *const NO_ANSWER_TRY_AGAIN = "The station did not answer. Try again.";

bool contains(const char *s, const char *what) { return s && std::strstr(s, what) != nullptr; }

}  // namespace

void meshcore_model_apply_status(cs_meshcore *mp, const char *answer, const char *err) {
    if (!mp) return;
    cs_meshcore &m = *mp;
    if (err || !answer) {
        // A lost or failed poll keeps the last known status and raises no counter; a null err ends
        // here too.
        if (!contains(err, "Unknown command")) return;
        m.unsupported = true;
        m.changes++;
        m.loaded = true;
        return;
    }
    m.unsupported = false;
    m.enabled = json_get_bool(answer, "enabled", 0) == 1;
    // Without "running" in the answer, enabled stands in for it: {"enabled":true} alone gives
    // running true.
    m.running = json_get_bool(answer, "running", m.enabled ? 1 : 0) == 1;
    m.connected = json_get_bool(answer, "connected", 0) == 1;
    text_copy(m.port, sizeof m.port, model_text(answer, "port").c_str());
    text_copy(m.error, sizeof m.error, model_text(answer, "error").c_str());
    text_copy(m.transport, sizeof m.transport, model_text(answer, "transport").c_str());
    text_copy(m.bluetooth, sizeof m.bluetooth, model_text(answer, "bluetooth").c_str());
    text_copy(m.name, sizeof m.name, model_text(answer, "name").c_str());
    text_copy(m.firmware, sizeof m.firmware, model_text(answer, "firmware").c_str());
    text_copy(m.manufacturer, sizeof m.manufacturer, model_text(answer, "manufacturer").c_str());
    m.changes++;
    m.loaded = true;
}

void meshcore_model_apply_set(cs_meshcore *mp, const char *answer, const char *err) {
    if (!mp) return;
    cs_meshcore &m = *mp;
    m.apply_in_flight = false;
    m.apply_error[0] = '\0';
    // After a failure applied_port and the two port flags still hold the values of the last apply
    // that worked.
    m.applied = !err && answer;
    if (m.applied) {
        text_copy(m.applied_port, sizeof m.applied_port, model_text(answer, "port").c_str());
        m.port_stable = json_get_bool(answer, "port_stable", 1) == 1;
        m.port_present = json_get_bool(answer, "port_present", 1) == 1;
    } else {
        // Neither error nor answer counts as a timeout and gets the same readable text.
        const char *e = err ? err : "timeout";
        text_copy(m.apply_error, sizeof m.apply_error, std::strcmp(e, "timeout") == 0 ? NO_ANSWER_TRY_AGAIN : e);
    }
    m.apply_changes++;
}

void meshcore_model_apply_ble_devices(cs_meshcore *mp, const char *answer, const char *err) {
    if (!mp) return;
    cs_meshcore &m = *mp;
    if (err || !answer) {
        text_copy(m.ble_message, sizeof m.ble_message,
                  contains(err, "Unknown command") ? "This station's Zevra has no Bluetooth support (an older version)."
                                                   : NO_ANSWER_TRY_AGAIN);
        // The devices of the last good answer stay listed under the message.
        m.scanning = false;
    } else {
        m.scanning = json_get_bool(answer, "scanning", 0) == 1;
        // An age of 0 s counts as a scan; a missing age_s reads as -1 and does not.
        m.has_scan = json_get_int64(answer, "age_s", -1) >= 0;
        text_copy(m.ble_message, sizeof m.ble_message, model_text(answer, "error").c_str());
        m.device_count = 0;
        json_walk w;
        json_value el;
        if (json_array_open(&w, json_member(answer, "devices")))
            while (json_array_next(&w, &el) && m.device_count < 16) {
                // The element is a slice of the whole answer, so it is copied to get a terminated
                // string of its own.
                const std::string one(el.begin, el.len);
                const char *o = one.c_str();
                const std::string port = model_text(o, "port");
                if (port.empty()) continue;
                cs_meshcore_ble_device &d = m.devices[m.device_count++];
                // The slot may still hold a device from the previous answer.
                d = cs_meshcore_ble_device{};
                text_copy(d.address, sizeof d.address, model_text(o, "address").c_str());
                text_copy(d.port, sizeof d.port, port.c_str());
                text_copy(d.name, sizeof d.name, model_text(o, "name").c_str());
                // Tells a reported 0 dBm from a missing reading, which also leaves rssi_dbm at 0.
                d.rssi_known = json_member(o, "rssi_dbm").kind == JSON_KIND_NUMBER;
                d.rssi_dbm = json_get_int(o, "rssi_dbm", 0);
                d.paired = json_get_bool(o, "paired", 0) == 1;
                d.connected = json_get_bool(o, "connected", 0) == 1;
            }
    }
    m.ble_changes++;
    m.ble_loaded = true;
}

void meshcore_model_apply_ble_scan(cs_meshcore *mp, const char *answer, const char *err) {
    if (!mp) return;
    cs_meshcore &m = *mp;
    if (!err && answer) {
        m.ble_message[0] = '\0';
    } else {
        const char *e = err;
        // Shows what follows the first ": " of the error, so "scan: adapter off" becomes "adapter
        // off"; without one the whole text is shown.
        const char *after = e ? std::strstr(e, ": ") : nullptr;
        text_copy(m.ble_message, sizeof m.ble_message, !e ? "The station did not answer." : after ? after + 2 : e);
        m.scanning = false;
    }
    m.ble_changes++;
}
