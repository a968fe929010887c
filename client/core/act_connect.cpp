/*
 * Turns operator actions on connection, sign-in, the local daemon, station identity, accounts and
 * the cluster into calls on the client link. Target, password and trial state live in
 * client_state, and act_connect reads them from there, so the functions that change them store
 * first and connect after. A password trial and a daemon start finish later, in act_sign_in_tick
 * and act_daemon_poll_connect, which must be run repeatedly. Commands are built as JSON text and
 * handed over with a handler or model row for the answer. Requests about a cluster member also
 * carry a heap record naming that member until the answer arrives.
 */
#include "client/core/act_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "common/json.h"
#include "common/text.h"

// Writing through a volatile pointer keeps the compiler from dropping the stores, which it may do
// with a plain memset on a buffer that is not read again.
static void wipe(char *buf, size_t n) {
    volatile char *p = buf;
    for (size_t i = 0; i < n; i++) p[i] = 0;
}

// ---- connection --------------------------------------------------------------------------------

void act_connect(client_state *cs) {
    if (!cs || !cs->link) return;
    zevra_client_connect(cs->link, cs->host, cs->port, cs->password, cs->client_name);
}

// Host and port are taken independently: an empty host or a port outside 1 to 65535 keeps the
// stored value. With "" and 70000 nothing changes in the target, yet an existing link is still
// dropped and connected again.
void act_set_connect_target(client_state *cs, const char *host, int port) {
    if (!cs) return;
    if (host && host[0]) text_copy(cs->host, sizeof cs->host, host);
    if (port >= 1 && port <= 65535) {
        cs->port = static_cast<uint16_t>(port);
        // The text form is kept in step with the number, so both show the same port.
        std::snprintf(cs->port_text, sizeof cs->port_text, "%d", port);
    }
    // Without a link the new target is only stored, for a later act_connect to use.
    if (!cs->link) return;
    // Set before the disconnect, so whatever reacts to the drop can already see that the operator
    // caused it.
    cs->operator_connection_change = true;
    zevra_client_disconnect(cs->link);
    act_connect(cs);
}

void act_disconnect(client_state *cs) {
    if (!cs) return;
    cs->operator_connection_change = true;
    zevra_client_disconnect(cs->link);
}

void act_sign_in_with(client_state *cs, const char *password) {
    if (!cs || !password || !password[0]) return;
    // The fallback is saved only when no trial is running. If A is the working password and the
    // operator tries B and then C before B is settled, the fallback stays A; saving again would
    // put the untested B in its place.
    if (!cs->password_trial) text_copy(cs->trial_fallback, sizeof cs->trial_fallback, cs->password);
    text_copy(cs->password, sizeof cs->password, password);
    // From here act_sign_in_tick owns the outcome; until it clears the flag, cs->password holds
    // the password on trial.
    cs->password_trial = true;
    act_connect(cs);
}

// Settles a trial from the link's state. States other than connected, refused or timed out leave
// it pending for the next call.
void act_sign_in_tick(client_state *cs) {
    if (!cs || !cs->password_trial) return;
    const int st = zevra_client_state(cs->link);
    if (st == ZC_CONNECTED) {
        cs->password_trial = false;
        wipe(cs->trial_fallback, sizeof cs->trial_fallback);
        cs_toast(cs, TOAST_SUCCESS, "connect", "Signed in with that password.");
    } else if (st == ZC_AUTH_FAILED || st == ZC_TIMED_OUT) {
        cs->password_trial = false;
        // The order matters: the old password is copied back before its only saved copy is wiped,
        // and both come before act_connect, which signs in with cs->password.
        text_copy(cs->password, sizeof cs->password, cs->trial_fallback);
        wipe(cs->trial_fallback, sizeof cs->trial_fallback);
        act_connect(cs);
        cs_toast(cs, TOAST_ERROR, "connect", "That password did not sign in; signing back in with the one you had.");
    }
}

// ---- local daemon ------------------------------------------------------------------------------

