/*
 * Answers the commands that list commands, set the station's clock, sign clients in and out,
 * change station passwords and manage stream subscriptions. Sign-in runs in two halves: cmd_auth
 * admits the attempt through the throttle and posts a job, then the verifier's thread enters
 * through cmd_auth_verify_job, and finish_sign_in checks the password, opens the session and
 * answers through the ticket. With no peer or no verifier, finish_sign_in runs directly inside the
 * command. Both threads touch the throttle table, so it is used under throttle_mu, and new
 * password verifiers are written under credentials_mu. The descriptor tables at the end tie names
 * to handlers, and the register functions add them to the registry.
 */
#include "daemon/core/cmd_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/platform.h"
#include "daemon/loop/station_clock.h"
#include "daemon/cluster/cluster.h"
#include "common/text.h"
#include "daemon/control/auth_worker.h"
#include "daemon/core/command_registry.h"
#include "common/control_datagram.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_log.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/verifiers.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Sent where a handler finds no control plane, registry or server to work with.
const char kNotReady[] = "The station is not ready yet. Try again in a moment.";

// May give null, so each handler tests the result before it reads a field through it.
control_plane *plane(zevrad_daemon *d) { return control_plane_of(d); }

// ---- help, get_commands ----

// A command's parameters with their types, as get_commands and help for one command give them.
void add_params(ReplyObject &o, const command_descriptor *c) {
    // A command without parameters gets no "params" key at all, rather than an empty array.
    if (!c->params || c->param_count <= 0) return;
    ReplyArray ps;
    for (int k = 0; k < c->param_count; k++) {
        const command_param &p = c->params[k];
        ReplyObject po;
        po.str("name", p.name ? p.name : "");
        // The optional texts are left out when null, so a client must treat a missing key as "not
        // given". Only name and required are written for each parameter.
        if (p.type) po.str("type", p.type);
        if (p.description) po.str("description", p.description);
        po.flag("required", p.required);
        if (p.default_value) po.str("default", p.default_value);
        if (p.values) po.str("values", p.values);
        ps.element(po.text());
    }
    // The array is already JSON text, so it goes in raw; str would quote it as one string.
    o.raw("params", ps.text());
}

// Lists the registered commands with the role each needs. With command_name it narrows the list to
// that one command and adds its parameters, so the full list stays short.
void cmd_help(zevrad_daemon *d, const command_request *req, arena *) {
    control_plane *cp = plane(d);
    if (!cp || !cp->registry) {
        command_send_error(d, kNotReady);
        return;
    }
    const std::string *filter = command_arg_string(req, "command_name");
    const command_descriptor *only = nullptr;
    if (filter) {
        // The lookup comes before the list is built, so an unknown name gets a not_found error
        // that repeats the name, not an empty list.
        only = command_registry_find(cp->registry, filter->c_str());
        if (!only) {
            ReplyObject e;
            e.error("help: unknown command", "not_found").str("command_name", filter->c_str());
            command_send_response(d, e.text());
            return;
        }
    }
    ReplyArray list;
    int n = 0;
    const int total = command_registry_count(cp->registry);
    for (int i = 0; i < total; i++) {
        const command_descriptor *c = command_registry_at(cp->registry, i);
        // The filter compares addresses, not names. It works because command_registry_find and
        // command_registry_at are expected to give the same descriptor for the same command; if
        // one of them returned a copy, the filtered list would be empty.
        if (!c || (only && c != only)) continue;
        ReplyObject o;
        o.str("name", c->name).str("description", c->help ? c->help : "");
        o.str("category", c->category ? c->category : "");
        // is_public wins over any role: such a command reports "none" because it can be called
        // before there is a session.
        o.str("role_required", c->is_public ? "none" : cmd_role_name(cmd_role_required(c)));
        if (only) add_params(o, c);
        list.element(o.text());
        n++;
    }
    ReplyObject r;
    r.str("type", "help").num("command_count", n).raw("commands", list.text());
    command_send_response(d, r.text());
}

// Gives each command with its parameters and takes no filter. Unlike help, it leaves out a missing
// description or category instead of sending an empty text, and it does not report roles.
void cmd_get_commands(zevrad_daemon *d, const command_request *, arena *) {
    control_plane *cp = plane(d);
    if (!cp || !cp->registry) {
        command_send_error(d, kNotReady);
        return;
    }
    ReplyArray list;
    const int total = command_registry_count(cp->registry);
    for (int i = 0; i < total; i++) {
        const command_descriptor *c = command_registry_at(cp->registry, i);
        if (!c) continue;
        ReplyObject o;
        o.str("name", c->name);
        if (c->help) o.str("description", c->help);
        if (c->category) o.str("category", c->category);
        add_params(o, c);
        list.element(o.text());
    }
    ReplyObject r;
    r.str("type", "commands").num("count", total).raw("commands", list.text());
    command_send_response(d, r.text());
}

// ---- set_station_time ----

