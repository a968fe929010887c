// The Bluetooth LE backend on Linux: BlueZ over D-Bus on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// names another bus). A scan runs the first adapter's discovery and lists the MeshCore boards BlueZ
// knows; an open pairs the board when asked (an agent of ours answers with the PIN), connects,
// finds the companion service's RX and TX characteristics and subscribes to TX. After the open a
// thread of the connection dispatches the bus: each TX "Value" change is one payload for the stream.
#include <poll.h>
#include <strings.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/meshcore/mc_ble.h"
#include "daemon/meshcore/mc_proto.h"

namespace {

constexpr const char *kBluez = "org.bluez";
constexpr const char *kNusService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char *kNusRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char *kNusTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char *kAgentPath = "/org/zevra/ble_agent";
// One budget for the whole open: pairing, connecting and the wait for services share the deadline
// derived from it.
constexpr uint64_t kOpenMs = 15000;
// How long the waiting loops sleep at a time, and so about how long a cleared keep_going or a set
// closing can go unnoticed by them.
constexpr int kStepMs = 100;
// A whole payload and the three bytes of an ATT notification's header.
constexpr unsigned kMtuNeeded = MC_PAYLOAD_MAX + 3;
// Five seconds in microseconds, the unit sd_bus_call takes; conn_send can hold the bus lock for
// that long.
constexpr uint64_t kCallUsec = 5000000;

constexpr const char *kNotListed =
    "BlueZ does not list this board: scan for it, or pair it with bluetoothctl first (it shows its PIN on "
    "its screen)";
constexpr const char *kNoService =
    "BlueZ lists the board but not its MeshCore companion service (is it flashed with a Bluetooth companion "
    "image, and "
    "connected?)";
constexpr const char *kRefused =
    "BlueZ refused the board (not paired yet, or the PIN was wrong): give its PIN or pair it with "
    "bluetoothctl first (it "
    "shows its PIN on its screen)";
constexpr const char *kNoAnswer =
    "the board did not answer: it is out of range, switched off, or connected to another computer or a phone";
constexpr const char *kNotCompanion =
    "this Bluetooth device's service does not look like a MeshCore companion";

// What one object of BlueZ's tree says of itself, as far as the backend cares.
struct bz_obj {
    std::string path;
    // One path can carry several interfaces, so these are separate flags rather than one kind.
    bool adapter = false, device = false, service = false, chr = false;
    std::string address, name, uuid, owner;  // owner: a service's device, a characteristic's service
    std::vector<std::string> uuids, flags;
    int16_t rssi = 0;
    bool rssi_known = false;
    // Ints rather than bools, because sd-bus writes a full int for a D-Bus boolean and would
    // overrun a bool.
    int paired = 0, connected = 0, resolved = 0;
    // Stays -1 while BlueZ reports no MTU; mc_ble_open then skips the size check for that
    // characteristic.
    int mtu = -1;
};

void put(char *text, size_t size, const char *t) {
    if (text && size) std::snprintf(text, size, "%s", t);
}

// Case is ignored because UUIDs may be written in either case; the GATT flags go through the same
// comparison.
bool has(const std::vector<std::string> &list, const char *item) {
    for (const auto &s : list)
        if (strcasecmp(s.c_str(), item) == 0) return true;
    return false;
}

// Compares the end of the error name, so one entry matches under different prefixes: .NoReply fits
// org.freedesktop.DBus.Error.NoReply. The leading dot keeps whole words apart: .Rejected does not
// match a name ending in .AuthenticationRejected, which therefore has its own entry.
bool is_error(const sd_bus_error *e, const char *tail) {
    if (!e || !e->name) return false;
    const size_t n = std::strlen(e->name), t = std::strlen(tail);
    return n >= t && std::strcmp(e->name + n - t, tail) == 0;
}

// The operator's text for an error BlueZ answered.
void error_text(const sd_bus_error *e, char *text, size_t size) {
    static const char *const kRefusals[] = {".AuthenticationFailed",
                                            ".AuthenticationRejected",
                                            ".AuthenticationCanceled",
                                            ".AuthenticationTimeout",
                                            ".NotAuthorized",
                                            ".NotPermitted",
                                            ".Rejected"};
    static const char *const kSilent[] = {
        ".NotReady", ".NotConnected", ".DoesNotExist",  ".ConnectionAttemptFailed",
        ".NoReply",  ".Timeout",      ".UnknownObject", ".Disconnected"};
    // Refusals are tried first, then the silent errors. Whatever is in neither list is passed on
    // by its name, or as unknown when no error was set, as when the agent's vtable could not be
    // added.
    for (const char *r : kRefusals)
        if (is_error(e, r)) return put(text, size, kRefused);
    for (const char *s : kSilent)
        if (is_error(e, s)) return put(text, size, kNoAnswer);
    if (text && size)
        std::snprintf(
            text, size,
            "BlueZ error %s (pair the board with bluetoothctl first (it shows its PIN on its screen))",
            e && e->name ? e->name : "unknown");
}

void read_strv(sd_bus_message *m, std::vector<std::string> *out) {
    if (sd_bus_message_enter_container(m, 'v', "as") < 0) return;
    char **l = nullptr;
    if (sd_bus_message_read_strv(m, &l) >= 0 && l) {
        for (char **p = l; *p; p++) {
            out->emplace_back(*p);
            free(*p);
        }
        free(l);
    }
    sd_bus_message_exit_container(m);
}

// One property's variant; those the backend does not use are skipped.
void read_prop(sd_bus_message *m, const char *name, bz_obj *o) {
    char type = 0;
    const char *sig = nullptr;
    if (sd_bus_message_peek_type(m, &type, &sig) < 0 || !sig) {
        sd_bus_message_skip(m, "v");
        return;
    }
    // Name and type must both match, so a known property that arrives with another type is skipped
    // like an unknown one. Reading it with the wrong signature would fail and leave the variant
    // unconsumed, and the rest of the dictionary could not be read.
    auto is = [&](const char *n, const char *s) {
        return std::strcmp(name, n) == 0 && std::strcmp(sig, s) == 0;
    };
    std::string *text = is("Address", "s")   ? &o->address
                        : is("Name", "s")    ? &o->name
                        : is("UUID", "s")    ? &o->uuid
                        : is("Device", "o")  ? &o->owner
                        : is("Service", "o") ? &o->owner
                                             : nullptr;
    int *flag = is("Paired", "b")             ? &o->paired
                : is("Connected", "b")        ? &o->connected
                : is("ServicesResolved", "b") ? &o->resolved
                                              : nullptr;
    if (text) {
        const char *v = nullptr;
        if (sd_bus_message_read(m, "v", sig, &v) >= 0 && v) *text = v;
    } else if (flag) {
        sd_bus_message_read(m, "v", "b", flag);
    } else if (is("RSSI", "n")) {
        o->rssi_known = sd_bus_message_read(m, "v", "n", &o->rssi) >= 0;
    } else if (is("MTU", "q")) {
        uint16_t v = 0;
        if (sd_bus_message_read(m, "v", "q", &v) >= 0) o->mtu = v;
    } else if (is("UUIDs", "as")) {
        read_strv(m, &o->uuids);
    } else if (is("Flags", "as")) {
        read_strv(m, &o->flags);
    } else {
        sd_bus_message_skip(m, "v");
    }
}

// Consumes the whole dictionary, which the nested loops of managed_objects rely on to reach the
// next interface. Properties missing from the message leave the fields of o as they were, and
// on_device_changed relies on that.
void read_props(sd_bus_message *m, bz_obj *o) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *name = nullptr;
        if (sd_bus_message_read(m, "s", &name) >= 0 && name) read_prop(m, name, o);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

// BlueZ's whole tree; false with the error when it did not answer.
bool managed_objects(sd_bus *bus, std::vector<bz_obj> *out, sd_bus_error *err) {
    sd_bus_message *reply = nullptr;
    const int r = sd_bus_call_method(bus, kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                                     "GetManagedObjects", err, &reply, "");
    if (r < 0) {
        // Callers choose their text from err, so a failure that set no D-Bus error gets one made
        // from the return code.
        if (!sd_bus_error_is_set(err)) sd_bus_error_set_errno(err, r);
        return false;
    }
    out->clear();
    // The reply nests three dictionaries: object path to interfaces, interface name to properties,
    // property name to variant. Each entry that is entered has to be left again, or the next one
    // cannot be read.
    if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") >= 0) {
        while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
            bz_obj o;
            const char *path = nullptr;
            sd_bus_message_read(reply, "o", &path);
            o.path = path ? path : "";
            sd_bus_message_enter_container(reply, 'a', "{sa{sv}}");
            while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
                const char *iface = "";
                sd_bus_message_read(reply, "s", &iface);
                // An object's interfaces are folded into one bz_obj: the flags are or-ed so that a
                // later interface does not clear what an earlier one set.
                o.adapter = o.adapter || std::strcmp(iface, "org.bluez.Adapter1") == 0;
                o.device = o.device || std::strcmp(iface, "org.bluez.Device1") == 0;
                o.service = o.service || std::strcmp(iface, "org.bluez.GattService1") == 0;
                o.chr = o.chr || std::strcmp(iface, "org.bluez.GattCharacteristic1") == 0;
                read_props(reply, &o);
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
            out->push_back(std::move(o));
        }
    }
    sd_bus_message_unref(reply);
    return true;
}