bool act_port_in_use(const char *host, int port) {
    // Tests the port by trying to bind a UDP socket to it. The probe socket is closed before
    // returning, so a free port is free again for the daemon.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes numeric IPv4 only, so a name such as "localhost" ends up at the loopback
    // address as well.
    if (!host || inet_pton(AF_INET, host, &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Only EADDRINUSE counts as taken. Another bind failure, such as an address this computer does
    // not have, reads as not in use, and so does failing to get a socket.
    const bool used = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return used;
}

void act_daemon_start(client_state *cs) {
    if (!cs) return;
    // Our own daemon still coming up: the poll connects once it holds the port.
    if (client_child_alive(&cs->local_daemon) && cs->autoconnect_deadline_ms) return;
    // Reached with a live child only when no start is being waited for, so the daemon is past its
    // start-up and connecting is enough. A port held by some other process is treated the same
    // way, and nothing is spawned.
    if (client_child_alive(&cs->local_daemon) || act_port_in_use(cs->host, cs->port)) {
        act_connect(cs);
        return;
    }
    char slots[LP_CANDIDATES][LP_SLOT_BYTES];
    const int n = lp_candidates(lp_own_flavor(), client_exe_dir(), "zevrad", slots);
    const char *program = lp_pick(slots, n, lp_file_exists);
    if (!program) {
        // Never a bare name looked up on the search path: only the places above are trusted.
        std::fprintf(stderr, "[act_daemon_start] spawn failed: no zevrad program beside the client or in /usr/local/bin or /usr/bin\n");
        return;
    }
    // Five digits and the terminator are the most this needs, since cs->port is 16 bits wide.
    char port[8];
    std::snprintf(port, sizeof port, "%u", cs->port);
    // Eight slots are exactly enough: three fixed entries, two for --audio, two for --callsign and
    // the closing null. A further option needs a larger array.
    const char *args[8] = {"zevrad", "--port", port};
    int k = 3;
    for (int i = 0; i < cs->audio_backend_count; i++) {
        if (!cs->audio_backends[i].is_current) continue;
        args[k++] = "--audio";
        args[k++] = cs->audio_backends[i].name;
        // Stops at the first current backend, which also keeps --audio to one pair within the
        // array.
        break;
    }
    if (cs->station_callsign[0]) {
        args[k++] = "--callsign";
        args[k++] = cs->station_callsign;
    }
    // The list is ended by a null pointer, as its length is not passed to client_spawn_child.
    args[k] = nullptr;
    if (client_spawn_child(program, args, &cs->local_daemon) != 0) {
        std::fprintf(stderr, "[act_daemon_start] spawn failed: %s\n", client_last_error());
        return;
    }
    // A nonzero deadline means a start is being waited for, here for up to 10 seconds.
    // act_daemon_start and act_daemon_poll_connect both go by it.
    cs->autoconnect_deadline_ms = zevra_link_now_ms() + 10000;
}

void act_daemon_poll_connect(client_state *cs) {
    if (!cs || !cs->autoconnect_deadline_ms) return;
    const int st = zevra_client_state(cs->link);
    // Being connected or running out of time ends the wait. Clearing the deadline also lets a
    // later act_daemon_start connect to a child that is still alive.
    if (st == ZC_CONNECTED || zevra_link_now_ms() > cs->autoconnect_deadline_ms) {
        cs->autoconnect_deadline_ms = 0;
        return;
    }
    // An attempt under way is left alone; connecting again each frame would keep restarting it.
    if (st == ZC_CONNECTING || st == ZC_AUTHENTICATING) return;
    // Until the port is held there is nobody to answer, so the next call looks again. The deadline
    // stays set after act_connect, so an attempt that fails early is repeated within the same 10
    // seconds.
    if (!act_port_in_use(cs->host, cs->port)) return;
    cs->auth_message[0] = 0;
    act_connect(cs);
}

bool act_daemon_was_spawned(client_state *cs) { return cs && client_child_alive(&cs->local_daemon); }

// Acts only on a child this client started and that still runs; a daemon found already holding the
// port is left running and connected.
void act_daemon_stop(client_state *cs) {
    if (!cs || !client_child_alive(&cs->local_daemon)) return;
    client_stop_child(&cs->local_daemon, 2000);
    cs->operator_connection_change = true;
    zevra_client_disconnect(cs->link);
}

// ---- station identity --------------------------------------------------------------------------

uint32_t act_set_callsign(client_state *cs, const char *callsign) {
    return act_call_tracked(cs, "set_callsign", ("{\"callsign\":\"" + jesc_text(callsign, 64) + "\"}").c_str(), false);
}

uint32_t act_set_grid(client_state *cs, const char *grid) {
    return act_call_tracked(cs, "set_grid", ("{\"grid\":\"" + jesc_text(grid, 48) + "\"}").c_str(), false);
}

uint32_t act_set_position(client_state *cs, double lat, double lon, double alt_m) {
    if (!cs) return 0;
    // The client's own copy is set before the command goes out and is not undone here if the
    // station refuses it.
    cs->own_lat = lat;
    cs->own_lon = lon;
    cs->own_alt_m = alt_m;
    cs->own_position_set = true;
    char args[128];
    // Altitude is sent in whole metres while own_alt_m keeps the fraction: 12.6 is stored as given
    // and sent as 13.
    std::snprintf(args, sizeof args, "{\"lat\":%.6f,\"lon\":%.6f,\"alt_m\":%ld}", lat, lon, std::lround(alt_m));
    return act_call_tracked(cs, "set_position", args, false);
}

int act_set_status(client_state *cs, const char *text) {
    if (!cs) return -1;
    text_copy(cs->status_text, sizeof cs->status_text, text ? text : "");
    return act_call(cs, "set_status", ("{\"status\":\"" + jesc_whole(text) + "\"}").c_str(),
                    log_error_handler);
}

int act_set_operator_presence(client_state *cs, bool present) {
    return act_call(cs, "set_operator_presence", present ? "{\"present\":true}" : "{\"present\":false}",
                    log_error_handler);
}

int act_set_telemetry(client_state *cs, int battery_pct, double temperature_c, int signal_bars) {
    if (!cs) return -1;
    cs->battery_pct = battery_pct;
    // Rounded once and used for both the stored value and the command, so they agree: 21.5 becomes
    // 22 in both.
    cs->temperature_c = static_cast<int>(std::lround(temperature_c));
    cs->signal_bars = signal_bars;
    char args[128];
    std::snprintf(args, sizeof args, "{\"battery_pct\":%d,\"temperature_c\":%d,\"signal_bars\":%d}", battery_pct,
                  cs->temperature_c, signal_bars);
    return act_call(cs, "set_telemetry", args, log_error_handler);
}

// ---- accounts ----------------------------------------------------------------------------------

uint32_t act_set_password_role(client_state *cs, const char *password, const char *role) {
    char pw[160];
    jesc(pw, sizeof pw, password);
    std::string args = std::string("{\"password\":\"") + pw + "\",\"role\":\"" + jesc_text(role, 32) + "\"}";
    const uint32_t t = act_call_tracked(cs, "set_password", args.c_str(), true);
    // Both buffers hold the password in clear, so they are overwritten once the call has returned.
    wipe(pw, sizeof pw);
    wipe(args.data(), args.size());
    return t;
}

int act_account_list(client_state *cs) { return act_call_model(cs, "account_list", nullptr, "cs_accounts_on_list_resp"); }

// Returns an owned copy of a string field, or the fallback when the answer is null or lacks the
// key. The parser's string is freed here, after copying.
static std::string answer_text(const char *json, const char *key, const char *fallback) {
    char *v = json ? json_get_string(json, key) : nullptr;
    std::string s = v ? v : fallback;
    std::free(v);
    return s;
}

static void account_result_handler(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        // A sign-out error is kept out of the log but still shown to the operator.
        if (!zevra_client_err_is_sign_out(err)) std::fprintf(stderr, "[action] error: %s\n", err);
        cs_toast(cs, TOAST_ERROR, "organization:people", err);
        return;
    }
    char text[224] = "Done";
    // The station's own message wins over a text built from the type. With neither a message nor a
    // known type the toast stays "Done".
    const std::string msg = answer_text(answer, "message", "");
    const std::string type = answer_text(answer, "type", "");
    if (!msg.empty()) {
        text_copy(text, sizeof text, msg.c_str());
    } else if (type == "account_updated") {
        // Missing fields read as updated and enabled. An answer with created true, enabled false,
        // name "ops" and role "admin" gives "Created account 'ops' (admin) — SUSPENDED".
        const bool created = json_get_bool(answer, "created", 0) != 0;
        const bool enabled = json_get_bool(answer, "enabled", 1) != 0;
        std::snprintf(text, sizeof text, "%s account '%s' (%s)%s", created ? "Created" : "Updated",
                      answer_text(answer, "name", "?").c_str(), answer_text(answer, "role", "?").c_str(),
                      enabled ? "" : " — SUSPENDED");
    } else if (type == "account_deleted") {
        std::snprintf(text, sizeof text, "Removed account '%s'.", answer_text(answer, "name", "?").c_str());
    }
    cs_toast(cs, TOAST_SUCCESS, "organization:people", text);
}

int act_account_set(client_state *cs, const char *name, const char *role, const char *position,
                    const char *password, bool has_enabled, bool enabled) {
    if (!cs) return -1;
    char buf[512];
    char pw[160];
    jesc(pw, sizeof pw, password);
    // len carries the running length from one append to the next. The temporary string from
    // jesc_text lives until the end of the statement, long enough for the formatting.
    int len = body_append(buf, sizeof buf, 0, "{\"name\":\"%s\"", jesc_text(name, 64).c_str());
    if (role && role[0]) len = body_append(buf, sizeof buf, len, ",\"role\":\"%s\"", jesc_text(role, 32).c_str());
    if (position) len = body_append(buf, sizeof buf, len, ",\"position\":\"%s\"", jesc_text(position, 80).c_str());
    // An empty password is left out like a null one, so editing the other fields sends no
    // password.
    if (password && password[0]) len = body_append(buf, sizeof buf, len, ",\"password\":\"%s\"", pw);
    if (has_enabled) len = body_append(buf, sizeof buf, len, ",\"enabled\":%s", enabled ? "true" : "false");
    len = body_append(buf, sizeof buf, len, "}");
    wipe(pw, sizeof pw);
    // An object longer than 510 characters is refused whole, because a cut one would lose its
    // closing brace. The buffer is wiped on this path too, as it may hold the password.
    if (len > 510) {
        wipe(buf, sizeof buf);
        cs_toast(cs, TOAST_ERROR, "organization:people",
                 "That account's fields are too long to send — shorten the position or the password.");
        return -1;
    }
    const int rc = act_call(cs, "account_set", buf, account_result_handler);
    wipe(buf, sizeof buf);
    return rc;
}

int act_account_delete(client_state *cs, const char *name) {
    return act_call(cs, "account_delete", ("{\"name\":\"" + jesc_text(name, 64) + "\"}").c_str(), account_result_handler);
}

int act_set_guest_access(client_state *cs, bool enabled) {
    return act_call(cs, "set_guest_access", enabled ? "{\"enabled\":true}" : "{\"enabled\":false}", toast_result_handler);
}

int act_logout_target(client_state *cs, int64_t client_id) {
    return act_call(cs, "logout", ("{\"target_client_id\":" + std::to_string(client_id) + "}").c_str(),
                    toast_error_handler);
}

int act_list_sessions(client_state *cs) {
    return act_call_model(cs, "list_sessions", nullptr, "cs_accounts_on_sessions_resp");
}

// ---- cluster -----------------------------------------------------------------------------------

static std::string json_text(const char *s) {
    // The escaped string is allocated for the caller and has to be freed here.
    char *e = json_escape_string(s ? s : "");
    std::string out = std::string("\"") + (e ? e : "") + "\"";
    std::free(e);
    return out;
}

int act_cluster_status(client_state *cs) { return act_call_model(cs, "cluster_status", nullptr, "cs_cluster_on_status_resp"); }

int act_cluster_join(client_state *cs, const char *host, int port, const char *label) {
    if (!host || !host[0] || port <= 0) return -1;
    std::string args = "{\"host\":" + json_text(host) + ",\"port\":" + std::to_string(port);
    if (label && label[0]) args += ",\"label\":" + json_text(label);
    return act_call(cs, "cluster_join", (args + "}").c_str(), toast_error_handler);
}

int act_cluster_approve(client_state *cs, int64_t request_id) {
    return act_call(cs, "cluster_approve", ("{\"request_id\":" + std::to_string(request_id) + "}").c_str(), cluster_op_done);
}

int act_cluster_deny(client_state *cs, int64_t request_id) {
    return act_call(cs, "cluster_deny", ("{\"request_id\":" + std::to_string(request_id) + "}").c_str(), cluster_op_done);
}

int act_cluster_leave(client_state *cs) { return act_call(cs, "cluster_leave", nullptr, cluster_op_done); }

// What a member request needs when its answer comes. The member is copied, at most 16 bytes and a
// terminator, because the caller's string may be gone by then; handler is kept as a bare pointer,
// so it must be a string literal or live as long.
struct member_call {
    client_state *cs;
    char member[17];
    const char *handler;
};

// The answer goes to the model row of its handler name, with the member it is about named on
// the client state for that call.
static void member_answer_cb(const char *answer, const char *err, void *user) {
    member_call *m = static_cast<member_call *>(user);
    if (err && !zevra_client_err_is_sign_out(err))
        std::fprintf(stderr, "[action] %s of member %s: %s\n", m->handler, m->member, err);
    // With neither an answer nor an error there is nothing for the model, and only the record is
    // freed.
    if (answer || err) {
        text_copy(m->cs->answer_member, sizeof m->cs->answer_member, m->member);
        cr_answer(m->cs, m->handler, answer, err);
        // Cleared at once, so that a later answer is not taken to be about this member.
        m->cs->answer_member[0] = '\0';
    }
    delete m;
}

static int member_call_queue(client_state *cs, const char *command, const std::string &args, const char *member,
                             const char *handler) {
    // args must already name the member in its JSON; the member parameter only labels the answer.
    if (!cs || !member || !member[0]) return -1;
    member_call *m = new (std::nothrow) member_call{cs, {}, handler};
    if (!m) return -1;
    text_copy(m->member, sizeof m->member, member);
    const int rc = zevra_client_call(cs->link, command, args.c_str(), member_answer_cb, m);
    // Once the call is accepted the record belongs to member_answer_cb, which frees it. A nonzero
    // result leaves it here to be freed.
    if (rc != 0) delete m;
    return rc;
}

// The same get_status command that serves the station's own status, told apart by the member field
// and by the model row its answer goes to.
int act_cluster_member_status(client_state *cs, const char *member) {
    return member_call_queue(cs, "get_status", "{\"member\":" + json_text(member) + "}", member,
                             "cs_cluster_apply_member_status");
}

int act_list_mail_member(client_state *cs, const char *member) {
    return member_call_queue(cs, "list_mail", "{\"limit\":200,\"member\":" + json_text(member) + "}", member,
                             "cs_mail_apply_remote_list");
}

int act_get_mail_member(client_state *cs, const char *member, int64_t mail_id) {
    return member_call_queue(cs, "get_mail",
                             "{\"id\":" + std::to_string(mail_id) + ",\"member\":" + json_text(member) + "}", member,
                             "cs_mail_apply_remote_get");
}