void cmd_set_station_time(zevrad_daemon *d, const command_request *req, arena *a) {
    // The clock's functions are reached through hooks in the control plane. Each hook can be unset
    // and is tested before its call.
    control_plane *cp = plane(d);
    if (!cp || !cp->station_clock_set) {
        // A control plane made without the station clock's part refuses the request.
        command_send_error_code(d, a, "time_refused",
                                "The station clock is not available on this daemon yet.");
        return;
    }
    // A missing or unusable number becomes 0 here and is not refused by this handler;
    // station_clock_set receives it and decides whether the time is accepted.
    const int64_t unix_ms = command_arg_int(req, "unix_ms", 0);
    const int64_t uncertainty = command_arg_int(req, "uncertainty_ms", 0);
    const std::string *src = command_arg_string(req, "time_source");
    // A missing time_source is looked up as an empty name, so the lookup never gets a null
    // pointer.
    const int source = station_clock_source_from_name(src ? src->c_str() : "");
    int64_t old_ms = 0, new_ms = 0, step_ms = 0;
    bool stepped = false, internet = false;
    // Starts as an empty text, so the refusal below has a terminated string to send even if the
    // hook writes no reason.
    char err[256] = {};
    if (!cp->station_clock_set(unix_ms, source, uncertainty, &old_ms, &new_ms, &step_ms, &stepped, &internet,
                               err, sizeof err)) {
        command_send_error_code(d, a, "time_refused", err);
        return;
    }
    // Reached only after the clock accepted the time, so a refused request never counts as a
    // confirmation. by_operator triggers it whatever the source was, and a control plane without
    // this hook still answers normally.
    if ((source == 3 || command_arg_bool(req, "by_operator", false)) && cp->station_clock_note_confirmed) {
        cp->station_clock_note_confirmed();
    }
    ReplyObject r;
    r.str("type", "station_time_set").num("old_ms", old_ms).num("new_ms", new_ms).num("step_ms", step_ms);
    r.flag("os_clock_stepped", stepped).flag("counts_as_internet", internet);
    command_send_response(d, r.text());
}

// ---- auth ----

// The throttle's key for a peer. This machine's own programs and browsers (127.0.x.x) share
// one address, so each socket is its own source there: a program guessing passwords uses up
// its own tries and not the operator's (the station's budget still bounds them all together).
// Elsewhere the address is the source, whatever its port: the bridge speaks for a browser on
// another machine from a loopback address of that browser's own (127.1.0.0 and above), so one
// browser cannot pass for many by opening connections.
std::string throttle_key(const reply_ticket &t) {
    // The ticket's address bytes are copied into a sockaddr_in and read as IPv4, which avoids
    // reading them through a pointer of another type.
    sockaddr_in peer;
    std::memcpy(&peer, &t.addr, sizeof peer);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    if ((ntohl(peer.sin_addr.s_addr) >> 16) != 0x7F00) return ip;
    return std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
}

// The entry of a source; a new source takes a free entry, else the least recently used one.
// Caller holds throttle_mu.
auth_throttle_entry *throttle_entry(control_plane *cp, const std::string &key) {
    // The first free entry is only remembered while the loop goes on, because the key may still
    // match an entry further along. Stopping at the free one could give one source two entries. An
    // empty key would match a free entry, so callers must not pass one; both callers here test for
    // it first.
    auth_throttle_entry *e = nullptr;
    for (auto &t : cp->throttle) {
        if (key == t.addr) return &t;
        if (!e && !t.addr[0]) e = &t;
    }
    if (!e) {
        // No match and nothing free: the entry with the smallest used_at is reused. The source
        // that held it loses its attempt count and its failure mark, and starts afresh if it
        // returns.
        e = &cp->throttle[0];
        for (auto &t : cp->throttle)
            if (t.used_at < e->used_at) e = &t;
    }
    *e = auth_throttle_entry{};
    std::snprintf(e->addr, sizeof e->addr, "%s", key.c_str());
    return e;
}

// Which limit refused a sign-in.
enum auth_limit { AUTH_LIMIT_NONE, AUTH_LIMIT_SOURCE, AUTH_LIMIT_STATION, AUTH_LIMIT_VERIFIER };

// Ties a limit to the short name for the log and the sentence for the client. AUTH_LIMIT_NONE has
// no row, as nothing is sent for an admitted sign-in.
struct auth_limit_row {
    auth_limit limit;
    const char *name;  // logged
    const char *text;  // the answer's error
};

// A new auth_limit value needs a row here, or send_throttled falls back to the first row and
// blames the client's address.
const auth_limit_row kAuthLimits[] = {
    {.limit = AUTH_LIMIT_SOURCE,
     .name = "address",
     .text = "too many sign-in attempts from this address — wait a few seconds and try again"},
    {.limit = AUTH_LIMIT_STATION,
     .name = "station",
     .text = "too many sign-in attempts at this station from other addresses just now — wait a few seconds and try "
             "again"},
    {.limit = AUTH_LIMIT_VERIFIER,
     .name = "verifier",
     .text = "the station is still checking other sign-ins — wait a few seconds and try again"},
};

