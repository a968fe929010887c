/*
 * Takes one JSON request from text to handler call, and gives handlers the helpers that answer it.
 * dispatch_core parses the request, finds its descriptor by normalised name, then checks session,
 * member, parameters and role in that order; the first check that stops the request ends the
 * dispatch before the handler. A request for another cluster member leaves here too, with a reply
 * ticket in place of an answer. The current req_id and the registry's current request belong to
 * the dispatch in progress and are put back at its end, so a handler can dispatch a second request
 * and still answer its own.
 */
#include "daemon/control/command_dispatch.h"

#include <arpa/inet.h>
#include <stb/stb_ds.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/arena.h"
#include "common/control_datagram.h"
#include "daemon/control/control_cluster.h"
#include "daemon/control/control_envelope.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_plane_record.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/control/udp_server.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/emergency/emr_table.h"

// stb_ds reaches the fields of a string map by the names key and value, so neither can be renamed.
struct command_map_entry {
    char *key;
    const command_descriptor *value;
};

struct command_registry {
    command_map_entry *map = nullptr;  // stb_ds string hash map; keys copied; insertion order kept
    zevrad_daemon *daemon = nullptr;
    int count = 0;
    // Counts registrations refused for a bad descriptor, an empty normalised name or a collision;
    // a null registry has nowhere to count.
    int failures = 0;
    const command_request *current = nullptr;  // the request whose handler runs (names it in failure lines)
};

command_registry *command_registry_create_empty(zevrad_daemon *d) {
    command_registry *r = new (std::nothrow) command_registry();
    if (!r) return nullptr;
    r->daemon = d;
    // This mode makes the map copy its keys. command_registry_add passes a stack buffer as the
    // key, which would dangle in the map otherwise.
    sh_new_strdup(r->map);
    return r;
}

// Returns 0 or -1. Only the pointer to the descriptor is kept, so the descriptor must outlive the
// registry.
int command_registry_add(command_registry *r, const command_descriptor *desc) {
    if (!r) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Invalid command registration");
        return -1;
    }
    if (!desc || !desc->name || !desc->handler) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Invalid command registration");
        r->failures++;
        return -1;
    }
    char norm[COMMAND_NAME_MAX + 1];
    // A name without a letter or digit, such as "--", has length 0 here and could not be told from
    // other such names.
    if (command_normalize(norm, sizeof norm, desc->name) == 0) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "Command '%s' normalizes to empty token, not registered",
                desc->name);
        r->failures++;
        return -1;
    }
    // "get_status" and "GetStatus" both become "getstatus". shput would replace the first
    // descriptor without a word, so the earlier one is kept and the later one refused.
    const ptrdiff_t at = shgeti(r->map, norm);
    if (at >= 0) {
        ctl_log(CTL_ERROR, CTL_CAT_GENERAL,
                "Command '%s' collides with already-registered '%s' (both normalize to '%s'), not registered",
                desc->name, r->map[at].value->name, norm);
        r->failures++;
        return -1;
    }
    shput(r->map, norm, desc);
    r->count++;
    ctl_log(CTL_DEBUG, CTL_CAT_GENERAL, "Registered command: %s -> '%s' (%s)", desc->name, norm,
            desc->category ? desc->category : "");
    return 0;
}

const command_descriptor *command_registry_find(command_registry *r, const char *name) {
    if (!r || !name) return nullptr;
    char norm[COMMAND_NAME_MAX + 1];
    command_normalize(norm, sizeof norm, name);
    // shgeti gives -1 for an absent key. It also writes to the map's own header on the way, so a
    // lookup counts as a write and must not run on two threads at once.
    const ptrdiff_t at = shgeti(r->map, norm);
    return at >= 0 ? r->map[at].value : nullptr;
}

int command_registry_count(command_registry *r) { return r ? r->count : 0; }
int command_registry_failures(command_registry *r) { return r ? r->failures : 0; }
// Index runs from 0 in order of registration; outside the range the result is null, which lets a
// caller walk the list until it ends.
const command_descriptor *command_registry_at(command_registry *r, int index) {
    if (!r || index < 0 || index >= static_cast<int>(shlen(r->map))) return nullptr;
    return r->map[index].value;
}

