// Custody of mail heard on the air: a gateway ready to deposit takes a mail it heard for others
// to the mail server after a short jitter and then says TAKEN on the air, so that the sender and
// any relay stop sending it; a mail already taken that is heard again gets the TAKEN repeated,
// once per drawn slot. The decision runs on the loop thread; the deposit is a job on the internet
// worker, which posts its TAKEN back through the mail announces.
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct payload_mail_record;

constexpr uint64_t SENDQ_TAKEN_REANSWER_AFTER_MS = 15000;
constexpr int SENDQ_TAKEN_REANSWERS = 4;
constexpr int SENDQ_REQUEST_ANSWERS = 8;

// A repeated TAKEN armed for its drawn time; the custody tick sends it when due.
struct sendq_taken_reanswer {
    bool used;
    char orig[11];  // the mail's sender
    uint16_t crc16;
    uint64_t due_ms;
};

// The one TAKEN answer put off while the channel was busy, sent at its drawn time.
struct sendq_taken_hold {
    bool used;
    uint8_t orig[6];
    uint16_t crc16;
    uint8_t status;
    int32_t place;
    uint64_t since_ms;
    uint64_t due_ms;
    int32_t lane_hint;
};

// A relay or delivery request heard for a mail stored here.
struct sendq_request_answer {
    char orig[11];
    uint16_t crc16;
    uint16_t requests;  // saturating
    uint8_t streak;     // requests in a row that got no answer, at most 31
    uint8_t answered;   // another station answered since the last request
    uint64_t last_ms;   // 0: free
};

// The custody consideration armed by a heard request: at its due time the station deposits the
// stored mail itself unless another station answered, took it or was chosen meanwhile.
struct sendq_custody_consideration {
    bool active;
    bool selected;  // a relay was chosen for the mail
    uint16_t crc16;
    char orig[11];
    char dest[11];  // the station that asked
    int32_t place;
    int32_t value;  // the request's lane (1..4), the TAKEN answer's lane hint
    uint64_t since_ms;
    int64_t since_wall_s;  // the same moment on the wall clock (stations heard since)
    uint64_t due_ms;
    bool forward_armed;        // a cluster member deposits it for us
    int64_t forward_since_ms;  // when it went, on the cluster's clock
    char forward_orig[11];
};

struct sendq_custody {
    sendq_taken_reanswer reanswers[SENDQ_TAKEN_REANSWERS];
    sendq_taken_hold hold;
    sendq_request_answer requests[SENDQ_REQUEST_ANSWERS];
    sendq_custody_consideration cms;
};

// Where a custody was considered from: the request's time, the answer's place and lane.
struct sendq_custody_ref {
    uint64_t since_ms;
    int32_t place;
    int32_t lane_hint;
};

// A mail forwarded for deposit to a gateway member of the cluster (carried here, or considered
// when this station cannot deposit) holds the one consideration until the member's result comes
// back or this long passes on the cluster's clock (the result comes through the members' real-time
// pull, also in a daemon whose own clock runs on samples).
constexpr uint64_t SENDQ_CARRY_FORWARD_MS = 60000;

// Takes the mail into custody when this station may (deposit role, online, not an addressee,
// some addressee named), or repeats an earlier TAKEN for it. silent: deposit without a notice
// (a mail overheard on its way to another station); ref: a considered custody (null otherwise).
void sendq_mail_custody_start_as(event_loop *loop, const payload_mail_record *mail, const char *sender,
                                 const uint8_t *blob, size_t len, uint16_t crc16, uint32_t delay_ms,
                                 bool silent, bool always_announce, const sendq_custody_ref *ref);
// The start with the usual jitter (the time now modulo 4 s) and no reference.
void sendq_mail_custody_start(event_loop *loop, const payload_mail_record *mail, const char *sender,
                              const uint8_t *blob, size_t len, uint16_t crc16, bool silent);
