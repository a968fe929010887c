// Routing of the station's own mail before and while it is begun: a mail for a station not heard
// lately goes to the mail server first, a net member's may be left there for the net to carry,
// net control may keep its own mail as held mail, and a mail the mode table cannot air is handed
// to a heard gateway, deferred to the mail server, held, or sent to everyone. What the mail server,
// net and held-mail roles answer is gathered in a mail_facts record. Loop thread only (the begin
// step).
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/sendqueue/mail_announce.h"
#include "daemon/sendqueue/mail_control.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/mail_deposit.h"
#include "daemon/sendqueue/mail_pickup.h"

struct event_loop;
struct sendq;
struct send_request;

// What the mail roles answer about one own mail.
struct mail_facts {
    bool server_online = false;        // the mail server is reachable
    bool handoff_in_flight = false;    // the own relay search's hand-off send is in flight
    bool custody_delivery = false;     // the mail server delivers this row in its custody slot
    bool server_first_failed = false;  // the mail server's first try for this row failed
    bool in_net = false;               // the addressee is a member of the station's net:
    const char *in_net_why = nullptr;  //   its reason word
    const char *net = nullptr;         //   and the net's name
    // The mail server's posters, asked only where the mail goes to it: true when it took the job
    // (null: it takes nothing). The copy left for the net to carry, and the own mail's deposit.
    bool (*copy_deposit)(event_loop *loop, const send_request *send, const uint8_t *body) = nullptr;
    bool (*own_deposit)(event_loop *loop, const send_request *send, const uint8_t *body) = nullptr;
    bool held_takes_own = false;       // net control keeps the own mail as held mail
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
    sendq_mail_park park;  // mail announces waiting for the channel (mail_announce.h)
    sendq_custody custody;                                  // custody and TAKEN answers (mail_custody.h)
    sendq_pickup pickup;                                    // mail pickup on the air (mail_pickup.h)
    sendq_mailctl ctl;                                      // mail control requests (mail_control.h)
    sendq_deposits deposits;                                // mail handed to the mail server (mail_deposit.h)
    sendq_courier courier;                                  // mail carried for others (mail_courier.h)
};

enum mail_check : int { MAIL_CHECK_GO = 0, MAIL_CHECK_ENDED = 1 };
enum mail_unsupported : int { MAIL_UNSUP_FAIL = 0, MAIL_UNSUP_ENDED = 1, MAIL_UNSUP_REWALK = 2 };

// What the mail roles and the station's net answer about the send.
mail_facts mail_facts_of(sendq *sq, const send_request *send);
// Net control holds the outbox row as held mail, so a retry of it is withdrawn.
bool held_mail_holds_row(event_loop *loop, uint32_t tx_id);
// The checks before the envelope for a mail with a transmission id, given the roles' answers;
// MAIL_CHECK_ENDED when the step ends (the send is then freed and its row deferred, or handed to
// the held-mail role).
int mail_checks_before_envelope(sendq *sq, send_request *send, const uint8_t *body, const mail_facts &f);
// The mode table's on-demand facts TXM_MAIL_FIRST and TXM_GATEWAY_KNOWN (0 for any other).
uint8_t mail_route_fact(sendq *sq, int fact, const send_request *send, bool directed);
// An UNSUPPORTED mode for the send: fail, ended (deferred or held; the send is freed), or walk
// again with the send's addressee changed (a gateway, or the broadcast fallback).
int mail_route_unsupported(sendq *sq, send_request *send, const uint8_t *body, bool directed, uint32_t row_id,
                           size_t env_len);
// A gateway heard lately for the addressee, not yet tried: 1 with its callsign in out (11 bytes).
int mail_gw_pick(sendq *sq, const char *addressee, const char (*tried)[11], int tried_count, int64_t tx_id,
                 char *out);
