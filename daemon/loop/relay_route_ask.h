// Holds the relay engine (daemon/relay, above the loop) writes for the parts below it: whether it
// answers relay requests here (set by its attach, cleared by its detach; without it the held mail
// keeps nothing) and whether a hand-off of ours is under way. Loop thread only.
#pragma once

struct event_loop;

// The relay engine is attached and answers relay requests: the held mail may decide over the
// answer table's held-mail rows.
bool el_relay_answers(event_loop *loop);
void el_relay_answers_hold(event_loop *loop, bool on);
// A hand-off of ours is under way (the send side is busy with it): set by the relay engine when
// it hears the hand-off for its volunteer place, cleared when that place ends.
bool el_relay_handoff_active(event_loop *loop);
void el_relay_handoff_hold(event_loop *loop, bool on);