// Admits one sign-in of a source (key empty: the source is not known) or says which limit
// refuses it. An admitted sign-in is counted against its source and takes its share of the
// station's budget; a refused one takes nothing. Command thread.
auth_limit sign_in_admit(control_plane *cp, const std::string &key, int64_t now, int64_t budget_now) {
    // Held through the whole decision, so the attempt count, the failure mark and the budget are
    // judged and changed as one step, while the verifier's thread may be noting a result.
    std::lock_guard<std::mutex> hold(cp->throttle_mu);
    // A source not seen before takes its entry here, before it is known whether the sign-in will
    // be admitted.
    auth_throttle_entry *e = key.empty() ? nullptr : throttle_entry(cp, key);
    // The window is fixed, not sliding: it starts at the first counted attempt, and the count
    // drops to 0 once more than AUTH_THROTTLE_WINDOW_MS has passed since then. This must come
    // before the limit test below, or a source that used up its tries would stay refused for good.
    if (e && now - e->window_start > AUTH_THROTTLE_WINDOW_MS) e->attempts = 0;
    if (e && e->attempts >= AUTH_THROTTLE_ATTEMPTS) return AUTH_LIMIT_SOURCE;
    // A source that has not failed lately may use the whole budget and every place at the
    // verifier; a failing (or unknown) one leaves the reserve to the others.
    const bool failing = !e || (e->failed_at != 0 && now - e->failed_at <= AUTH_FAILING_MS);
    auth_budget &b = cp->budget;
    // Without a verifier nothing can be queued, so this counts as 0 pending jobs and the sign-in
    // is later checked directly.
    const int pending = cp->verifier ? int(auth_worker_pending(cp->verifier)) : 0;
    // A failing source is refused while AUTH_VERIFIER_RESERVE places are still free. With a queue
    // of 8 and a reserve of 2, for example, it is turned away from 6 pending jobs on, and a source
    // in good standing can still use the last two.
    if (failing && pending >= AUTH_VERIFIER_QUEUE - AUTH_VERIFIER_RESERVE) return AUTH_LIMIT_VERIFIER;
    // Asks for one token plus the reserve but takes nothing yet. If the reserve were 4, a failing
    // source would need 5 tokens in the bucket, while the next line needs just 1 from anyone.
    if (failing && !rate_bucket_has(&b.bucket, b.limit, 1.0 + b.reserve, budget_now)) return AUTH_LIMIT_STATION;
    // The only step that spends budget. It comes after the other tests, so an attempt refused by
    // one of them costs the station nothing.
    if (!rate_bucket_take(&b.bucket, b.limit, 1.0, budget_now)) return AUTH_LIMIT_STATION;
    if (e) {
        // A count of 0 means a new entry or an expired window, so this attempt opens the next
        // window.
        if (e->attempts == 0) e->window_start = now;
        e->attempts++;
        e->used_at = now;
    }
    return AUTH_LIMIT_NONE;
}

// Notes how a source's checked sign-in ended; any thread.
void sign_in_note_result(control_plane *cp, const std::string &key, bool ok, int64_t now) {
    // An unknown source has no entry to mark. sign_in_admit treats such a sign-in as failing each
    // time.
    if (key.empty()) return;
    std::lock_guard<std::mutex> hold(cp->throttle_mu);
    // The entry may have been given to another source while the password was being checked; the
    // lookup then makes a new one, so the result still lands under the right key.
    auth_throttle_entry *e = throttle_entry(cp, key);
    // 0 stands for "has not failed", so a failure at time 0 is stored as 1. A success clears the
    // mark at once and gives the source the full budget and queue again, but leaves its attempt
    // count alone.
    e->failed_at = ok ? 0 : (now ? now : 1);
    e->used_at = now;
}

// The text with each bad UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(const char *p, size_t n) {
    // The loop moves by the length text_utf8_next reports, so it relies on that being at least 1
    // for any input that is left. The result can be longer than the input, as U+FFFD takes three
    // bytes: a single bad byte replaced by it grows the text by two.
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = text_utf8_next(p + i, n - i, &cp);
        // A U+FFFD that was properly encoded in the input also comes this way and is written back
        // as the same three bytes.
        if (cp == 0xFFFD) {
            char enc[4];
            out.append(enc, text_utf8_put(cp, enc));
        } else {
            out.append(p + i, len);
        }
        i += len;
    }
    return out;
}

