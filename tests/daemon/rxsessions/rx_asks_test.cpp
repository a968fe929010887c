// The tables the receive sessions ask the parts above them through: one table per kind, a
// different one refused while it is installed, counted installs, and the real providers'
// tables installed and emptied with their parts.
#include "daemon/rxsessions/rx_asks.h"

#include <gtest/gtest.h>

#include <memory>

#include "daemon/loop/event_loop.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/relay/relay_state.h"
#include "tests/daemon/rxsessions/rx_test_util.h"

namespace {

uint64_t holds_a(event_loop *) { return 1; }
uint64_t holds_b(event_loop *) { return 2; }

template <typename T>
struct Kind {
    const char *name;
    bool (*install)(const T *);
    void (*uninstall)(const T *);
    const T &(*current)();
};

// Install, refusal, counted re-install and emptying for one kind, with two tables a and b.
template <typename T>
void check_kind(const Kind<T> &k, const T &a, const T &b) {
    SCOPED_TRACE(k.name);
    const T *absent = &k.current();
    ASSERT_TRUE(k.install(&a));
    EXPECT_EQ(&k.current(), &a);
    {
        LogSince log;
        EXPECT_FALSE(k.install(&b));
        EXPECT_EQ(&k.current(), &a);
        EXPECT_TRUE(log.has({"lent_table_refused", k.name, "another table is installed"})) << log.dump();
    }
    EXPECT_FALSE(k.install(nullptr));
    // A second loop's part installs the same table: it stays until both are gone.
    EXPECT_TRUE(k.install(&a));
    k.uninstall(&b);  // not the installed one: nothing happens
    EXPECT_EQ(&k.current(), &a);
    k.uninstall(&a);
    EXPECT_EQ(&k.current(), &a);
    k.uninstall(&a);
    EXPECT_EQ(&k.current(), absent);
    k.uninstall(&a);  // one uninstall too many is harmless
    EXPECT_EQ(&k.current(), absent);
    // Once emptied, another table may be installed.
    EXPECT_TRUE(k.install(&b));
    EXPECT_EQ(&k.current(), &b);
    k.uninstall(&b);
    EXPECT_EQ(&k.current(), absent);
}

TEST(RxAsks, OneTableOfEachKindAndADifferentOneIsRefused) {
    rx_send_side_ops sa = rx_send_side(), sb = rx_send_side();
    sa.holds_until = holds_a;
    sb.holds_until = holds_b;
    check_kind(
        Kind<rx_send_side_ops>{"send_side", rx_send_side_install, rx_send_side_uninstall, rx_send_side}, sa,
        sb);
}

TEST(RxAsks, WithoutTheirPartsTheQuestionsGetTheAnswersOfAStationWithoutThem) {
    RxLoop st;
    ASSERT_NE(st.rx(), nullptr);
    const rx_send_side_ops &s = rx_send_side();
    uint64_t until = 7;
    uint8_t *logged = nullptr;
    EXPECT_EQ(s.holds_until(st.loop), 0u);
    EXPECT_FALSE(s.bcast_repair_collecting(st.loop, 1000));
    EXPECT_EQ(s.own_mail_confirmed(st.loop, 3), 0);
    EXPECT_FALSE(s.cts_replier_busy(st.loop, "A1AAA", 1000, &until, &logged));
    EXPECT_EQ(until, 7u);
    EXPECT_FALSE(s.frame_sense(st.loop, 1000));
    EXPECT_FALSE(s.fm_voice_hold(st.loop, 1000));
}

TEST(RxAsks, TheSendQueueInstallsItsTableAndEmptiesItWhenItGoes) {
    const rx_send_side_ops *no_send_side = &rx_send_side();
    {
        RxLoop st;
        ASSERT_NE(st.rx(), nullptr);
        const std::unique_ptr<sendq, void (*)(sendq *)> sq(sendq_create(st.loop), sendq_destroy);
        ASSERT_NE(sq, nullptr);
        sendq_install(sq.get());
        relay_send_side_install(sq.get());
        EXPECT_NE(&rx_send_side(), no_send_side);
        // The receive sessions read the send queue's own hold through the table.
        sq->gate.release_until_ms = 123456;
        EXPECT_EQ(rx_send_side().holds_until(st.loop), 123456u);
        relay_send_side_uninstall(sq.get());
        sendq_uninstall(sq.get());
        EXPECT_EQ(&rx_send_side(), no_send_side);
        EXPECT_EQ(rx_send_side().holds_until(st.loop), 0u);
    }
}

// Two stations in one process: the tables their parts installed stay until the last one goes, so
// the station left still reaches its own relay engine through the send side's asks.
TEST(RxAsks, WithTwoLoopsTheTablesStayUntilTheLastSendSideGoes) {
    const rx_send_side_ops *no_send_side = &rx_send_side();
    auto a = std::make_unique<RxLoop>("A1AAA");
    RxLoop b("B1BBB");
    ASSERT_NE(a->rx(), nullptr);
    ASSERT_NE(b.rx(), nullptr);
    using sendq_ptr = std::unique_ptr<sendq, void (*)(sendq *)>;
    sendq_ptr qa(sendq_create(a->loop), sendq_destroy), qb(sendq_create(b.loop), sendq_destroy);
    ASSERT_NE(qa, nullptr);
    ASSERT_NE(qb, nullptr);
    for (sendq *q : {qa.get(), qb.get()}) {
        sendq_install(q);
        relay_send_side_install(q);
    }
    relay_own_view own;
    ASSERT_TRUE(sendq_relay_own_of(b.loop, &own));

    relay_send_side_uninstall(qa.get());
    sendq_uninstall(qa.get());
    qa.reset();
    a.reset();
    EXPECT_NE(&rx_send_side(), no_send_side);
    ASSERT_NE(relay_engine_of(b.loop), nullptr);
    relay_engine_of(b.loop)->search.active = true;
    relay_engine_of(b.loop)->search.crc16 = 0x4242;
    ASSERT_TRUE(sendq_relay_own_of(b.loop, &own)) << "the other loop's engine still answers";
    EXPECT_TRUE(own.search_active);
    EXPECT_EQ(own.crc16, 0x4242) << "the view is b's own engine";
    qb->gate.release_until_ms = 654321;
    EXPECT_EQ(rx_send_side().holds_until(b.loop), 654321u);

    relay_send_side_uninstall(qb.get());
    sendq_uninstall(qb.get());
    EXPECT_EQ(&rx_send_side(), no_send_side);
    EXPECT_FALSE(sendq_relay_own_of(b.loop, &own));
    EXPECT_EQ(own.crc16, 0);
}

}  // namespace
