// The cluster commands: five for operators and administrators at a client (status, join,
// approve, deny, leave) and the eleven peer verbs members call each other with. Peer verbs are
// public (no session): their authentication is the cluster-secret code each handler checks, so
// their fields are checked by the handlers, which answer with the cluster's own refusal codes.
#include <cstdio>
#include <string>

#include "common/json.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/command_descriptor.h"

namespace {

void send_failure(zevrad_daemon *d, const char *command, const char *code) {
    ReplyObject r;
    r.str("type", "error").str("error", code).str("code", code).str("command", command);
    command_send_response(d, r.text());
}

void handle_cluster_status(zevrad_daemon *d, const command_request *, arena *a) {
    json_builder b;
    if (!json_builder_create_arena(&b, a, 4096)) return command_send_response(d, nullptr);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "cluster_status");
    if (!cluster_of(d)) json_builder_add_bool(&b, "available", false);
    cluster_add_fields(d, &b, a);
    json_builder_object_end(&b);
    command_send_response(d, json_builder_finish(&b));
}

void handle_cluster_join(zevrad_daemon *d, const command_request *req, arena *) {
    const std::string *host = command_arg_string(req, "host");
    const int64_t port = command_arg_int(req, "port", 0);
    const std::string label = json_string_text(command_request_member(req, "label"));
    char err[48];
    const int p = port < 0 || port > 65535 ? 0 : int(port);
    if (!cluster_begin_join(d, host ? host->c_str() : "", p, label.c_str(), err, sizeof err))
        return send_failure(d, "cluster_join", err);
    command_send_success(d, "cluster_join_started",
                         "enrollment request underway - watch the cluster stream for the fingerprint and the decision");
}

void handle_cluster_approve(zevrad_daemon *d, const command_request *req, arena *) {
    char err[48];
    if (!cluster_approve(d, command_arg_int(req, "request_id", 0), err, sizeof err))
        return send_failure(d, "cluster_approve", err);
    command_send_success(d, "cluster_approved", "member admitted");
}

void handle_cluster_deny(zevrad_daemon *d, const command_request *req, arena *) {
    char err[48];
    if (!cluster_deny(d, command_arg_int(req, "request_id", 0), err, sizeof err))
        return send_failure(d, "cluster_deny", err);
    command_send_success(d, "cluster_denied", "request denied");
}

void handle_cluster_leave(zevrad_daemon *d, const command_request *, arena *) {
    char err[48];
    bool purged = false;
    if (!cluster_leave(d, err, sizeof err, &purged)) return send_failure(d, "cluster_leave", err);
    command_send_success(d, "cluster_left", purged ? "left the cluster (a leased mailkey was purged)" : "left the cluster");
}

void handle_cluster_enroll(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_enroll(d, req->text, a);
}
void handle_cluster_enroll_poll(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_enroll_poll(d, req->text, a);
}
void handle_cluster_ping(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_ping(d, req->text, a);
}
void handle_cluster_pull(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_pull(d, req->text, a);
}
void handle_cluster_proxy(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_proxy(d, req->text, a);
}
void handle_cluster_backhaul(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_backhaul(d, req->text, a);
}
void handle_cluster_obx(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_obx(d, req->text, a);
}
void handle_cluster_obx_release(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_obx_release(d, req->text, a);
}
void handle_cluster_dep(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_dep(d, req->text, a);
}
void handle_cluster_cms(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_cms(d, req->text, a);
}
void handle_cluster_chat(zevrad_daemon *d, const command_request *req, arena *a) {
    cluster_handle_chat(d, req->text, a);
}
constexpr const char *CALLSIGN = "station callsign (must match ours)";
constexpr const char *TS = "Zevra-epoch seconds";

