// The net report and help mode on the loop thread. A station that runs a net another station owns
// mails the owner a plain-text report of the net when it takes the seat, when the owner asks, and
// when a roll call's result changes (at most once an hour); the owner knows the report by its
// subject. Help mode tells the relay and overhearing code whether traffic belongs to a live net.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"
#include "daemon/nets/nets.h"

struct event_loop;

// Mails the report (why: "seated", "asked", "roll"); true when queued, and when skipped only
// because the last report is still in the outbox.
bool net_report_mail(nets *np, const char *why, uint64_t now);
// The result of a roll this station called: stores it and mails a report when it changed.
void net_report_roll(nets *np, uint8_t seq, const net_set &heard, const net_set &through,
                     const net_set &missing, uint64_t now);
// Sends a held roll report once the last one left the outbox.
void net_report_tick(nets *np, uint64_t now);
// A mail delivered to this station (is_report from net_report_subject, net_owner.h) from sender: ends the
// owner's wait for an asked report.
void net_report_heard(nets *np, const char *sender, bool is_report);
// Posts the sender of a net report fetched from the mail server (loop message 37, a 16-byte
// terminated callsign); the loop hands it to net_report_heard. -1 when not posted.
int net_post_report_sender(event_loop *loop, const char *sender);
// 0 none, 1 the station helps its own net, 2 other traffic while a net is live.
int net_help_mode(nets *np, const char *sender, const char *addressee, uint64_t now);
int net_help_mode_relay(nets *np, const char *sender, const char *addressee, uint64_t now, const char **why);
bool net_help_late(nets *np, const char *sender, const char *addressee, uint64_t now);
