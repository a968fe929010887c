// The transmit inhibit's word the loop keeps for every thread: the phase the emitters and the send
// side read, the hold as the operator sees it, the level the transmitter is given, who set the
// hold (for the status snapshot), and the operator's presses posted but not yet taken. The air's
// inhibit (daemon/air/tx_inhibit) is its one writer of the state and publishes it whenever the
// state changes; the loop counts a press when it posts one and the inhibit when it takes one.
// One atomic word: any thread reads it whole, never half of a change.
#pragma once
#include <cstdint>

struct event_loop;

struct el_inhibit_word {
    int32_t phase = 0;           // 0 free, 1 soft, 2 inhibited
    bool flag = false;           // held as the operator sees it (soft or hard)
    int32_t level = 0;           // what the transmitter is given: 0 free, 1 inhibited, 2 inhibited by tune
    int32_t setter = 0;          // 0 none, 1 launch, 2 other
    int32_t presses_queued = 0;  // operator presses posted but not yet taken by the loop
    bool press_latest = false;   // the newest of them: on
};

// The word a loop starts with: held at launch, level 1, setter "launch", no press queued.
el_inhibit_word el_inhibit_word_launch();
// The word as it stands; the launch word without a loop. Any thread.
el_inhibit_word el_inhibit_word_read(const event_loop *loop);
// Publishes phase, flag, level and setter; the presses are left as they are. Loop thread (the
// air's inhibit).
void el_inhibit_word_publish(event_loop *loop, const el_inhibit_word *w);
// Stores the launch word whole (the loop's creation).
void el_inhibit_word_init(event_loop *loop);
// A press is posted (any thread), and taken by the loop or not posted after all (never below zero).
void el_inhibit_word_press_posted(event_loop *loop, bool on);
void el_inhibit_word_press_taken(event_loop *loop);
