/*
 * Works out how long a message may go on being tried, from its class, the station's setting and
 * the loop's contact horizon, and tells whether channel contention is recent enough to count. A
 * missing loop or convergence counts as horizon 0.
 */
#include "daemon/sendqueue/message_lifetime.h"

#include <algorithm>

#include "common/env_settings.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/pacing.h"
#include "daemon/rules/beacon_convergence.h"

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
    // Widening before the multiplication keeps a long horizon from overflowing 32 bits; a horizon
    // of 7200 s gives 7200000 ms.
    return std::max(s.msg_lifetime_ms, uint64_t(horizon_s) * 1000);  // the default, or the horizon
}

uint64_t message_lifetime_deferred_ms(event_loop *loop, int32_t msg_class) {
    const beacon_convergence *conv = loop ? air_convergence(loop) : nullptr;
    return deferred_lifetime_ms(conv ? convergence_contact_horizon_s(conv) : 0, msg_class);
}

bool message_lifetime_contention_recent(event_loop *loop, uint64_t now) {
    const tx_pacing *p = loop ? air_pacing(loop) : nullptr;
    if (!p) return false;
    if (p->backoff_ms != 0) return true;
    // A stamp later than now is rejected first, since the unsigned subtraction would wrap to a
    // huge age.
    return p->contention_ms != 0 && now >= p->contention_ms &&
           now - p->contention_ms < message_lifetime_deferred_ms(loop, 0);
}
