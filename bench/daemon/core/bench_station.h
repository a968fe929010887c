// A fresh control station for each benchmark of the control interface, so that sessions of one
// never fill the table of another; logging is quieted to errors once. Benchmark thread.
#pragma once

#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "tests/daemon/core/control_fixture.h"

inline std::unique_ptr<ControlStation> fresh_station() {
    static bool once = [] {
        log_init(0);
        log_set_level(LOG_SINK_STDOUT, LOG_ERROR);
        return true;
    }();
    (void)once;
    auto st = std::make_unique<ControlStation>();
    if (!st->start()) std::abort();
    return st;
}