const command_param kJoin[] = {
    {.name = "host", .type = "string", .description = "member hostname or IP to enroll through", .required = true},
    {.name = "port", .type = "int", .description = "that member's UDP command port", .required = true},
    {.name = "label", .type = "string", .description = "this daemon's member label in the cluster"},
};
const command_param kRequestId[] = {
    {.name = "request_id", .type = "int", .description = "pending enrollment request id", .required = true},
};
const command_param kEnroll[] = {
    {.name = "callsign", .type = "string", .description = "joiner's station callsign"},
    {.name = "label", .type = "string", .description = "joiner's member label"},
    {.name = "member_id", .type = "string", .description = "joiner's stable member id"},
    {.name = "pubkey", .type = "string", .description = "joiner's P-256 public point, base64"},
    {.name = "port", .type = "int", .description = "joiner's UDP command port"},
};
const command_param kEnrollPoll[] = {
    {.name = "request_id", .type = "int", .description = "id returned by cluster_enroll"},
};
const command_param kPing[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "pinger's member id"},
    {.name = "label", .type = "string", .description = "pinger's member label"},
    {.name = "port", .type = "int", .description = "pinger's UDP command port"},
    {.name = "profile", .type = "string", .description = "pinger's channel-access profile"},
    {.name = "dial_hz", .type = "int", .description = "pinger's dial frequency, Hz"},
    {.name = "gw", .type = "bool", .description = "the pinger is the cluster's internet gateway"},
    {.name = "lines", .type = "array", .description = "station-chat lines riding the ping"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret request MAC"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
};
const command_param kChat[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "sender member id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over the lines"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "lines", .type = "array", .description = "station-chat lines to merge"},
};
const command_param kPull[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "puller's member id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over the cursors"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "cursors", .type = "array", .description = "per-origin journal cursors [{o,a}]"},
};
const command_param kBackhaul[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "handing member's id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over the hand-off"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "orig", .type = "string", .description = "true author to attribute the re-origination to"},
    {.name = "ocrc", .type = "int", .description = "canonical crc16 (the RESULT rides this hop id)"},
    {.name = "dest", .type = "string", .description = "ultimate destination callsign"},
    {.name = "kind", .type = "int", .description = "stored PayloadKind"},
    {.name = "tick", .type = "int", .description = "the message's tick (0-255), -1 when none"},
    {.name = "len", .type = "int", .description = "raw body length"},
    {.name = "body", .type = "string", .description = "base64 message body to re-originate"},
};
const command_param kObx[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "origin (composing) member id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over the hand-off"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "origin_id", .type = "int", .description = "origin's outbox row id"},
    {.name = "client_msg_id", .type = "string", .description = "opaque correlator (may be empty)"},
    {.name = "dst", .type = "string", .description = "destination ('' = 0CQCQCQ broadcast)"},
    {.name = "cap_rate", .type = "int", .description = "FecCodeRate ceiling"},
    {.name = "kind", .type = "int", .description = "stored PayloadKind"},
    {.name = "age_ms", .type = "int", .description = "age of the row (receiver rebases created_ms)"},
    {.name = "len", .type = "int", .description = "raw body length"},
    {.name = "body", .type = "string", .description = "base64 mail body"},
    {.name = "shadow", .type = "bool", .description = "true: keep an escrow copy; false: take the row over"},
};
const command_param kObxRelease[] = {
    {.name = "member_id", .type = "string", .description = "Origin member id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "HMAC over member_id/obx_release/oid"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "callsign", .type = "string", .description = "Cluster callsign"},
    {.name = "oid", .type = "int", .description = "Origin's outbox row id"},
};
const command_param kDep[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "forwarding custody member id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over the deposit"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "sender", .type = "string", .description = "the mail's sender/author basis"},
    {.name = "crc16", .type = "int", .description = "the crc16 to deposit + key TAKEN under"},
    {.name = "len", .type = "int", .description = "raw blob length"},
    {.name = "blob", .type = "string", .description = "base64 encoded KIND_MAIL payload"},
};
const command_param kProxy[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "proxying member's id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over the inner command"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "n", .type = "string", .description = "per-exchange nonce (MAC uniqueness)"},
    {.name = "role", .type = "int", .description = "the client's role on the proxying member (1-3)"},
    {.name = "iv", .type = "string", .description = "base64 12-byte AES-GCM nonce of the sealed command"},
    {.name = "inner", .type = "string", .description = "base64 sealed JSON command object to execute here"},
};
const command_param kCms[] = {
    {.name = "callsign", .type = "string", .description = CALLSIGN},
    {.name = "member_id", .type = "string", .description = "requesting member's id"},
    {.name = "ts", .type = "int", .description = TS},
    {.name = "mac", .type = "string", .description = "cluster-secret MAC over op + args"},
    {.name = "to", .type = "string", .description = "member id the call is for"},
    {.name = "cluster", .type = "string", .description = "the cluster's identity"},
    {.name = "n", .type = "string", .description = "per-exchange nonce (MAC uniqueness)"},
    {.name = "op", .type = "string", .description = "CMS read op: check / fetch / delivered"},
    {.name = "args", .type = "string", .description = "JSON arguments object for the op"},
};