sd_bus *open_bus(char *text, size_t size) {
    sd_bus *bus = nullptr;
    const int r = sd_bus_open_system(&bus);
    if (r < 0) {
        if (text && size)
            std::snprintf(text, size, "BlueZ is not reachable: no system bus (%s)", std::strerror(-r));
        return nullptr;
    }
    return bus;
}

// The text for BlueZ's tree not answering.
void tree_error(const sd_bus_error *e, char *text, size_t size) {
    if (is_error(e, ".ServiceUnknown") || is_error(e, ".NameHasNoOwner"))
        return put(text, size, "BlueZ is not running");
    // No answer from the bus itself: a system error rather than one of BlueZ's.
    if (e && e->name && std::strncmp(e->name, "System.Error.", 13) == 0) {
        if (text && size)
            std::snprintf(text, size, "BlueZ is not reachable: no system bus (%s)",
                          e->message ? e->message : e->name);
        return;
    }
    error_text(e, text, size);
}

bool stop_asked(const std::atomic<bool> *keep_going) { return keep_going && !keep_going->load(); }

// Waits ms in steps, answering false as soon as keep_going clears.
bool pause_watched(const std::atomic<bool> *keep_going, int ms) {
    // Time is counted in steps, not measured: 250 ms takes three sleeps of 100 ms. The test after
    // the loop catches a stop during the final sleep.
    for (int waited = 0; waited < ms; waited += kStepMs) {
        if (stop_asked(keep_going)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    return !stop_asked(keep_going);
}

// ---- an open board ----

struct bz_conn {
    sd_bus *bus = nullptr;
    std::mutex bus_mu;  // sd-bus is not thread-safe: the dispatch thread and sends share the bus
    std::string device, rx, tx;
    // Not owned: conn_destroy leaves it alone, and the transport, or mc_ble_open on failure, frees
    // it afterwards.
    mc_ble_stream *stream = nullptr;
    sd_bus_slot *tx_match = nullptr, *dev_match = nullptr, *gone_match = nullptr, *owner_match = nullptr;
    std::atomic<bool> closing{false};
    std::thread dispatch;
    bool notifying = false;
};

// A TX "Value" change: one payload.
int on_tx_changed(sd_bus_message *m, void *userdata, sd_bus_error *) {
    // Runs inside sd_bus_process on the dispatch thread, with bus_mu held. The stream takes its
    // own lock within that one and never takes bus_mu itself, so the order cannot turn round.
    auto *c = static_cast<bz_conn *>(userdata);
    const char *iface = nullptr;
    if (c->closing.load() || sd_bus_message_read(m, "s", &iface) < 0 || !iface) return 0;
    if (std::strcmp(iface, "org.bluez.GattCharacteristic1") != 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *name = nullptr;
        sd_bus_message_read(m, "s", &name);
        if (name && std::strcmp(name, "Value") == 0 && sd_bus_message_enter_container(m, 'v', "ay") >= 0) {
            const void *data = nullptr;
            size_t len = 0;
            // A payload the stream has no room for is dropped whole and counted there; the result
            // is not looked at here.
            if (sd_bus_message_read_array(m, 'y', &data, &len) >= 0 && len > 0)
                mc_ble_stream_push(c->stream, static_cast<const uint8_t *>(data), len);
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return 0;
}

// The device's "Connected" going false ends the stream.
int on_device_changed(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *c = static_cast<bz_conn *>(userdata);
    const char *iface = nullptr;
    if (sd_bus_message_read(m, "s", &iface) < 0 || !iface || std::strcmp(iface, "org.bluez.Device1") != 0)
        return 0;
    bz_obj o;
    // Preset to connected, because the signal carries the properties that changed and not the
    // rest: an RSSI update alone leaves it at 1 and the stream goes on.
    o.connected = 1;
    read_props(m, &o);
    if (!o.connected) mc_ble_stream_fail(c->stream);
    return 0;
}

// The device (or its TX characteristic) leaving BlueZ's tree ends the stream.
int on_removed(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *c = static_cast<bz_conn *>(userdata);
    const char *path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0 || !path) return 0;
    // The signal comes from the root object, so the path that left is its first argument and is
    // compared here rather than in the match.
    if (c->device == path || c->tx == path) mc_ble_stream_fail(c->stream);
    return 0;
}

// BlueZ leaving the bus (bluetoothd stopped or restarted) ends the stream: its objects are gone.
int on_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *c = static_cast<bz_conn *>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || !after) return 0;
    // An empty third argument means nobody owns the name any more; a signal that brings a new
    // owner is ignored.
    if (std::strcmp(name, kBluez) == 0 && !after[0]) mc_ble_stream_fail(c->stream);
    return 0;
}

// Serves the bus for the life of the open board. bus_mu is held while messages are processed and
// released for the poll, which is where conn_send gets its turn.
void dispatch_main(bz_conn *c) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> hold(c->bus_mu);
        fd = sd_bus_get_fd(c->bus);
    }
    while (!c->closing.load()) {
        short events = POLLIN;
        {
            std::lock_guard<std::mutex> hold(c->bus_mu);
            int r;
            // Emptied completely before polling: sd-bus may already have read messages into its
            // own queue, and the descriptor would not become readable for those.
            while ((r = sd_bus_process(c->bus, nullptr)) > 0) {}
            // The bus connection has failed. Failing the stream wakes the link, and the thread
            // just ends; conn_destroy still joins it.
            if (r < 0) {
                mc_ble_stream_fail(c->stream);
                return;
            }
            const int e = sd_bus_get_events(c->bus);
            if (e > 0) events = short(e);
        }
        pollfd p{fd, events, 0};
        // With a silent board it is the timeout that lets the loop look at closing again.
        poll(&p, 1, kStepMs);
    }
}

