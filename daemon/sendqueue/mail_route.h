// Routing of the station's own mail before and while it is begun: a mail for a station not heard
// lately goes to the mail server first, a net member's may be left there for the net to carry,
// net control may keep its own mail as held mail, and a mail the mode table cannot air is handed
// to a heard gateway, deferred to the mail server, held, or sent to everyone. The mail server,
// net and held-mail roles are reached through sendq_mail_ops; an empty slot answers "offline",
// "not a member" or "not accepted". Loop thread only (the begin step).
#pragma once

#include <cstddef>
#include <cstdint>

struct sendq;
struct send_request;

struct sendq_mail_ops {
    void *ctx;
    bool (*mailserver_online)(void *ctx);
    bool (*custody_delivery)(void *ctx, uint32_t tx_id);
    bool (*cms_first_failed)(void *ctx, uint32_t tx_id);
    // Posts a deposit of the own mail to the mail server; true when posted.
    bool (*own_mail_deposit)(void *ctx, uint32_t tx_id, const uint8_t *payload, size_t len, const char *addressee,
                             int32_t rate_cap, uint32_t kind, int flag);
    // The addressee is a member of the station's net: its reason word and the net's name.
    bool (*addressee_in_net)(void *ctx, const char *addressee, const char **why, const char **net);
    bool (*in_net_copy_deposit)(void *ctx, uint32_t tx_id, const uint8_t *payload, size_t len);
    // Net control keeps its own mail as held mail; true when kept.
    bool (*held_own)(void *ctx, uint32_t tx_id, uint32_t corr_id, const char *addressee, const uint8_t *payload,
                     size_t len);
    bool (*handoff_in_flight)(void *ctx);
    // The outbox row is held by the held-mail role (a retry of it is withdrawn).
    bool (*held_own_row_held)(void *ctx, uint32_t tx_id);
};

constexpr int MAIL_GW_ATTEMPTS = 3;

// What lasts over the repeated mode walks of one begin step.
struct sendq_mail_walk {
    uint8_t active;  // a walk of this send is being repeated
    uint32_t send_id;
    int attempts;
    char tried[MAIL_GW_ATTEMPTS][11];
    uint8_t rerouted;
    uint8_t walks;
};

struct sendq_mail {
    sendq_mail_walk walk;
    sendq_mail_ops ops;
};

enum mail_check : int { MAIL_CHECK_GO = 0, MAIL_CHECK_ENDED = 1 };
enum mail_unsupported : int { MAIL_UNSUP_FAIL = 0, MAIL_UNSUP_ENDED = 1, MAIL_UNSUP_REWALK = 2 };

void sendq_set_mail_ops(sendq *sq, const sendq_mail_ops *ops);
// The checks before the envelope for a mail with a transmission id; MAIL_CHECK_ENDED when the
// step ends (the send is then freed and its row deferred, or handed to the held-mail role).
int mail_checks_before_envelope(sendq *sq, send_request *send, const uint8_t *body);
// The mode table's on-demand facts TXM_MAIL_FIRST and TXM_GATEWAY_KNOWN (0 for any other).
uint8_t mail_route_fact(sendq *sq, int fact, const send_request *send, bool directed);
// An UNSUPPORTED mode for the send: fail, ended (deferred or held; the send is freed), or walk
// again with the send's addressee changed (a gateway, or the broadcast fallback).
int mail_route_unsupported(sendq *sq, send_request *send, const uint8_t *body, bool directed, uint32_t row_id,
                           size_t env_len);
// A gateway heard lately for the addressee, not yet tried: 1 with its callsign in out (11 bytes).
int mail_gw_pick(sendq *sq, const char *addressee, const char (*tried)[11], int tried_count, int64_t tx_id,
                 char *out);