// Leading blanks skipped, control characters dropped, each bad UTF-8 sequence replaced by U+FFFD,
// at most 63 characters kept, trailing blanks removed.
std::string clean_client_name(const std::string &in) {
    // Example: two blanks, "shack", a control character and a blank give "shack". Kept characters
    // are counted, not bytes, so 63 of them can take up to 252 bytes.
    size_t i = 0;
    while (i < in.size() && (in[i] == ' ' || in[i] == '\t')) i++;
    // Repaired before the cut, so the loop below steps over whole sequences and the limit can
    // never split a character.
    const std::string valid = valid_utf8(in.data() + i, in.size() - i);
    std::string out;
    uint32_t cp = 0;
    for (size_t k = 0, chars = 0; k < valid.size() && chars < 63;) {
        const size_t len = text_utf8_next(valid.data() + k, valid.size() - k, &cp);
        // Dropped control characters do not count toward the 63, so they cannot crowd out the
        // visible part of a name.
        if (cp >= 0x20 && cp != 0x7f) {
            out.append(valid, k, len);
            chars++;
        }
        k += len;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

// Logs the refusal and answers the request in flight, so it belongs on the command thread. Callers
// pass the name already cleaned, because it goes into the log.
void send_throttled(zevrad_daemon *d, const std::string &name, auth_limit limit) {
    const auth_limit_row *row = &kAuthLimits[0];
    for (const auth_limit_row &r : kAuthLimits)
        if (r.limit == limit) row = &r;
    ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "auth_throttled",
                  {ctl_kv::str("name", name.c_str()), ctl_kv::str("limit", row->name)});
    command_send_error_code(d, nullptr, "auth_throttled", row->text);
}

// Checks the password and opens the session. The answer goes through the ticket when one is
// given (the verifier's thread), else to the request in flight.
void finish_sign_in(zevrad_daemon *d, const reply_ticket *ticket, const std::string &source,
                    const std::string &client_name, const char *password, int version) {
    control_plane *cp = plane(d);
    // The single way out for every answer below, so success and failure take the same route. A
    // ticket must be used on the verifier's thread, since the request it came from is no longer
    // the one in flight there.
    auto answer = [&](const char *text) {
        text = command_reply_checked(text, "auth");
        if (ticket)
            udp_server_send_response_ticket(cp->server, ticket, text);
        else
            command_send_response(d, text);
    };
    auth_result res;
    const bool ok = accounts_resolve_auth(d, client_name.c_str(), password, &res);
    // Noted as soon as the password is judged, before the session is made. A right password
    // therefore clears the failure mark even when the session table turns out to be full.
    sign_in_note_result(cp, source, ok, udp_server_now_ms(cp->server));
    // Taken before the branch because both the refusal and the success report the posture.
    const char *posture = accounts_posture_name_for(d, res.org);
    if (!ok) {
        // Stays an empty text with port 0 if the peer cannot be found, so the log line is still
        // written.
        char from[INET_ADDRSTRLEN] = "";
        int port = 0;
        if (ticket) {
            sockaddr_in peer;
            std::memcpy(&peer, &ticket->addr, sizeof peer);
            inet_ntop(AF_INET, &peer.sin_addr, from, sizeof from);
            port = ntohs(peer.sin_port);
        } else {
            udp_server_current_request_peer(cp->server, from, sizeof from, &port);
        }
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "auth_denied",
                      {ctl_kv::str("code", res.code), ctl_kv::str("from", from), ctl_kv::num("port", port)});
        ReplyObject e;
        // The account check may leave message or code empty; the fixed texts then stand in, so a
        // client always gets both.
        e.error(res.message[0] ? res.message : "invalid password", res.code[0] ? res.code : "unauthorized");
        e.str("posture", posture);
        answer(e.text());
        return;
    }
    // A session opened by an account carries the account's own name, whatever label the client
    // typed. Only the free label goes through clean_client_name.
    const std::string name = res.account[0] ? std::string(res.account) : clean_client_name(client_name);
    // The two calls differ in where the peer comes from: the ticket, or the request now being
    // handled. The accounts version is the one read when the request arrived, so a change made
    // while the job waited does not pass for the version the sign-in began with.
    const uint32_t id = ticket
                            ? udp_server_session_create_for_ticket(cp->server, ticket, name.c_str(), res.role,
                                                                   res.account, version, res.guest)
                            : udp_server_session_create_for_current_request(
                                  cp->server, name.c_str(), res.role, res.account, version, res.guest);
    // 0 means no session was made, so a real client_id is never 0. With a ticket the cause
    // reported is a full table; without one it is that no request was in flight.
    if (id == 0) {
        ReplyObject e;
        if (ticket) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "The station already has %d clients signed in, the most it allows. Sign out of one "
                          "you no longer "
                          "use, then try again.",
                          UDP_MAX_SESSIONS);
            e.error(msg, "session_table_full");
        } else {
            e.error("auth: no request in flight (station defect)");
        }
        answer(e.text());
        return;
    }
    ctl_log_event(CTL_INFO, CTL_CAT_SESSION, "auth_ok",
                  {ctl_kv::num("client_id", id), ctl_kv::str("role", cmd_role_name(res.role)),
                   ctl_kv::str("account", res.account), ctl_kv::flag("guest", res.guest)});
    ReplyObject r;
    r.str("type", "auth_ok")
        .num("client_id", id)
        .str("role", cmd_role_name(res.role))
        .str("posture", posture);
    r.flag("guest", res.guest);
    // Sent only when an account signed in; a client tells a station password sign-in by the
    // missing keys.
    if (res.account[0]) r.str("account", res.account).str("position", res.position);
    r.num("timeout_expiry_min", 30);
    answer(r.text());
}

// Runs the cheap part of a sign-in on the command thread: read the fields, find the source, ask
// the throttle. The password check is left to the verifier's thread where there is one, so it does
// not hold up other commands.
void cmd_auth(zevrad_daemon *d, const command_request *req, arena *) {
    control_plane *cp = plane(d);
    const std::string *sent = command_arg_string(req, "password");
    // Only a missing password is refused here. An empty one goes on through the throttle to the
    // check like any other.
    if (!cp || !sent) {
        command_send_error(d, "auth: missing 'password' field");
        return;
    }
    const std::string *given_name = command_arg_string(req, "client_name");
    const std::string client_name = given_name ? *given_name : std::string();
    reply_ticket ticket;
    const bool have_peer = udp_server_capture_reply_ticket(cp->server, &ticket);
    // Without a peer the key stays empty, and sign_in_admit then applies the stricter limits meant
    // for failing sources.
    const std::string key = have_peer ? throttle_key(ticket) : std::string();
    const int64_t now = udp_server_now_ms(cp->server);
    // Two clocks go in and must not be swapped: the source's window and failure times use the
    // server's clock, as sign_in_note_result does later, while the budget's bucket runs on
    // platform_raw_ms.
    const auth_limit refused = sign_in_admit(cp, key, now, static_cast<int64_t>(platform_raw_ms()));
    if (refused != AUTH_LIMIT_NONE) {
        send_throttled(d, clean_client_name(client_name), refused);
        return;
    }
    // Read before the password is checked, so the session is tied to the accounts as they stood
    // when the request came in.
    const int version = accounts_version(d);
    if (!have_peer || !cp->verifier) {
        finish_sign_in(d, nullptr, key, client_name, sent->c_str(), version);
        return;
    }
    // The job keeps its own copies of the name and password, since it outlives the request. The
    // nothrow form turns a lack of memory into a null that is answered below like a full queue.
    auth_job *job = new (std::nothrow) auth_job();
    if (job) {
        job->ticket = ticket;
        job->client_name = client_name;
        job->password = *sent;
        job->accounts_version = version;
    }
    // After a successful post the job belongs to the worker and must not be touched here; the
    // answer comes later through the ticket. A refused post leaves it with this function, which
    // frees it and answers at once.
    if (!job || !auth_worker_post(cp->verifier, job)) {
        auth_job_free(job);
        send_throttled(d, clean_client_name(client_name), AUTH_LIMIT_VERIFIER);
    }
}

