// The table through which the send side asks the relay engine: one lent at a time (by any number of
// parts), another refused with a line, and the answers of a station without a relay engine while
// none is lent.
#include "daemon/sendqueue/sendq_relay_asks.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log.h"
#include "tests/support/test_log.h"

namespace {

bool refused(event_loop *, uint64_t) { return true; }
bool held(event_loop *, uint64_t, uint64_t) { return true; }
// 0x1234 while the first table answers, 0 while none does.
uint16_t own_crc() { return sendq_relay_result_refused(nullptr, 1, 1000) ? 0x1234 : 0; }

const sendq_relay_asks FIRST{.result_refused = held, .search_refused = refused};
const sendq_relay_asks SECOND{.search_refused = refused};

struct Lent {
    ~Lent() {
        for (int i = 0; i < 2; i++) {
            sendq_relay_asks_uninstall(&FIRST);
            sendq_relay_asks_uninstall(&SECOND);
        }
    }
};

}  // namespace

TEST(SendqRelayAsks, WithoutTheRelayEngineEachQuestionAnswersNone) {
    Lent l;
    EXPECT_EQ(own_crc(), 0) << "no engine: nothing held";
    EXPECT_FALSE(sendq_relay_search_refused(nullptr, 1000));
    sendq_relay_search_clear(nullptr);
}

TEST(SendqRelayAsks, AnotherTableIsRefusedUntilTheFirstIsTakenBack) {
    Lent l;
    ASSERT_TRUE(sendq_relay_asks_install(&FIRST));
    test_log_take(LOG_ERROR);
    EXPECT_FALSE(sendq_relay_asks_install(&SECOND));
    const std::string refused = test_log_take(LOG_ERROR);
    EXPECT_NE(refused.find("lent_table_refused"), std::string::npos) << refused;
    EXPECT_NE(refused.find("sendq_relay_asks"), std::string::npos) << refused;
    EXPECT_TRUE(sendq_relay_asks_install(&FIRST));  // a second part lends the same table

    // The first keeps answering; a slot it leaves empty answers none.
    EXPECT_EQ(own_crc(), 0x1234);
    EXPECT_FALSE(sendq_relay_own_canceled(nullptr, 1, false)) << "a slot left empty answers none";

    EXPECT_FALSE(sendq_relay_asks_install(nullptr));
    sendq_relay_asks_uninstall(&SECOND);  // not the lent one: nothing changes
    sendq_relay_asks_uninstall(&FIRST);   // one part takes it back: the other's stays
    EXPECT_EQ(own_crc(), 0x1234);
    sendq_relay_asks_uninstall(&FIRST);
    EXPECT_EQ(own_crc(), 0);
    EXPECT_TRUE(sendq_relay_asks_install(&SECOND));  // taken back: the next one is lent
    EXPECT_TRUE(sendq_relay_search_refused(nullptr, 1000));
    EXPECT_FALSE(sendq_relay_result_refused(nullptr, 1, 1000));
}