// Undoes an open board: no callback runs once the dispatch thread has ended.
void conn_destroy(bz_conn *c) {
    // closing has to be set before the join, or the dispatch loop would not end. The calls below
    // then go without bus_mu, so no send may run at the same time. A bus callback must not call
    // this, because the dispatch thread would be joining itself.
    c->closing.store(true);
    if (c->dispatch.joinable()) c->dispatch.join();
    if (c->bus) {
        if (c->notifying) {
            sd_bus_error err = SD_BUS_ERROR_NULL;
            sd_bus_call_method(c->bus, kBluez, c->tx.c_str(), "org.bluez.GattCharacteristic1", "StopNotify",
                               &err, nullptr, "");
            sd_bus_error_free(&err);
        }
        // Slots hold a reference to the bus, so they are released before it.
        sd_bus_slot_unref(c->tx_match);
        sd_bus_slot_unref(c->dev_match);
        sd_bus_slot_unref(c->gone_match);
        sd_bus_slot_unref(c->owner_match);
        sd_bus_flush_close_unref(c->bus);
    }
    delete c;
}

int conn_send(void *ctx, const uint8_t *payload, size_t len) {
    auto *c = static_cast<bz_conn *>(ctx);
    if (!payload || len < 1 || len > MC_PAYLOAD_MAX || c->closing.load()) return -1;
    // Held across the whole call, so the dispatch thread can wait up to five seconds; signals that
    // arrive meanwhile stay queued in sd-bus until it goes on.
    std::lock_guard<std::mutex> hold(c->bus_mu);
    sd_bus_message *m = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(c->bus, &m, kBluez, c->rx.c_str(), "org.bluez.GattCharacteristic1",
                                           "WriteValue");
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', payload, len);
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
    if (r >= 0) r = sd_bus_call(c->bus, m, kCallUsec, &err, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) {
        // The board or its connection is gone: the link sees it at its next wait.
        static const char *const kGone[] = {".NotConnected",   ".UnknownObject", ".NoReply",
                                            ".ServiceUnknown", ".Disconnected",  ".DoesNotExist"};
        // A failure without a D-Bus error name counts as gone as well. Other errors, for instance
        // org.bluez.Error.InProgress, fail this one send and leave the stream running.
        bool gone = !err.name;
        for (const char *g : kGone) gone = gone || is_error(&err, g);
        if (gone) mc_ble_stream_fail(c->stream);
        const log_kv kv[] = {log_kv_str("error", err.name ? err.name : std::strerror(-r))};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "meshcore_ble_write_failed", kv, 1);
    }
    sd_bus_error_free(&err);
    return r < 0 ? -1 : 0;
}

