// Mail handed to the mail server instead of (or besides) the air: the copy of a mail sent inside
// the net, the close of that copy once the mail was delivered, the station's own mail deposited
// before airing or when no path exists (put back on the air once when the first deposit fails),
// and a folder move mirrored at the server. The posters check the gateway's readiness, copy the
// configuration and post a job to the internet worker; each job reports its contact first, then
// writes the outcome to the outbox. Posters run on the loop thread (the mirror move also on
// command threads); the jobs on the internet worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct event_loop;
struct sendq;

constexpr int SENDQ_FIRST_FAILED = 8;
constexpr uint64_t SENDQ_COPY_SWEEP_MS = 5000;

struct sendq_deposits {
    uint64_t copy_sweep_due_ms;                             // next in-net copy sweep (loop thread)
    std::atomic<int64_t> first_failed[SENDQ_FIRST_FAILED];  // own mail whose first deposit failed
    std::atomic<uint32_t> first_failed_next;
};

// The CRC-16 the mail server files a deposit under: over the sender (packed), the broadcast
// addressee and the encoded mail. false when the callsign does not pack.
bool sendq_deposit_crc(const char *sender, const uint8_t *blob, size_t len, uint16_t *crc_out);

// A copy of a mail this station airs to a net member not heard lately (online required):
// the row's copy state becomes 2 once the server has it. Logs "mail_in_net_copy_scheduled".
bool sendq_in_net_copy_deposit(event_loop *loop, int64_t tx_id, const uint8_t *blob, size_t len);
// Closes the server's copy of a mail from orig in to's mailbox (matched by crc16, or by alt_crc16
// when not 0): it is marked delivered there. tx_id 0 (not from an outbox row); why names the
// cause in "mail_in_net_copy_closed". false when no worker or the post failed.
bool sendq_mailbox_copy_close(event_loop *loop, const char *to, const char *orig, uint16_t crc16,
                              uint16_t alt_crc16, const char *why);
// A delivery of a mail whose copy the server holds was overheard: the copy is closed (online and
// both callsigns required). Returns whether the close was posted, or the online answer.
bool sendq_mail_overheard_delivery(event_loop *loop, const char *sender, const char *addressee,
                                   uint16_t crc16, uint16_t extra);
// The mail tick's first step: every 5000 ms, the oldest sent row whose copy is at the server has
// its copy state set to 3 and the close posted (one row a run).
void sendq_in_net_copy_sweep(sendq *sq, uint64_t now_ms);

// The station's own mail deposited at the server (online required; first: before airing, else
// because no path exists). Deposited: the row becomes deposited; a failed first try puts it back
// on the air once (and sendq_cms_first_failed then says so); a later failure fails the row.
bool sendq_own_mail_deposit(event_loop *loop, int64_t tx_id, const uint8_t *blob, size_t len,
                            const char *addressee, int32_t cap_rate, int32_t kind, bool first);
// The row's first deposit failed lately (one of the last 8).
bool sendq_cms_first_failed(event_loop *loop, int64_t tx_id);

// Files the server's copy of stored mail mail_id (found by the SHA-256 of its payload) into
// folder (configured required; any thread). Logs "mail_move_mirrored" when the job ran.
bool sendq_mirror_move(event_loop *loop, int64_t mail_id, const char *folder);