void command_registry_destroy(command_registry *r) {
    if (!r) return;
    // Frees the map and its key copies; the descriptors are left alone.
    shfree(r->map);
    delete r;
}

std::string command_caller_account(zevrad_daemon *d, const command_request *req) {
    char name[25] = "";
    control_plane *cp = control_plane_of(d);
    // The id is tested against 32 bits before the cast, and the name stays empty on each path that
    // finds no session.
    if (cp && cp->server && req && req->client_id > 0 && req->client_id <= 0xffffffffLL)
        udp_server_session_account(cp->server, static_cast<uint32_t>(req->client_id), name, sizeof name, nullptr);
    return name;
}

// On null the request has been answered already, so a handler just returns and sends nothing more.
station_manager *command_store(zevrad_daemon *d) {
    if (d && d->store) return d->store;
    command_send_error(d, "The station's database is not ready. Try again in a moment.");
    return nullptr;
}

// ---- replies ----

static udp_server *server_of(zevrad_daemon *d) {
    control_plane *cp = control_plane_of(d);
    return cp ? cp->server : nullptr;
}

// The name of the command whose handler runs on this daemon, or "?".
static const char *in_flight_name(zevrad_daemon *d) {
    control_plane *cp = control_plane_of(d);
    // Set only while a handler runs: a refusal sent by the dispatcher itself finds null here, or
    // the outer command when the dispatch is nested.
    const command_request *req = cp && cp->registry ? cp->registry->current : nullptr;
    return req && req->name ? req->name : "?";
}

// The fallback is a constant and needs no builder, so the client still gets an answer when
// building one has failed.
const char *command_reply_checked(const char *reply, const char *command) {
    if (reply) return reply;
    ctl_log(CTL_ERROR, CTL_CAT_CMD,
            "command_send_response: response construction failed (builder overflow?) cmd=%s — sending "
            "internal_error "
            "envelope",
            command ? command : "?");
    return CONTROL_INTERNAL_ERROR_REPLY;
}

void command_send_response(zevrad_daemon *d, const char *reply) {
    if (!d) return;
    udp_server_send_response(server_of(d), 0, command_reply_checked(reply, in_flight_name(d)));
}

void command_send_success(zevrad_daemon *d, const char *type, const char *message) {
    if (!d || !type) return;
    ReplyObject r;
    r.str("type", type);
    if (message) r.str("message", message);
    command_send_response(d, r.text());
}

void command_send_error(zevrad_daemon *d, const char *message) {
    if (!d) return;
    ReplyObject r;
    command_send_response(d, r.error(message).text());
}

// Null has two meanings: with a daemon the reply was sent, without one the text could not be built
// or the arena had no room.
const char *command_send_error_code(zevrad_daemon *d, arena *a, const char *code, const char *message) {
    ReplyObject r;
    const char *text = r.error(message, code ? code : "").text();
    if (d) {
        command_send_response(d, text);
        return nullptr;
    }
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    // The builder ends with this function, so the text is copied, terminator included, into the
    // arena that outlives it.
    char *out = static_cast<char *>(arena_alloc(a, n + 1));
    if (out) std::memcpy(out, text, n + 1);
    return out;
}

// ---- dispatch ----

static void send_coded(zevrad_daemon *d, const char *code, const char *message) {
    // With a daemon the text is sent at once and the arena is not touched, so none is passed.
    command_send_error_code(d, nullptr, code, message);
}

// A refused command leaves a line, within the refusal budget of its source (refusals the session
// table logs itself, of unknown ids, are not written twice).
static void log_refused(udp_server *s, const char *command, const command_request &req, const char *code) {
    if (!ctl_refusal_due()) return;
    char from[INET_ADDRSTRLEN] = "";
    int port = 0;
    udp_server_current_request_peer(s, from, sizeof from, &port);
    ctl_log_event(CTL_WARN, CTL_CAT_CMD, "command_refused",
                  {ctl_kv::str("command", command), ctl_kv::str("code", code), ctl_kv::num("client_id", req.client_id),
                   ctl_kv::str("from", from), ctl_kv::num("port", port)});
}