void conn_close(void *ctx) { conn_destroy(static_cast<bz_conn *>(ctx)); }

// ---- the pairing agent ----

// Answers BlueZ's questions while pairing, with the PIN the operator gave (never kept or logged).
int agent_pin(sd_bus_message *m, void *userdata, sd_bus_error *) {
    // The PIN goes out as text, so leading zeros survive.
    return sd_bus_reply_method_return(m, "s", static_cast<const char *>(userdata));
}
int agent_passkey(sd_bus_message *m, void *userdata, sd_bus_error *) {
    // A passkey is a number on the bus: the PIN 001234 goes out as 1234, which stands for the same
    // six digits.
    return sd_bus_reply_method_return(
        m, "u", uint32_t(std::strtoul(static_cast<const char *>(userdata), nullptr, 10)));
}
// A number to compare is accepted only when it is the PIN.
int agent_confirm(sd_bus_message *m, void *userdata, sd_bus_error *err) {
    // Both sides are numbers here, so the PIN 001234 matches passkey 1234; a request that cannot
    // be read is rejected too.
    const char *path = nullptr;
    uint32_t passkey = 0;
    if (sd_bus_message_read(m, "ou", &path, &passkey) >= 0 &&
        passkey == uint32_t(std::strtoul(static_cast<const char *>(userdata), nullptr, 10)))
        return sd_bus_reply_method_return(m, "");
    return sd_bus_error_set(err, "org.bluez.Error.Rejected", "not the PIN given");
}
// Serves the requests that carry no number to compare with the PIN, so those are refused.
int agent_reject(sd_bus_message *, void *, sd_bus_error *err) {
    return sd_bus_error_set(err, "org.bluez.Error.Rejected", "only pairing with the board's PIN");
}
int agent_ok(sd_bus_message *m, void *, sd_bus_error *) { return sd_bus_reply_method_return(m, ""); }

