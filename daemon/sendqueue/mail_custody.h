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

struct sendq_taken_reanswer {
    uint16_t crc16;
    uint64_t due_ms;  // 0: free; the slot is armed until then
};

// A carried mail forwarded for deposit to a gateway member of the cluster: one at a time, armed
// until the member's result comes back or SENDQ_CARRY_FORWARD_MS pass.
constexpr uint64_t SENDQ_CARRY_FORWARD_MS = 60000;
struct sendq_carry_forward {
    uint8_t armed;
    uint16_t crc16;
    char orig[11];
    uint64_t deadline_ms;
};

// Takes the mail into custody when this station may (deposit role, online, not an addressee,
// some addressee named), or repeats an earlier TAKEN for it. silent: deposit without a notice
// (a mail overheard on its way to another station).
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
// station can, else forwarded to a gateway member of the cluster ("mail_cms_forward_armed"), else
// "mail_carry_no_gateway".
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