// Checks the caller's session and account; false when the request was answered with a refusal.
static bool session_recheck(command_registry *r, const command_descriptor *desc, const command_request &req,
                            int *role) {
    zevrad_daemon *d = r->daemon;
    udp_server *s = server_of(d);
    const int64_t cid = req.client_id;
    // Tested before the cast to 32 bits: 4294967297 would otherwise become 1 and name somebody
    // else's session.
    if (cid <= 0 || cid > 0xffffffffLL) {
        log_refused(s, desc->name, req, "unauthorized");
        send_coded(d, "unauthorized", "missing 'client_id' — call 'auth' first");
        return false;
    }
    const uint32_t id = static_cast<uint32_t>(cid);
    // Comes before the role and account are read, since those reads need a session that exists and
    // has not expired.
    if (!udp_server_session_touch(s, id, udp_server_now_ms(s))) {
        send_coded(d, "unauthorized", "client_id not found or expired — re-authenticate");
        return false;
    }
    const int srole = udp_server_session_role(s, id);
    *role = srole > 0 ? srole : ROLE_OPERATOR;
    char account[25] = {};
    int version = 0;
    udp_server_session_account(s, id, account, sizeof account, &version);
    const int current = accounts_version(d);
    // The session carries the accounts version it was last checked against. With 7 on both sides
    // nothing has changed and the account is not loaded; once the station's version differs, the
    // next command goes through the full check below.
    if (version == current) return true;
    if (account[0]) {
        operator_account acc;
        // An account that does not load and one that is disabled are treated alike from here on.
        if (account_load(d, account, &acc) && acc.enabled) {
            if (acc.role != *role) {
                ctl_log_event(
                    CTL_INFO, CTL_CAT_SESSION, "account_role_adopted",
                    {ctl_kv::str("account", account), ctl_kv::str("role", cmd_role_name(acc.role))});
            }
            // Called even when the role is unchanged, because it also stores the current version;
            // without that each later command would load the account again.
            udp_server_session_adopt_role(s, id, acc.role, current);
            *role = acc.role;
            return true;
        }
        // The version is not adopted here, so the revoked account's next command is checked
        // afresh. This one runs with the role the session already had.
        if (desc->emergency_ok) {
            ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "account_revoked_emergency_allowed",
                          {ctl_kv::str("account", account), ctl_kv::str("command", desc->name)});
            return true;
        }
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "account_revoked",
                      {ctl_kv::str("account", account), ctl_kv::num("client_id", id)});
        // With the session gone, further requests under this id stop at the touch above.
        udp_server_session_destroy(s, id);
        send_coded(d, "account_revoked", "your operator account was removed or suspended — re-authenticate");
        return false;
    }
    // Reached by sessions without an account. They are turned away only when the station demands
    // accounts and its guest lane is closed.
    if (accounts_org_posture(d) && !accounts_guest_lane(d)) {
        if (!desc->emergency_ok) {
            ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "guest_access_revoked", {ctl_kv::num("client_id", id)});
            udp_server_session_destroy(s, id);
            send_coded(
                d, "accounts_required",
                "walk-up guest access was turned off on this station — sign in with an operator account");
            return false;
        }
        ctl_log_event(CTL_WARN, CTL_CAT_SESSION, "guest_closed_emergency_allowed",
                      {ctl_kv::str("command", desc->name)});
        // Not adopted: the guest's next ordinary command is checked again and ends the session.
        return true;
    }
    // A guest who may stay keeps the role and takes the new version, so the check is not repeated
    // until accounts change again.
    udp_server_session_adopt_role(s, id, *role, current);
    return true;
}