// ---- logout ----

void cmd_logout(zevrad_daemon *d, const command_request *req, arena *) {
    // Ends the caller's own session, or another one when an administrator names it in
    // target_client_id.
    control_plane *cp = plane(d);
    const int64_t cid = req->client_id;
    // Session ids are 32 bits wide but arrive as 64-bit numbers. The range is tested before the
    // cast, or 4294967297 would become 1 and act on someone else's session.
    if (!cp || cid <= 0 || cid > 0xffffffffLL) {
        command_send_error(d, "logout: missing/invalid 'client_id'");
        return;
    }
    int64_t target = cid;
    const int64_t other = command_arg_int(req, "target_client_id", 0);
    // Naming one's own id counts as a plain logout and needs no role. 0 or a negative number means
    // no target was given.
    if (other > 0 && other != cid) {
        // The role is read from the server's session table, not from anything the client sent.
        const int role = udp_server_session_role(cp->server, static_cast<uint32_t>(cid));
        if (role != ROLE_ADMINISTRATOR) {
            ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "logout_target_denied",
                          {ctl_kv::num("caller", cid), ctl_kv::num("target", other)});
            ReplyObject e;
            e.error("logging out ANOTHER session requires administrator", "insufficient_role")
                .str("required", "administrator")
                .str("role", cmd_role_name(role));
            e.str("command", "logout");
            command_send_response(d, e.text());
            return;
        }
        target = other;
    }
    // The same range rule for the target: the size test stands first, so a number too large for an
    // id never reaches the cast.
    if (target > 0xffffffffLL || !udp_server_session_destroy(cp->server, static_cast<uint32_t>(target))) {
        command_send_error(d, "That sign-in is already gone.");
        return;
    }
    ReplyObject r;
    r.str("type", "logout_ok").num("client_id", target);
    command_send_response(d, r.text());
}

// ---- set_password ----

void cmd_set_password(zevrad_daemon *d, const command_request *req, arena *) {
    // Works in a fixed order: check the input, make the verifier, store it, journal it for the
    // cluster, then put it in use in memory. A failure up to the store leaves the old password in
    // force everywhere.
    control_plane *cp = plane(d);
    const std::string *sent = command_arg_string(req, "password");
    if (!cp || !sent) {
        command_send_error(d, "set_password: missing 'password'");
        return;
    }
    std::string password = *sent;
    const std::string *role_sent = command_arg_string(req, "role");
    const std::string role_text = role_sent ? *role_sent : std::string("operator");
    const int role = cmd_role_from_name(role_text.c_str());
    if (role < 0) {
        command_send_error(d, "set_password: 'role' must be operator, technician, or administrator");
        return;
    }
    // For the other two roles an empty password is a valid request and removes that tier's
    // password.
    if (role == ROLE_OPERATOR && password.empty()) {
        command_send_error(d, "The password cannot be empty.");
        return;
    }
    // size() counts bytes, so a text of 32 two-byte letters is 64 long and is refused.
    if (password.size() > 63) {
        command_send_error(d, "The password is too long (63 characters at most).");
        return;
    }
    // Starts zeroed and is filled only for a non-empty password. When a tier is cleared, the empty
    // text itself is stored, journaled and copied into the slot.
    char verifier[AUTH_HASH_TEXT_SIZE] = {};
    if (!password.empty() && !auth_hash_make(password.c_str(), verifier, sizeof verifier)) {
        std::fill(password.begin(), password.end(), '\0');
        command_send_error(d, "The station could not store the password.");
        return;
    }
    const bool cleared = password.empty();
    // From here on only verifier and cleared are used; code added below must not expect the
    // password's text.
    std::fill(password.begin(), password.end(), '\0');
    const char *key = role == ROLE_OPERATOR     ? "password"
                      : role == ROLE_TECHNICIAN ? "password_technician"
                                                : "password_administrator";
    // Stored first, so a failed write returns before the journal or the running daemon has
    // changed. Without a store the change still reaches the journal and memory, but is not written
    // to a settings store here.
    if (cp->store && !station_manager_setting_set(cp->store, key, verifier)) {
        command_send_error(d, "The station could not store the password.");
        return;
    }
    cluster_setting_journal(d, key, verifier);
    // Must name the same role as key above, or the daemon would use one password until a restart
    // and another after it.
    char *slot = role == ROLE_OPERATOR     ? cp->password
                 : role == ROLE_TECHNICIAN ? cp->password_technician
                                           : cp->password_administrator;
    {
        // The text is replaced under the lock, so a reader that also holds it cannot see half of
        // the old verifier and half of the new.
        std::lock_guard<std::mutex> g(cp->credentials_mu);
        // slot is a pointer, so its own sizeof would be the size of a pointer. Using password's
        // size requires the two other buffers to be at least as large.
        std::snprintf(slot, sizeof cp->password, "%s", verifier);
    }
    if (role == ROLE_OPERATOR) cp->password_from_cli = false;
    ctl_log_event(
        CTL_INFO, CTL_CAT_SESSION, "auth_password_updated",
        {ctl_kv::str("role", cmd_role_name(role)), ctl_kv::str("action", cleared ? "cleared" : "set")});
    char msg[200];
    const char *rn = cmd_role_name(role);
    if (role == ROLE_OPERATOR) {
        std::snprintf(msg, sizeof msg,
                      "Station password changed. Existing sessions stay valid until logout or timeout.");
    } else if (cleared) {
        // This branch must stay ahead of the technician one: clearing the technician password with
        // no administrator password set would otherwise be reported as setting it.
        std::snprintf(msg, sizeof msg,
                      "%s password removed - separation for that tier is off. Existing sessions stay valid.",
                      rn);
    } else if (role == ROLE_TECHNICIAN && !cp->password_administrator[0]) {
        ctl_log(CTL_WARN, CTL_CAT_SESSION,
                "technician password has no effect until an administrator password is set");
        std::snprintf(msg, sizeof msg,
                      "Technician password set - it has NO effect until an administrator password is also "
                      "set. Existing "
                      "sessions stay valid.");
    } else {
        std::snprintf(msg, sizeof msg,
                      "%s password set. Existing sessions stay valid until logout or timeout.", rn);
    }
    command_send_success(d, "password_updated", msg);
}