// The handlers get the PIN as userdata, the pointer pair_with_pin registers together with this
// table.
const sd_bus_vtable AGENT_VTABLE[] = {SD_BUS_VTABLE_START(0),
                                      SD_BUS_METHOD("Release", "", "", agent_ok, 0),
                                      SD_BUS_METHOD("RequestPinCode", "o", "s", agent_pin, 0),
                                      SD_BUS_METHOD("RequestPasskey", "o", "u", agent_passkey, 0),
                                      SD_BUS_METHOD("DisplayPinCode", "os", "", agent_ok, 0),
                                      SD_BUS_METHOD("DisplayPasskey", "ouq", "", agent_ok, 0),
                                      SD_BUS_METHOD("RequestConfirmation", "ou", "", agent_confirm, 0),
                                      SD_BUS_METHOD("RequestAuthorization", "o", "", agent_reject, 0),
                                      SD_BUS_METHOD("AuthorizeService", "os", "", agent_reject, 0),
                                      SD_BUS_METHOD("Cancel", "", "", agent_ok, 0),
                                      SD_BUS_VTABLE_END};

// ---- the open ----

struct call_state {
    bool done = false;
    sd_bus_error err = SD_BUS_ERROR_NULL;
};

int on_reply(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *s = static_cast<call_state *>(userdata);
    s->done = true;
    // The error belongs to the message, which may be gone after this callback, so it is copied.
    if (sd_bus_message_is_method_error(m, nullptr)) sd_bus_error_copy(&s->err, sd_bus_message_get_error(m));
    return 0;
}

// A call to a method of the device that may take long (pairing, connecting): the bus is served
// meanwhile (the agent answers on it); false with the text when it failed, timed out or was stopped.
bool watched_call(sd_bus *bus, const char *path, const char *member, uint64_t deadline_ms,
                  const std::atomic<bool> *keep_going, char *text, size_t size) {
    // Runs during the open, before a dispatch thread exists, so this loop is what processes the
    // bus and it takes no bus_mu. A blocking call would not do for Pair, since BlueZ asks our
    // agent for the PIN before it replies.
    call_state st;
    sd_bus_slot *slot = nullptr;
    if (sd_bus_call_method_async(bus, &slot, kBluez, path, "org.bluez.Device1", member, on_reply, &st, "") <
        0) {
        put(text, size, "BlueZ is not reachable");
        return false;
    }
    bool ok = true;
    while (!st.done) {
        if (stop_asked(keep_going)) {
            put(text, size, "stopped");
            ok = false;
            break;
        }
        // The deadline is an absolute time, so calls made one after another use up the same
        // budget.
        if (platform_raw_ms() >= deadline_ms) {
            put(text, size, kNoAnswer);
            ok = false;
            break;
        }
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, uint64_t(kStepMs) * 1000);
    }
    if (ok && sd_bus_error_is_set(&st.err)) {
        error_text(&st.err, text, size);
        ok = false;
    }
    // Dropping the slot cancels a reply still pending after a stop or timeout; without that,
    // on_reply could write to st after it has left the stack.
    sd_bus_slot_unref(slot);
    sd_bus_error_free(&st.err);
    return ok;
}

