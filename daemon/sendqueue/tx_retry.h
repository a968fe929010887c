// Parked retries of the station's own exchange: the stagger that spreads re-sends of stations
// that lost the same answer, the sweep run on every 100 ms loop tick that waits out each reason
// not to key before an armed retry re-keys the exchange, and the re-key from the kept envelope.
// Loop thread only; times are the loop's clock and nothing here sleeps.
#pragma once
#include <cstdint>

struct event_loop;
struct sendq;

// The stagger of a retry (the callers pass the current time as the entropy): one of three slots a
// pitch (the transmission's air time + 1050 ms) apart, plus 0..449 ms.
uint32_t tx_retry_stagger_ms(sendq *sq, uint32_t entropy);
// Stations heard here in the last 1800 s; -1 without a station database.
int sendq_heard_count(sendq *sq);
// The pitch of the last stagger drawn (for its log line).
uint32_t tx_retry_last_pitch_ms();
// The air time of the exchange's transmission plus 1050 ms.
uint32_t tx_retry_pitch_ms(const sendq *sq);

// Transmitting is blocked: the sound device is gone or transmit is inhibited (level 2).
bool sendq_transmit_blocked(event_loop *loop);

// Parks the outstanding exchange because transmitting is blocked (why is logged): a segmented
// send is aborted, an ask in flight is asked again, the retry is armed with the inhibit-restart
// mark (and its QSL variant when the data had aired), and the loop's record is parked with it
// (spend_ask spends one of its ask budget). The MAC state to enter: RX_TRANSMISSION while a
// reception is active, else IDLE.
uint32_t sendq_inhibit_park(sendq *sq, const char *why, bool spend_ask);

// The send side's sweeps of every loop tick (parked retry, segmented sending, ...).
void sendq_sweeps(sendq *sq, uint64_t now);
// What other roles answer about the parked exchange's row.
struct tx_retry_facts {
    bool row_held = false;  // the held-mail role holds the outbox row: the retry is withdrawn
};
// The per-tick sweep of a parked retry, given the roles' answers; the first form asks them.
void tx_retry_parked_sweep(sendq *sq, uint64_t now);
void tx_retry_parked_sweep(sendq *sq, uint64_t now, const tx_retry_facts &f);

// Builds the exchange's transmission again from its envelope and submits it to start at `at`
// (0: now). 0 when submitted; -1 without an exchange, envelope or transmitter, -2 when the build
// or the submission failed.
int tx_outstanding_rekey_at(sendq *sq, uint64_t at);
// A failed re-key: logged; the exchange goes to the relay search.
void tx_retry_rekey_failed(sendq *sq, const char *why);
// No retries left or a failed re-key: with a relay engine the exchange is left for it to take
// (sendq.escalation; the MAC state it gives replaces this one); without one the row fails and the
// exchange ends. The MAC state.
uint32_t do_relay_escalate(sendq *sq, const char *why);