// ---- list_sessions ----

void cmd_list_sessions(zevrad_daemon *d, const command_request *req, arena *) {
    control_plane *cp = plane(d);
    if (!cp || !cp->server) {
        command_send_error(d, kNotReady);
        return;
    }
    // An id outside the 32-bit range becomes 0, which no session has, so no entry is taken for the
    // viewer's own.
    const uint32_t viewer =
        req->client_id > 0 && req->client_id <= 0xffffffffLL ? static_cast<uint32_t>(req->client_id) : 0;
    // The last argument tells the server whether the caller is an administrator. The text it
    // returns is owned by this function and is freed after sending.
    char *j = udp_server_sessions_json(cp->server, udp_server_now_ms(cp->server), cmd_role_name, viewer,
                                       command_caller_role(req) >= ROLE_ADMINISTRATOR);
    if (!j) {
        command_send_error(d, "list_sessions: the station ran out of memory building the list");
        return;
    }
    command_send_response(d, j);
    std::free(j);
}

// ---- subscriptions ----

void cmd_subscribe(zevrad_daemon *d, const command_request *req, arena *) {
    control_plane *cp = plane(d);
    const std::string *sent = command_arg_string(req, "stream");
    if (!cp || !sent || sent->empty()) {
        command_send_error(d, "subscribe: missing 'stream'");
        return;
    }
    // Stream names come back in answers and log lines: kept as valid UTF-8 like every client text.
    const std::string stream = valid_utf8(sent->data(), sent->size());
    const int64_t cid = req->client_id;
    // Result codes: 1 is newly added, 0 was already subscribed, -1 is a full list. Anything else
    // is answered as a missing session, which is why an unusable client_id is given -2 without
    // asking the server.
    const int rc = (cid > 0 && cid <= 0xffffffffLL)
                       ? udp_server_subscribe(cp->server, static_cast<uint32_t>(cid), stream.c_str())
                       : -2;
    ReplyObject r;
    if (rc >= 0) {
        // Subscribing twice is not an error; the second answer has newly_added false.
        r.str("type", "subscribed").str("stream", stream.c_str()).flag("newly_added", rc == 1);
    } else if (rc == -1) {
        r.error("subscribe: session at max subscriptions", "subs_full");
        r.str("stream", stream.c_str()).num("max", UDP_MAX_SUBSCRIPTIONS);
    } else {
        r.error("subscribe: session not found (re-authenticate)", "unauthorized");
        r.str("stream", stream.c_str());
    }
    command_send_response(d, r.text());
}

void cmd_unsubscribe(zevrad_daemon *d, const command_request *req, arena *) {
    control_plane *cp = plane(d);
    const std::string *sent = command_arg_string(req, "stream");
    if (!cp || !sent || sent->empty()) {
        command_send_error(d, "unsubscribe: missing 'stream'");
        return;
    }
    // Stream names come back in answers and log lines: kept as valid UTF-8 like every client text.
    const std::string stream = valid_utf8(sent->data(), sent->size());
    const int64_t cid = req->client_id;
    // A bad client_id, an unknown session or a stream that was not subscribed all give removed
    // false, and the answer is still "unsubscribed". A client can therefore repeat the command
    // without handling an error.
    const bool removed = cid > 0 && cid <= 0xffffffffLL &&
                         udp_server_unsubscribe(cp->server, static_cast<uint32_t>(cid), stream.c_str());
    ReplyObject r;
    r.str("type", "unsubscribed").str("stream", stream.c_str()).flag("removed", removed);
    command_send_response(d, r.text());
}