// Pairs the board through our agent answering with the PIN.
bool pair_with_pin(sd_bus *bus, const char *device, const char *pin, uint64_t deadline_ms,
                   const std::atomic<bool> *keep_going, char *text, size_t size) {
    // sd-bus keeps the PIN's pointer, not a copy, and this slot is released before returning, so
    // no agent call can use the pointer later.
    sd_bus_slot *vtable = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // The object is exported before it is registered, so that BlueZ finds an agent to call from
    // the first moment.
    bool ok = sd_bus_add_object_vtable(bus, &vtable, kAgentPath, "org.bluez.Agent1", AGENT_VTABLE,
                                       const_cast<char *>(pin)) >= 0 &&
              sd_bus_call_method(bus, kBluez, "/org/bluez", "org.bluez.AgentManager1", "RegisterAgent", &err,
                                 nullptr, "os", kAgentPath, "KeyboardOnly") >= 0;
    if (!ok) {
        error_text(&err, text, size);
    } else {
        // The result is not checked; pairing goes ahead either way.
        sd_bus_call_method(bus, kBluez, "/org/bluez", "org.bluez.AgentManager1", "RequestDefaultAgent",
                           nullptr, nullptr, "o", kAgentPath);
        ok = watched_call(bus, device, "Pair", deadline_ms, keep_going, text, size);
        // Runs after a failed Pair as well, so BlueZ does not keep an agent path that is about to
        // vanish.
        sd_bus_call_method(bus, kBluez, "/org/bluez", "org.bluez.AgentManager1", "UnregisterAgent", nullptr,
                           nullptr, "o", kAgentPath);
    }
    sd_bus_error_free(&err);
    sd_bus_slot_unref(vtable);
    return ok;
}

const bz_obj *find_device(const std::vector<bz_obj> &tree, const char *address) {
    for (const auto &o : tree)
        if (o.device && strcasecmp(o.address.c_str(), address) == 0) return &o;
    return nullptr;
}

// The companion service's characteristic of uuid under the device, or null.
const bz_obj *find_char(const std::vector<bz_obj> &tree, const std::string &device, const char *uuid) {
    // The tree is flat, so ownership is followed through the paths: the service names its device,
    // the characteristic its service. A characteristic with the right UUID under another board or
    // service is passed over.
    for (const auto &s : tree) {
        if (!s.service || s.owner != device || strcasecmp(s.uuid.c_str(), kNusService) != 0) continue;
        for (const auto &c : tree)
            if (c.chr && c.owner == s.path && strcasecmp(c.uuid.c_str(), uuid) == 0) return &c;
    }
    return nullptr;
}

// Subscribes to the board's signals and its TX notifications, then starts the dispatch thread.
bool subscribe(bz_conn *c, char *text, size_t size) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // The matches are in place before StartNotify, or the first notifications could be missed.
    // Nothing dispatches them yet: they wait in sd-bus until the thread started last makes its
    // first pass.
    bool ok =
        sd_bus_match_signal(c->bus, &c->tx_match, nullptr, c->tx.c_str(), "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", on_tx_changed, c) >= 0 &&
        sd_bus_match_signal(c->bus, &c->dev_match, nullptr, c->device.c_str(),
                            "org.freedesktop.DBus.Properties", "PropertiesChanged", on_device_changed,
                            c) >= 0 &&
        sd_bus_match_signal(c->bus, &c->gone_match, nullptr, "/", "org.freedesktop.DBus.ObjectManager",
                            "InterfacesRemoved", on_removed, c) >= 0 &&
        sd_bus_match_signal(c->bus, &c->owner_match, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", on_owner_changed, c) >= 0;
    if (!ok) {
        put(text, size, "BlueZ is not reachable");
    } else if (sd_bus_call_method(c->bus, kBluez, c->tx.c_str(), "org.bluez.GattCharacteristic1",
                                  "StartNotify", &err, nullptr, "") < 0) {
        error_text(&err, text, size);
        ok = false;
    } else {
        // Set before the thread is tried, so conn_destroy sends StopNotify even when the thread
        // could not start.
        c->notifying = true;
        try {
            // From here on the bus is shared, and a send has to hold bus_mu to use it.
            c->dispatch = std::thread(dispatch_main, c);
        } catch (...) {
            put(text, size, "out of memory");
            ok = false;
        }
    }
    sd_bus_error_free(&err);
    return ok;
}

}  // namespace

