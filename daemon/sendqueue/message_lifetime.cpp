#include "daemon/sendqueue/message_lifetime.h"

#include <algorithm>

#include "common/env_settings.h"

namespace {

constexpr uint64_t k_class1_lifetime_ms = 14400000;

}  // namespace

uint64_t message_lifetime_ms(int32_t msg_class) {
    return msg_class == 1 ? k_class1_lifetime_ms : env_settings_get().msg_lifetime_ms;
}

uint64_t deferred_lifetime_ms(uint32_t horizon_s, int32_t msg_class) {
    if (msg_class == 1) return k_class1_lifetime_ms;
    const env_settings &s = env_settings_get();
    if (s.msg_lifetime_given) return s.msg_lifetime_ms;
    return std::max(s.msg_lifetime_ms, uint64_t(horizon_s) * 1000);  // the default, or the horizon
}