void cmd_list_subscriptions(zevrad_daemon *d, const command_request *req, arena *) {
    control_plane *cp = plane(d);
    // Not initialised, so only the first n names may be read. The server is told the number of
    // rows and must not return more than that.
    char names[UDP_MAX_SUBSCRIPTIONS][32];
    const int64_t cid = req->client_id;
    // With no control plane or no usable id the count is 0, and the client gets an empty list
    // instead of an error.
    const int n = (cp && cid > 0 && cid <= 0xffffffffLL)
                      ? udp_server_list_subscriptions(cp->server, static_cast<uint32_t>(cid), names,
                                                      UDP_MAX_SUBSCRIPTIONS)
                      : 0;
    ReplyArray list;
    for (int i = 0; i < n; i++) list.string(names[i]);
    ReplyObject r;
    r.str("type", "subscriptions").num("count", n).raw("streams", list.text());
    command_send_response(d, r.text());
}

// ---- descriptors ----

const command_param kHelpParams[] = {
    {.name = "command_name",
     .type = "string",
     .description = "Optional: narrow the list to this one command (error code \"not_found\" if unknown)"},
};

// cmd_set_station_time reads each of these with a fallback, so the names here must match the ones
// it asks for; a misspelt one would quietly give 0, an empty source or false.
const command_param kStationTimeParams[] = {
    {.name = "unix_ms",
     .type = "int",
     .description = "The client's time now, Unix milliseconds",
     .required = true},
    {.name = "time_source",
     .type = "string",
     .description = "How the client knows that time: internet (it checked internet time), device (it trusts "
                    "only its own clock) or operator (typed by hand)",
     .required = true,
     .values = "internet|device|operator"},
    {.name = "uncertainty_ms", .type = "int", .description = "How far off that time may be, ms (default 0)"},
    {.name = "by_operator",
     .type = "bool",
     .description = "The operator asked for this set (a button or a typed time), not the client by itself "
                    "(default false). The station's clock check then starts again, and its \"clock looks "
                    "off\" notice comes down"},
};

const command_param kAuthParams[] = {
    {.name = "password",
     .type = "string",
     .description = "The daemon's client-protocol password. A station that was never given one uses its "
                    "configured default station password (ZEVRA_DEFAULT_PASSWORD, else the build's default); "
                    "the --password option or the set_password command overrides it",
     .required = true},
    {.name = "client_name",
     .type = "string",
     .description =
         "WHO is logging in. If this station has operator accounts, type the ACCOUNT NAME here and that "
         "account's password above — account names are reserved, so the station password will NOT open one. "
         "Otherwise it is a free label for this session (e.g. 'shack-laptop'); optional"},
};

const command_param kLogoutParams[] = {
    {.name = "client_id", .type = "int", .description = "Your client_id from auth", .required = true},
    {.name = "target_client_id",
     .type = "int",
     .description =
         "Tear down ANOTHER seat's session instead of your own (from list_sessions). Administrator only"},
};

// The default given for role is text for the client. The value used comes from the fallback in
// cmd_set_password, so change both together.
const command_param kSetPasswordParams[] = {
    {.name = "password",
     .type = "string",
     .description = "New client-protocol password; persisted to the DB and used by all future auth attempts. "
                    "Empty string CLEARS a technician/administrator password (unset); the base (operator) "
                    "password cannot be empty",
     .required = true},
    {.name = "role",
     .type = "string",
     .description = "Which station-wide password to set: operator (default, the base password), technician, "
                    "or administrator. Setting the administrator password turns on role separation; a "
                    "technician password has no effect until then",
     .default_value = "operator",
     .values = "operator|technician|administrator"},
};

// cmd_subscribe does not compare the name with this list. A new stream works without an entry
// here, but clients then cannot learn of it from the command's description.
const command_param kSubscribeParams[] = {
    {.name = "stream",
     .type = "string",
     .description =
         "Stream name. Known: \"log\", \"messages\", \"notifications\", \"mac_state\", \"tx_status\", "
         "\"config\", \"crypto_status\", \"stations\", \"friends\", \"beacons\", \"qso_log\", \"links\", "
         "\"net\", \"mail\", \"emergency\", \"source_data\", \"inet_queries\", \"audio_rx\", \"audio_tx\", "
         "\"spectrum\", \"audio_devices\", \"meshcore\" (MeshCore chat: a line added or its state changed), "
         "\"markers\" (a seen marker of your operator account changed: key, value; or markers were removed: "
         "scope, count). On \"messages\" the station also publishes the chat lines it sent (mine:true) and, "
         "as change:\"state\" events, the delivery state of each. (Free-form: an unknown name is accepted "
         "and simply never delivers.)",
     .required = true},
};

const command_param kUnsubscribeParams[] = {
    {.name = "stream", .type = "string", .description = "Stream name to stop receiving", .required = true},
};

// Works on real arrays only; given a pointer it would compile and yield a wrong count.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// help and get_commands are public, so a client can read the command list before it signs in.
// set_station_time is not.
const command_descriptor kSystemCommands[] = {
    {.name = "help",
     .help = "Get list of available commands (optionally filtered by command_name)",
     .category = "system",
     .handler = cmd_help,
     .params = kHelpParams,
     .param_count = COUNT(kHelpParams),
     .is_public = true},
    {.name = "get_commands",
     .help = "Get detailed command metadata (for documentation)",
     .category = "system",
     .handler = cmd_get_commands,
     .is_public = true},
    {.name = "set_station_time",
     .help = "Set the station's clock from the client's time. Steps the computer's clock when zevrad may; "
             "otherwise keeps a correction in memory (a restart forgets it). A time before this version was "
             "made is refused. Only calendar time moves, never a timer. get_status reports station_time_ms "
             "and the time-source fields",
     .category = "system",
     .handler = cmd_set_station_time,
     .params = kStationTimeParams,
     .param_count = COUNT(kStationTimeParams)},
};

