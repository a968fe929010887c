// The calibration runs on one event loop: their record (the offset watch, the tune, key-test,
// rig-tuner and self-test runs, the WWV offers), which the loop keeps for them and which their
// functions take, and the wiring of
// their message handlers (the MAC's tick runs them and hands them the frames heard; the tune run
// reads the transmit inhibit's hold on its tick). The daemon
// attaches them once after making the loop and before it runs (main thread); the record is freed
// with the loop.
#pragma once

#include "daemon/calibration/offset_watch.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/calibration/wwv_run.h"

struct event_loop;

struct calibration_parts {
    event_loop *loop;    // the loop the runs are on (set when the record is made, never changed)
    offset_part offset;  // the radio's frequency offset judged from the stations heard
    tune_part tune;      // the operator's tune, key test, rig-tuner run and radio self test
    wwv_glue wwv;        // the WWV check's schedule and hand-offs
};

// The loop's calibration record, made on first use (any thread); null only without a loop. A
// record that cannot be made is logged and ends the program: every run needs it.
calibration_parts *calibration_of(event_loop *loop);
// The loop the record was made for; null without a record.
event_loop *calibration_loop(const calibration_parts *c);

// Makes the record and installs the runs' message handlers. False without a loop.
bool calibration_attach(event_loop *loop);
// Removes the handlers (the record stays with the loop).
void calibration_detach(event_loop *loop);
