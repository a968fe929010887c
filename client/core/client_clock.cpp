#include "client/core/client_clock.h"

#include <atomic>

#include "common/platform.h"

namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};

}  // namespace

int64_t zevra_link_now_ms() {
    int64_t (*c)() = g_clock.load();
    return c ? c() : static_cast<int64_t>(platform_raw_ms());
}

void zevra_link_set_clock(int64_t (*clock)()) { g_clock.store(clock); }