// The receive sessions' offer of a mail to everyone heard here.
void sendq_mail_custody_consider(event_loop *loop, const payload_mail_record *mail, const char *sender,
                                 const char *addressee, const uint8_t *body, size_t len, uint16_t crc);
// The mail names this station among its addressees or copy addressees.
bool sendq_mail_addressed_to(const payload_mail_record *mail, const uint8_t own[6]);
// Submits a TAKEN with that status for the mail of the packed sender; false when not submitted.
bool sendq_mail_taken_submit(event_loop *loop, const uint8_t orig[6], uint16_t crc16, uint8_t status);
// Submits a TAKEN for the mail (status 1 when the server had it already: new_copies <= 0);
// since_ms 0 for a plain notice. False when it was not submitted.
bool sendq_custody_key_taken(event_loop *loop, const char *orig, uint16_t crc16, int new_copies, uint64_t since_ms);
// A mail this station relays is to be carried to the mail server: deposited here when this
// station can, else forwarded to a gateway member of the cluster ("mail_cms_forward_armed") while
// no consideration is armed ("mail_carry_forward_busy"), else "mail_carry_no_gateway".
void sendq_mail_carry_deposit(event_loop *loop, const payload_mail_record *mail, const char *sender,
                              const uint8_t *body, size_t len, uint16_t crc16);
// The gateway member's result of the forwarded deposit (sender may be empty): applied only while
// that forward is armed; a stored mail is announced TAKEN (status 0 when it was new), a failure
// logged. True when it matched the armed forward.
bool sendq_mail_dep_result_apply(event_loop *loop, const char *sender, uint16_t crc16, bool ok,
                                 int new_count);
// Submits a TAKEN with the given status (2 delivered, 3 held by net control); since_ms 0 for a
// notice that answers no request. False when it was not submitted.
bool sendq_taken_say(event_loop *loop, const char *orig, uint16_t crc16, uint8_t status, uint64_t since_ms);

// A relay or delivery request for a mail was heard (lane 1..4; gateways: the other mail gateways
// heard lately for the pair): a gateway holding the mail may arm a custody consideration.
void sendq_mail_request_heard(event_loop *loop, const char *orig, const char *dest, uint16_t crc16,
                              int32_t lane, int gateways);
// Where this gateway stands among the gateways heard for a requested mail: with three others or
// fewer it answers at place 0 after 3 to 4 s; with more, a drawn place 1..range (range 0 then)
// whose rank sets the wait, or rank -1 for a place too far down to answer.
struct sendq_custody_draw {
    int32_t place;
    uint32_t range;
    int32_t rank;
    uint64_t wait_ms;
};
sendq_custody_draw sendq_custody_rank(uint16_t crc16, uint32_t own_hash, int gateways, uint8_t streak,
                                      int prior);
// True while a consideration for this mail is armed and no relay was chosen.
bool sendq_mail_custody_armed_for(event_loop *loop, const char *orig, uint16_t crc16);
// The sender gave up its request, or a relay was chosen for the mail.
void sendq_mail_abort_heard(event_loop *loop, const char *orig, uint16_t crc16);
void sendq_mail_select_heard(event_loop *loop, uint16_t crc16);
// A TAKEN was heard, or another station answered a request: the request's entry is answered.
void sendq_mail_request_answered(event_loop *loop, uint16_t crc16);

// A TAKEN answer that the handler puts off while the channel is busy; false when the one hold is
// taken already (the answer then goes at once).
bool sendq_taken_answer_hold(event_loop *loop, const uint8_t orig[6], uint16_t crc16, uint8_t status,
                             int32_t place, uint64_t since_ms, int32_t lane_hint, uint64_t now);
// The custody step of the mail tick: the consideration, the held answer, the repeated TAKENs.
void sendq_mail_custody_tick(event_loop *loop, uint64_t now);
// Whether the station can take a mail to the mail server now: its own deposit or a cluster
// member that is a mail gateway.
bool sendq_mail_cms_ready(event_loop *loop);
