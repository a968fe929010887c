// The relay answer the loop acts on, from the facts of a heard request.
#include "daemon/relay/relay_loop_ops.h"

#include <gtest/gtest.h>

namespace {

constexpr uint8_t k_allow_bulk = 3;

// A held-mail fetch names only the author and CRC: a holder that keeps the mail offers its body.
TEST(RelayAnswerOf, AFetchHolderOffersTheBodyItKeeps) {
    const struct {
        const char *name;
        bool body, asker_heard;
        bool candidate, need_body;
    } cases[] = {
        {"holds the mail", true, true, true, false},
        {"no body here", false, true, false, false},
        {"asker not heard", true, false, false, false},
    };
    for (const auto &c : cases) {
        uint8_t f[RF_COUNT] = {};
        f[RF_POLICY] = k_allow_bulk;
        f[RF_HAVE_STORE] = 1;
        f[RF_FETCH] = 1;
        f[RF_FETCH_BODY] = c.body ? 1 : 0;
        f[RF_ASKER_HEARD_HELPER] = c.asker_heard ? 1 : 0;
        el_relay_answer a{};
        ASSERT_TRUE(relay_answer_of(f, &a)) << c.name;
        EXPECT_EQ(a.candidate, c.candidate) << c.name;
        EXPECT_EQ(a.need_body, c.need_body) << c.name;
    }
}

}  // namespace
