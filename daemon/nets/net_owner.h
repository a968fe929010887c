// The owner's side of a net run by another station, as plain rules: the instruction kinds with
// their names and the phrases of the unanswered notice, the period code an instruction carries,
// the subject that marks a net report, and help mode (which traffic members relay for each other
// while a net is live); also the wait notes of frames held back from the air. Pure functions
// (the wait notes log), any thread; the loop calls them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"

enum : uint8_t {
    NET_INSTRUCT_REMOVE = 1,
    NET_INSTRUCT_ALTERNATE,
    NET_INSTRUCT_PERIOD,
    NET_INSTRUCT_HAND_OVER,
    NET_INSTRUCT_CLOSE,
    NET_INSTRUCT_LEVEL,
    NET_INSTRUCT_REPORT,
};

struct net_instruct_kind {
    uint8_t kind;
    const char *name;    // logged as "kind"
    const char *phrase;  // "... did not act on your request to <phrase>"
    bool names_member;
};

// The row of a kind; kinds outside 1..7 get the row named "?" ("change the net").
const net_instruct_kind *net_instruct_kind_of(uint8_t kind);
// The period code of an instruction: 0 at 150 s or less, 15 at 600 s or more, else
// (period - 135) div 30; the period a code stands for is code * 30 + 150 s.
uint8_t net_period_code(uint32_t period_s);
uint32_t net_period_of_code(uint8_t code);

// True for the subject of a net report: at least 30 bytes, starting "Net " and holding
// ": report from net control " at byte 4 or later.
bool net_report_subject(const char *subject, size_t len);

// What help mode asks of the net and the two parties of a piece of traffic.
struct net_help_facts {
    bool any_net;           // the station has a net or has seen one lately
    bool live;              // that net is live
    bool to_us;             // the addressee is this station
    bool member_here;       // the station holds a number or is net control
    bool sender_member;     // the sender is on the roster
    bool addressee_member;  // the addressee is on the roster
    bool addressee_net;     // the addressee is a net address
};
// 0 none, 1 the station helps its own net, 2 other traffic while a net is live.
int net_help_mode_of(const net_help_facts *f);
// The relay's view: 0, 1 or 2 with the reason word ("no_net", "own_net", "net_on", "no_net_party").
int net_help_relay_of(const net_help_facts *f, const char **why);
// Traffic that help mode reaches only late.
bool net_help_late_of(const net_help_facts *f);

// Notes why a frame waits: starts a wait when none runs or the last note is over 2 s old, and logs
// "net_frame_held" when the wait starts or its reason changes.
void net_wait_note(net_wait *w, const char *what, const char *callsign, const char *why, uint64_t now_ms);
// Ends a wait, logging "net_frame_held_end" when one ran lately.
void net_wait_done(net_wait *w, const char *what, const char *callsign, uint64_t now_ms);