const char *mc_ble_backend() { return "BlueZ"; }

int mc_ble_scan(int seconds, mc_ble_device *devices, int max, const std::atomic<bool> *keep_going, char *text,
                size_t size) {
    if (stop_asked(keep_going)) {
        put(text, size, "stopped");
        return -1;
    }
    sd_bus *bus = open_bus(text, size);
    if (!bus) return -1;
    std::vector<bz_obj> tree;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int found = -1;
    std::string adapter;
    if (!managed_objects(bus, &tree, &err)) {
        tree_error(&err, text, size);
    } else {
        for (const auto &o : tree)
            if (o.adapter && adapter.empty()) adapter = o.path;
        if (adapter.empty()) put(text, size, "BlueZ lists no Bluetooth adapter");
    }
    // An empty adapter covers both a tree that did not answer and one without an adapter; text is
    // already set for either.
    if (!adapter.empty()) {
        // err is used again for StartDiscovery; freeing also resets it, and sd-bus expects an
        // empty error to write into.
        sd_bus_error_free(&err);
        // Boards advertise over LE only: classic inquiry would just make the scan slower.
        sd_bus_call_method(bus, kBluez, adapter.c_str(), "org.bluez.Adapter1", "SetDiscoveryFilter", nullptr,
                           nullptr, "a{sv}", 1, "Transport", "s", "le");
        if (sd_bus_call_method(bus, kBluez, adapter.c_str(), "org.bluez.Adapter1", "StartDiscovery", &err,
                               nullptr, "") < 0) {
            error_text(&err, text, size);
        } else {
            const bool whole = pause_watched(keep_going, seconds * 1000);
            // Sent after an early stop too, before whole is looked at, so discovery does not run
            // on.
            sd_bus_call_method(bus, kBluez, adapter.c_str(), "org.bluez.Adapter1", "StopDiscovery", nullptr,
                               nullptr, "");
            sd_bus_error_free(&err);
            if (!whole) {
                put(text, size, "stopped");
            } else if (!managed_objects(bus, &tree, &err)) {
                tree_error(&err, text, size);
            } else {
                found = 0;
                // The tree read after discovery also holds boards BlueZ knew before, so one may be
                // listed without having been heard now; rssi_known is false when BlueZ gives no
                // RSSI. Boards beyond max are left out without an error.
                for (const auto &o : tree) {
                    if (found >= max || !o.device ||
                        !mc_ble_looks_like_meshcore(o.name.c_str(), has(o.uuids, kNusService)))
                        continue;
                    mc_ble_device &d = devices[found++];
                    d = mc_ble_device{};
                    std::snprintf(d.address, sizeof d.address, "%s", o.address.c_str());
                    std::snprintf(d.name, sizeof d.name, "%s",
                                  o.name.empty() ? "MeshCore board" : o.name.c_str());
                    log_neutralise_controls(d.name);  // a name heard over the air, shown to clients
                    d.rssi = o.rssi;
                    d.rssi_known = o.rssi_known;
                    d.paired = o.paired;
                    d.connected = o.connected;
                }
            }
        }
    }
    sd_bus_error_free(&err);
    sd_bus_flush_close_unref(bus);
    return found;
}