// Handles "member"; true when the request goes on here, false when it was answered.
static bool member_proxy(command_registry *r, const command_request &req) {
    zevrad_daemon *d = r->daemon;
    udp_server *s = server_of(d);
    if (req.member.empty()) return true;
    const int64_t cid = req.client_id;
    // The session is tested here as well because public commands skip session_recheck; without
    // this, a public command with a "member" could be proxied with no session at all.
    if (cid <= 0 || cid > 0xffffffffLL ||
        !udp_server_session_touch(s, static_cast<uint32_t>(cid), udp_server_now_ms(s))) {
        if (cid <= 0 || cid > 0xffffffffLL) log_refused(s, req.command.c_str(), req, "unauthorized");
        send_coded(d, "unauthorized", "'member' proxying requires an authenticated session");
        return false;
    }
    // Room for the 17 bytes that classify_member may write.
    char target[17];
    switch (control_cluster_classify_member(d, req.member.c_str(), target)) {
        // The member named is this daemon, so the request runs as if the field were absent.
        case 1:
            return true;
        case 2: {
            if (control_cluster_carries_code(req.text)) {
                log_refused(s, req.command.c_str(), req, "cluster_proxy_refused");
                send_coded(d, "cluster_proxy_refused",
                           "This command carries a code, and the link between cluster members is not encrypted: "
                           "run it on that member's own client.");
                return false;
            }
            // The other member's answer comes after this dispatch has ended, when the server's
            // current request may be a different one. The ticket keeps where the answer goes.
            reply_ticket ticket{};
            if (!udp_server_capture_reply_ticket(s, &ticket)) {
                send_coded(d, "internal_error", "could not capture reply ticket for proxy");
                return false;
            }
            const int role = udp_server_session_role(s, static_cast<uint32_t>(cid));
            // The session's role travels with the command, and a value outside 1 to 3 is lowered
            // to 1. Parameters and required role have not been checked at this point. The false
            // below means only that nothing more happens here.
            control_cluster_proxy_begin(d, &ticket, target, req.text, role >= 1 && role <= 3 ? role : 1);
            return false;
        }
        case 3:
            log_refused(s, req.command.c_str(), req, "cluster_unknown_member");
            send_coded(d, "cluster_unknown_member", "no cluster member matches that id or label");
            return false;
        default:
            log_refused(s, req.command.c_str(), req, "not_in_cluster");
            send_coded(d, "not_in_cluster", "'member' proxying requires this daemon to be in a cluster");
            return false;
    }
}

