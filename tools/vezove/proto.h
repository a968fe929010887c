// The protocol exchange tracker: follows the station's on-air exchanges through the protocol
// events of the run log (messages handed to the station, asks for a turn and their answers,
// lapsed turns, turns given, send-queue holds by gate, cancels, acknowledgments, stations heard,
// outbox states), keeps the counters the reports print and writes verdicts for the patterns
// that mean trouble. Its state lives inside the log_summary; the event dispatch feeds it on the
// program's one thread.
#pragma once

#include <cstdint>

#include "tools/vezove/event_table.h"

struct log_summary;

#define PROTO_STATIONS 16
#define PROTO_GATES 28
#define PROTO_OUTBOX 512
#define PROTO_RUNS 256

// One wait for a reply (the MAC in WAIT_REPLY).
struct proto_wait {
    double start;  // -1 when not waiting
    double last_seen, end;
    int run, file, line;
    bool ended_by_run_end;
    char peer[24];
    uint32_t blocks;             // the send queue was blocked meanwhile
    uint32_t holds;              // holds by the gate "mac_state" that began meanwhile
    uint32_t acks_unmatched;     // the peer's acknowledgment taken as the end of another exchange
    uint32_t cancels_unmatched;  // cancels that found nothing
    uint32_t requeued;           // messages put back in the queue
    uint32_t keyed;              // transmissions started
    double longest_hold;         // seconds
};

// A loop of lapsed turns, or of go-aheads given and not used, with one peer.
struct proto_loop {
    uint32_t count;
    double first, last;
    double late_min, late_max;  // ms; lapse loops only
    int run, file, line;
    char peer[24];
    char end_reason[16];  // "canceled", "delivered", "run ended" or empty
};

// What the send queue's gate words held, in the order first met.
struct proto_gate {
    char gate[28];
    uint32_t n;
    double total, longest, longest_start;
    int longest_run;
    char dest[24];
};

struct proto_outbox {
    int64_t id;
    char state[16];
    double first, changed;
    int run;
    uint32_t retries, relay_requests;  // made while it was the row on the air
    uint32_t dnaks;                    // DNAKs heard for it: the far station missed bulk frames
};

// DNAKs this station sent one peer in a row: its long message heard, but never whole.
struct proto_dnaks {
    uint32_t count;
    double first, last;
    int run, file, line;
    char peer[24];
    bool delivered;  // a message from the peer came whole after them
};

struct proto_station {
    char cs[24];
    uint32_t heard;
    double snr_min, snr_max, snr_sum;
    double first_heard, last_heard;
    int last_heard_run;
    uint32_t reports;  // the station said it hears this station
    double rep_min, rep_max, rep_last;
    char rep_class[16];
    uint32_t msgs_to, acked_by, msgs_from;
};

struct ls_proto {
    int run;  // the run of the events being fed; -1 before one and after a run end
    char peer[24];
    double peer_keyed_t;
    proto_wait wait;
    proto_wait stuck;  // the longest wait of 120 s or more
    bool stuck_recorded;

    uint32_t submitted, acknowledged, failed, canceled, set_aside, received, acks_sent;
    uint32_t asks, asks_again, grants_heard, refusals_heard, asks_unanswered;
    uint32_t lapses, lapses_deadline, lapses_refused, lapses_channel;
    uint32_t late_reports;
    double late_min, late_max;
    uint32_t granted_others, refusals_given, retries, relay_requests, cancels, cancels_unmatched;
    uint32_t requeued_outbox, requeued_exchanges, acks_unmatched;

    proto_loop lapse, worst_lapse;
    proto_loop grant, worst_grant;
    char failed_error[200];  // why the last message that failed did, in the station's words
    int failed_run;
    double failed_t;
    uint32_t dnaks_heard;  // DNAKs heard for this station's own long messages
    char dnak_peer[24];    // who sent the last of them
    proto_dnaks dnaks_sent, worst_dnaks_sent;

    proto_gate gates[PROTO_GATES];
    int gate_count;
    bool hold_open;
    char hold_gate[28];
    double hold_start;
    char hold_dest[24];

    proto_outbox outbox[PROTO_OUTBOX];
    int outbox_count;
    int open_row;                  // the row that went on the air last and has not ended; -1 none
    uint32_t submits_without_row;  // messages handed over whose outbox row has not shown yet

    double first_move[PROTO_RUNS], last_move[PROTO_RUNS];
    bool moved[PROTO_RUNS];
    uint32_t pending_after[PROTO_RUNS];

    proto_station stations[PROTO_STATIONS];
    int station_count;
    char own_call[24];
};

void ls_proto_init(log_summary *s);
// One event line whose row belongs to the tracker; t in seconds on its run's clock.
void ls_proto_event(log_summary *s, double t, const char *line, const event_row *row, const char *key);
void ls_proto_keyed(log_summary *s);    // a transmission started
void ls_proto_run_end(log_summary *s);  // closes what is open at the end of the current run
void ls_proto_finish(log_summary *s);   // once, from ls_finish: closes the last run, adds verdicts
// True when t of run lies more than 1 s after the run's last message movement and nothing of
// that run was left pending or airing after it.
bool ls_after_traffic(const log_summary *s, int run, double t);
// The plain words of a transmit-gate word, or the word itself when the table lacks it.
const char *ls_gate_words(const char *gate);
// Whether any message was handed over, received or acknowledged, or the queue held one.
bool ls_proto_any(const ls_proto *p);