mc_transport *mc_ble_open(const char *address, const char *pin, const std::atomic<bool> *keep_going,
                          char *text, size_t size) {
    if (!mc_ble_address_valid(address)) {
        if (text && size) std::snprintf(text, size, "not a Bluetooth address: %s", address ? address : "");
        return nullptr;
    }
    auto *c = new (std::nothrow) bz_conn;
    if (!c) {
        put(text, size, "out of memory");
        return nullptr;
    }
    c->bus = open_bus(text, size);
    // The stream is made only once there is a bus, so a non-null stream stands for both in ok
    // below; if the bus failed, text already holds the reason.
    c->stream = c->bus ? mc_ble_stream_create() : nullptr;
    if (c->bus && !c->stream) put(text, size, "out of memory");
    const uint64_t deadline = platform_raw_ms() + kOpenMs;
    bool paired_now = false, ok = c->stream != nullptr;
    std::vector<bz_obj> tree;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // Each turn reads the tree afresh and takes one step: pair, connect, or check the
    // characteristics. It then starts over, since pairing and connecting change what BlueZ lists.
    // An unpaired board can take one turn to pair, one to connect and more until its services
    // appear; one already connected can finish in the first.
    while (ok) {
        if (stop_asked(keep_going)) {
            put(text, size, "stopped");
            ok = false;
            break;
        }
        sd_bus_error_free(&err);
        if (!managed_objects(c->bus, &tree, &err)) {
            tree_error(&err, text, size);
            ok = false;
            break;
        }
        const bz_obj *dev = find_device(tree, address);
        if (!dev) {
            put(text, size, kNotListed);
            ok = false;
            break;
        }
        // Copied, because dev points into tree and the next turn clears it.
        c->device = dev->path;
        // Without a PIN an unpaired board is not turned away here but goes on to the connection.
        if (!dev->paired && pin && pin[0]) {
            if (!pair_with_pin(c->bus, c->device.c_str(), pin, deadline, keep_going, text, size)) {
                ok = false;
                break;
            }
            paired_now = true;
            continue;
        }
        if (!dev->connected) {
            if (!watched_call(c->bus, c->device.c_str(), "Connect", deadline, keep_going, text, size)) {
                ok = false;
                break;
            }
            continue;
        }
        const bz_obj *rx = find_char(tree, c->device, kNusRx), *tx = find_char(tree, c->device, kNusTx);
        if (rx && tx) {
            // The link writes to RX and listens on TX, so both need their flag: either form of
            // write will do for RX, but TX has to offer notify.
            if (!has(rx->flags, "write") && !has(rx->flags, "write-without-response")) {
                put(text, size, kNotCompanion);
                ok = false;
            } else if (!has(tx->flags, "notify")) {
                put(text, size, kNotCompanion);
                ok = false;
            } else if ((tx->mtu >= 0 && unsigned(tx->mtu) < kMtuNeeded) ||
                       (rx->mtu >= 0 && unsigned(rx->mtu) < kMtuNeeded)) {
                // Names the smaller of the known values: TX 185 and RX 23 gives 23, and TX 23 with
                // RX unknown (-1) gives 23 as well.
                const int mtu = tx->mtu >= 0 && (rx->mtu < 0 || tx->mtu < rx->mtu) ? tx->mtu : rx->mtu;
                if (text && size)
                    std::snprintf(text, size,
                                  "the board's Bluetooth link carries %d bytes a packet (MTU), fewer than "
                                  "the %u a MeshCore "
                                  "frame needs",
                                  mtu, kMtuNeeded);
                ok = false;
            } else {
                c->rx = rx->path;
                c->tx = tx->path;
            }
            break;
        }
        // Its services are all known and the companion service is not among them: waiting shows nothing new.
        if (dev->resolved || platform_raw_ms() >= deadline) {
            put(text, size, kNoService);
            ok = false;
            break;
        }
        // Connected, but the services are not all listed yet: look again after 100 ms until they
        // are resolved or the deadline passes.
        if (!pause_watched(keep_going, kStepMs)) {
            put(text, size, "stopped");
            ok = false;
        }
    }
    sd_bus_error_free(&err);
    if (ok) ok = subscribe(c, text, size);
    const mc_ble_conn conn{.ctx = c, .send = conn_send, .close = conn_close};
    mc_transport *t = ok ? mc_ble_transport_create(c->stream, &conn) : nullptr;
    if (!t) {
        if (ok) put(text, size, "out of memory");
        // conn_destroy deletes c but not the stream, and callbacks may use the stream until the
        // dispatch thread is joined. So the pointer is saved, the connection undone first and the
        // stream freed last. A null bus or stream, from an open that failed early, is handled by
        // both.
        mc_ble_stream *s = c->stream;
        conn_destroy(c);
        mc_ble_stream_destroy(s);
        return nullptr;
    }
    const log_kv kv[] = {log_kv_str("address", address), log_kv_bool("paired_now", paired_now)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_ble_connected", kv, 2);
    return t;
}