#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))
#define PEER(n, h, fn, p) \
    {.name = n, .help = h, .category = "cluster", .handler = fn, .params = p, .param_count = COUNT(p), .is_public = true}

const command_descriptor kClusterCommands[] = {
    {.name = "cluster_status",
     .help = "Cluster membership, pending enrollments, liveness, and the mailkey-lease state",
     .category = "cluster",
     .handler = handle_cluster_status,
     .role = ROLE_OPERATOR},
    {.name = "cluster_join",
     .help = "Enroll this daemon into the station cluster reachable at host:port (an admin approves there)",
     .category = "cluster",
     .handler = handle_cluster_join,
     .params = kJoin,
     .param_count = COUNT(kJoin)},
    {.name = "cluster_approve",
     .help = "Admit a pending member (shares this station's mailkey and, later, its message store)",
     .category = "cluster",
     .handler = handle_cluster_approve,
     .params = kRequestId,
     .param_count = COUNT(kRequestId)},
    {.name = "cluster_deny",
     .help = "Refuse a pending enrollment",
     .category = "cluster",
     .handler = handle_cluster_deny,
     .params = kRequestId,
     .param_count = COUNT(kRequestId)},
    {.name = "cluster_leave",
     .help = "Leave the cluster and purge the leased mailkey",
     .category = "cluster",
     .handler = handle_cluster_leave},
    PEER("cluster_enroll", "Peer: request enrollment into this cluster", handle_cluster_enroll, kEnroll),
    PEER("cluster_enroll_poll", "Peer: poll an enrollment request for the decision", handle_cluster_enroll_poll,
         kEnrollPoll),
    PEER("cluster_ping", "Peer: authenticated keepalive between members", handle_cluster_ping, kPing),
    PEER("cluster_chat", "Peer: station-chat lines fanned out across members", handle_cluster_chat, kChat),
    PEER("cluster_pull", "Peer: cursor-pull journal entries (knowledge sync)", handle_cluster_pull, kPull),
    PEER("cluster_backhaul", "Peer: cross-band hand-off of a body to re-originate", handle_cluster_backhaul, kBackhaul),
    PEER("cluster_obx", "Peer: hand ownership of a pickup-deferred broadcast mail", handle_cluster_obx, kObx),
    PEER("cluster_obx_release", "Peer: the mail whose shadow copy we hold is done; drop the copy", handle_cluster_obx_release,
         kObxRelease),
    PEER("cluster_dep", "Peer: forward a mail deposit through a gateway member", handle_cluster_dep, kDep),
    PEER("cluster_proxy", "Peer: run a client command on behalf of another member", handle_cluster_proxy, kProxy),
    PEER("cluster_cms", "Peer: relay a CMS read op (check/fetch/delivered) through this gateway member",
         handle_cluster_cms, kCms),
};

}  // namespace

int cmd_cluster_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kClusterCommands) rc = command_registry_add(r, &desc);
    return rc;
}
