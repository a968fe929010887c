/*
 * Ties one calibration record to each event loop and switches the calibration message handlers on
 * and off. The loop gets a make and a destroy function and keeps the record, so calibration_of
 * returns the stored one to every run. Attaching makes the record before the handlers go in;
 * detaching removes only the handlers.
 */
#include "daemon/calibration/calibration_wiring.h"

#include <cstdlib>
#include <new>

#include "common/log.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"

namespace {

void *make_parts(event_loop *loop) {
    auto *p = new (std::nothrow) calibration_parts{};
    // Null travels back through the loop to calibration_of, which logs it and aborts.
    if (!p) return nullptr;
    p->loop = loop;
    offset_watch_init(&p->offset);
    wwv_run_init(&p->wwv);
    return p;
}

void destroy_parts(void *rec) {
    auto *p = static_cast<calibration_parts *>(rec);
    // The offset watch releases what it holds before its memory goes.
    offset_watch_destroy(&p->offset);
    delete p;
}

void set_handlers(event_loop *loop, bool on) {
    // A null handler takes the message out of service.
    event_loop_set_handler(loop, LOOP_MSG_TUNE_START, on ? handle_tune_start : nullptr, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_TUNE_STOP, on ? handle_tune_stop : nullptr, nullptr);
    selftest_run_set_handlers(loop, on);
}

}  // namespace

calibration_parts *calibration_of(event_loop *loop) {
    if (!loop) return nullptr;
    void *rec = event_loop_record_of(loop, EL_RECORD_CALIBRATION, make_parts, destroy_parts);
    if (!rec) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL,
                  "The calibration record could not be made (out of memory). The station cannot run.");
        std::abort();
    }
    return static_cast<calibration_parts *>(rec);
}

event_loop *calibration_loop(const calibration_parts *c) { return c ? c->loop : nullptr; }

bool calibration_attach(event_loop *loop) {
    if (!loop || !calibration_of(loop)) return false;
    set_handlers(loop, true);
    return true;
}

void calibration_detach(event_loop *loop) {
    if (!loop) return;
    set_handlers(loop, false);
}