// With preauthed set, given_role replaces the session's role and the session and member checks are
// skipped; parameters and role are checked either way.
static void dispatch_core(command_registry *r, const char *request, bool preauthed, int given_role) {
    if (!r || !request) {
        ctl_log(CTL_ERROR, CTL_CAT_CMD, "Invalid dispatch parameters");
        return;
    }
    zevrad_daemon *d = r->daemon;
    udp_server *s = server_of(d);
    // A nested dispatch (a proxied command run from a handler) must give the outer request back its req_id;
    // the outer request's own record is never touched.
    const int64_t outer_req_id = udp_server_current_req_id(s);
    const command_request *outer = r->current;

    command_request req;
    command_request_parse(&req, request);
    // Public commands skip session_recheck, so their handlers see the operator role even when the
    // caller has a higher one.
    int role = preauthed ? given_role : ROLE_OPERATOR;
    // Set before the first reply can go out, so that refusals carry the req_id too.
    udp_server_set_current_req_id(s, req.req_id);
    arena *a = arena_create(4096);
    if (!a) {
        ctl_log(CTL_ERROR, CTL_CAT_CMD, "Failed to create temporary arena for command");
        command_send_error(d, "Internal server error");
        udp_server_set_current_req_id(s, outer_req_id);
        return;
    }
    // Declared ahead of the first goto, since C++ forbids a jump past an initialised variable into
    // its scope.
    const command_descriptor *desc = nullptr;
    char norm[COMMAND_NAME_MAX + 1];
    if (!req.whole) {
        ctl_log_refusal(CTL_WARN, CTL_CAT_CMD, "Received a request that is not one whole JSON object");
        send_coded(d, "bad_json",
                   "The request is not one whole JSON object: nothing was done. Send one object, "
                   "closed, with nothing after it.");
        goto done;
    }
    // Two "command" members with different values leave open which was meant, so this is settled
    // before any field is used.
    if (!req.duplicate.empty()) {
        ctl_log_refusal(CTL_WARN, CTL_CAT_CMD, "Received a request naming a member twice");
        // The name is the client's own text, so no more than 64 characters of it are echoed.
        send_coded(d, "duplicate_member",
                   ("The request names '" + req.duplicate.substr(0, 64) + "' twice: nothing was done.").c_str());
        goto done;
    }
    if (!req.has_command) {
        ctl_log_refusal(CTL_WARN, CTL_CAT_CMD, "Received command without 'command' field");
        command_send_error(d, "Missing 'command' field");
        goto done;
    }
    ctl_log(CTL_DEBUG, CTL_CAT_CMD, "Dispatching command: %s", req.command.c_str());
    // Used only in the log line below; the lookup normalises the name again for itself.
    command_normalize(norm, sizeof norm, req.command.c_str());
    desc = command_registry_find(r, req.command.c_str());
    if (!desc) {
        ctl_log_refusal(CTL_WARN, CTL_CAT_CMD, "Unknown command: %s (normalized: %s)", req.command.c_str(),
                        norm);
        command_send_error(d, "Unknown command");
        goto done;
    }
    // Runs before member_proxy because it may change the session's role, which the proxy then
    // reads and sends along.
    if (!preauthed && !desc->is_public && !session_recheck(r, desc, req, &role)) goto done;
    if (!preauthed && !member_proxy(r, req)) goto done;
    {
        char code[32], message[256];
        // Runs before the role check, so a caller with too low a role still hears about a bad
        // parameter first.
        if (!command_request_validate(desc, &req, code, sizeof code, message, sizeof message)) {
            ctl_log_refusal(CTL_WARN, CTL_CAT_CMD, "Envelope rejected (cmd=%s code=%s): %s", desc->name, code,
                            message);
            if (desc->emergency_ok) {
                // The emergency admission table decides a rejected envelope (EMR-1) with every fact known.
                emr_facts facts;
                emr_facts_init(&facts, emr_cmd_of(desc->name));
                emr_fact_set(&facts, EMR_F_ENVELOPE_OK, 0);
                // The row found feeds the log line only; the refusal below is sent whatever it
                // says.
                const emr_row *row = emr_row_info(emr_decide_all(&facts));
                char packed[16];
                emr_facts_pack(&facts, packed, sizeof packed);
                ctl_log_event(CTL_INFO, CTL_CAT_CMD, "emergency_decision",
                              {ctl_kv::str("command", desc->name), ctl_kv::str("outcome", row ? row->name : ""),
                               ctl_kv::str("reason", row ? row->reason : ""), ctl_kv::str("facts", packed)});
                ctl_log_event(CTL_ERROR, CTL_CAT_CMD, "emergency_command_refused",
                              {ctl_kv::str("command", desc->name), ctl_kv::str("code", code)});
            }
            ReplyObject refusal;
            refusal.error(message, code).str("command", desc->name);
            command_send_response(d, refusal.text());
            goto done;
        }
    }
    if (!desc->is_public) {
        const int required = cmd_role_required(desc);
        // Roles compare as numbers: a technician (2) is refused a command that requires an
        // administrator (3), while an administrator passes both.
        if (role < required) {
            if (ctl_refusal_due())
                ctl_log_event(
                    CTL_WARN, CTL_CAT_SESSION, "insufficient_role",
                    {ctl_kv::str("command", desc->name), ctl_kv::str("required", cmd_role_name(required)),
                     ctl_kv::str("role", cmd_role_name(role))});
            ReplyObject refusal;
            refusal.error("insufficient role for this command", "insufficient_role");
            refusal.str("required", cmd_role_name(required))
                .str("role", cmd_role_name(role))
                .str("command", desc->name);
            command_send_response(d, refusal.text());
            goto done;
        }
    }
    req.role = role;
    // The descriptor's spelling, not the client's, is what handlers and failure lines see.
    req.name = desc->name;
    // Points at a local variable, so it must be put back before this function returns.
    r->current = &req;
    desc->handler(d, &req, a);

done:
    // Handlers must not keep pointers into the request: its record is wiped here, after success
    // and refusal alike.
    command_request_wipe(&req);
    // Null after an ordinary request; after a nested one, the outer request whose handler is still
    // running.
    r->current = outer;
    udp_server_set_current_req_id(s, outer_req_id);
    // Whatever the handler allocated from the arena ends here, so anything meant to last has to be
    // copied elsewhere.
    arena_destroy(a);
}

void command_registry_dispatch(command_registry *r, const char *request) {
    dispatch_core(r, request, false, 0);
}

// The role is the caller's word: it is compared with what the command requires, but not looked up
// in a session.
void command_registry_dispatch_preauthed(command_registry *r, const char *request, int role) {
    dispatch_core(r, request, true, role);
}