// auth is the only public entry here, because a client has no session until it succeeds.
// set_password names its role outright, while logout checks for an administrator inside its
// handler, as ending one's own session needs none.
const command_descriptor kSessionCommands[] = {
    {.name = "auth",
     .help = "Authenticate and open a session. Returns client_id (uint32), role, posture "
             "(solo|solo_split|org), guest, the bound account (when an account authenticated) + "
             "timeout_expiry_min. client_id is the routing key for future subscribed push streams and "
             "identifies you to other operators via list_sessions. Posture is DERIVED: a station with no "
             "enabled operator accounts is 'solo' (one person, the station password grants everything) or "
             "'solo_split' (a technician and/or administrator station password is set, so the tier passwords "
             "apply); one enabled account makes it 'org', where the technician/administrator tier passwords "
             "grant nothing and the base password only opens the guest lane",
     .category = "session",
     .handler = cmd_auth,
     .params = kAuthParams,
     .param_count = COUNT(kAuthParams),
     .is_public = true},
    {.name = "logout",
     .help = "Tear down YOUR session. An administrator may pass target_client_id to tear down another seat's "
             "session instead",
     .category = "session",
     .handler = cmd_logout,
     .params = kLogoutParams,
     .param_count = COUNT(kLogoutParams)},
    {.name = "set_password",
     .help =
         "Update a station-wide client-protocol password (stored as a PBKDF2 verifier, never plaintext). "
         "STATION-WIDE: when this daemon is in a cluster the change replicates (sealed) to every member — it "
         "is not a per-daemon setting. Existing sessions keep their role until they expire or logout. "
         "Administrator only. LOST ADMINISTRATOR PASSWORD: no CLI flag can recover it — delete the "
         "password_administrator row from the settings table in zevra.db (filesystem access = station owner)",
     .category = "session",
     .handler = cmd_set_password,
     .params = kSetPasswordParams,
     .param_count = COUNT(kSetPasswordParams),
     .role = ROLE_ADMINISTRATOR},
    {.name = "list_sessions",
     .help = "Operator: list currently authenticated client sessions (client_id, name, addr, last_seen, "
             "role, the bound operator account — empty for a guest session — and whether the seat used the "
             "walk-up guest lane)",
     .category = "session",
     .handler = cmd_list_sessions},
};

// All three act on the caller's own session, found by the client_id of the request; none takes
// another session's id.
const command_descriptor kSubscribeCommands[] = {
    {.name = "subscribe",
     .help = "Start receiving events on a stream. Pushed as UDP_TYPE_EVENT (0x03) with type:\"event\" + the "
             "stream name in the JSON body. Errors: code \"subs_full\" when the session hit its subscription "
             "cap (see `max` in the error).",
     .category = "subscribe",
     .handler = cmd_subscribe,
     .params = kSubscribeParams,
     .param_count = COUNT(kSubscribeParams),
     .role = ROLE_OPERATOR},
    {.name = "unsubscribe",
     .help = "Stop receiving events on a stream",
     .category = "subscribe",
     .handler = cmd_unsubscribe,
     .params = kUnsubscribeParams,
     .param_count = COUNT(kUnsubscribeParams),
     .role = ROLE_OPERATOR},
    {.name = "list_subscriptions",
     .help = "Echo back the streams this session is currently subscribed to",
     .category = "subscribe",
     .handler = cmd_list_subscriptions,
     .role = ROLE_OPERATOR},
};

// Goes on after a failed add, so one refused command does not keep the following ones out. The
// result is that of the last add alone, and an empty table gives -1.
int add_all(command_registry *r, const command_descriptor *descs, int n) {
    int rc = -1;
    for (int i = 0; i < n; i++) rc = command_registry_add(r, &descs[i]);
    return rc;
}

}  // namespace

// Entry point for the verifier's thread; it takes the daemon as void* and casts it back. The key
// is worked out again from the ticket's address, which gives the same text cmd_auth used, so the
// result is noted against the source that was admitted. The job is only read here and stays with
// the caller. If an argument or the control plane is missing, it returns without an answer.
void cmd_auth_verify_job(void *daemon, auth_job *job) {
    zevrad_daemon *d = static_cast<zevrad_daemon *>(daemon);
    if (!d || !job || !plane(d)) return;
    finish_sign_in(d, &job->ticket, throttle_key(job->ticket), job->client_name, job->password.c_str(),
                   job->accounts_version);
}

// The three register functions are separate so that each group can be added at its own point in
// the start order.
int cmd_system_register(command_registry *r) { return add_all(r, kSystemCommands, COUNT(kSystemCommands)); }
int cmd_session_register(command_registry *r) {
    return add_all(r, kSessionCommands, COUNT(kSessionCommands));
}
int cmd_subscribe_register(command_registry *r) {
    return add_all(r, kSubscribeCommands, COUNT(kSubscribeCommands));
}
