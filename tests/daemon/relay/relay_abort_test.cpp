// A relay requester's abort heard by a volunteer: its place is released before the transfer, and
// the custody considered for the requester's mail ends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "daemon/loop/event_loop.h"
#include "daemon/relay/relay_state.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/sendq.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

namespace {

// A volunteer place for requester A1AAA's message 0x1234.
void take_place(event_loop *loop, bool transfer) {
    relay_volunteer &v = relay_engine_of(loop)->volunteer;
    v = relay_volunteer{};
    v.active = true;
    v.crc16 = 0x1234;
    std::strcpy(v.requester, "A1AAA");
    std::strcpy(v.dest, "C1CCC");
    v.transfer = transfer;
}

TEST(RelayAbortHeard, RequesterAbortReleasesOnlyItsOwnPlaceBeforeTheTransfer) {
    RxLoop st;
    ASSERT_NE(st.rx(), nullptr);
    // A send queue whose custody of A1AAA's mail 0x1234 is being considered.
    const std::unique_ptr<sendq, void (*)(sendq *)> sq(sendq_create(st.loop), sendq_destroy);
    ASSERT_NE(sq, nullptr);
    sendq_set_send_side(sq.get());
    sendq_custody_consideration &cms = sq->mail.custody.cms;
    const relay_volunteer &v = relay_engine_of(st.loop)->volunteer;

    const struct {
        const char *what, *requester;
        uint16_t crc;
        bool transfer, released, ceded;
    } rows[] = {
        {"another requester", "D1DDD", 0x1234, false, false, false},
        {"another message", "A1AAA", 0x4321, false, false, false},
        {"a transfer already runs", "A1AAA", 0x1234, true, false, true},
        {"empty callsign", "", 0x1234, false, false, false},
        {"CRC 0", "A1AAA", 0, false, false, false},
        {"our requester, same message", "a1aaa", 0x1234, false, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        take_place(st.loop, r.transfer);
        cms = sendq_custody_consideration{};
        cms.active = true;
        cms.crc16 = 0x1234;
        std::strcpy(cms.orig, "A1AAA");
        LogSince log;
        relay_abort_heard(st.loop, r.requester, r.crc);
        EXPECT_EQ(!v.active, r.released);
        EXPECT_EQ(!cms.active, r.ceded);
        if (r.released) {
            EXPECT_TRUE(log.has({"requester_aborted"})) << log.dump();
        }
    }
}

}  // namespace
