// The receive sessions deliver nothing themselves: a completion hands its checked message back,
// and the MAC, their caller, delivers it (or records it as overheard) when it takes what was
// handed back, oldest first, each once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/burst_table.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/rxsessions/rx_complete.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "tests/daemon/rxsessions/rx_station.h"

namespace mac_handback_test {

// A chat line's short burst from `from`, placed and completed by the receive sessions alone.
int complete_chat(RxStation &s, const char *from, const char *to, const std::string &text) {
    const bytes body = B(text);
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    rx_sb_session *ss = s.open_sb(from, to, env, message_crc(from, to, body));
    if (!ss) return -1;
    s.feed_sb(ss, env);
    return rx_shortburst_complete(s.st.loop, ss);
}

TEST(MacHandback, CompletedMessagesWaitForTheMacWhichDeliversEachOnceInOrder) {
    RxStation s;
    ASSERT_TRUE(s.ok);
    event_loop *loop = s.st.loop;
    LogSince log;
    EXPECT_EQ(complete_chat(s, "A1AAA", "B1BBB", "first line"), RX_DIRECTED);
    EXPECT_EQ(complete_chat(s, "C1CCC", "B1BBB", "second line"), RX_DIRECTED);
    const bytes c = RxStation::container("A1AAA", "D1DDD", PAYLOAD_KIND_TEXT, B("for someone else"));
    rx_bulk_session *b = s.open_bulk("A1AAA", "D1DDD", RxStation::frames_for(c.size()), true);
    s.feed_bulk(b, c);
    EXPECT_EQ(rx_bulk_complete(loop, b), RX_OVERHEARD);
    // Nothing is stored, delivered or recorded until the MAC takes them.
    EXPECT_EQ(s.query("SELECT count(*) FROM messages"), std::vector<std::string>{"0"});
    EXPECT_EQ(log.count({"rx_message_delivered"}), 0) << log.dump();
    EXPECT_EQ(log.count({"rx_overheard_recorded"}), 0) << log.dump();

    EXPECT_EQ(mac_rx_results_deliver(loop, RX_DIRECTED), RX_DIRECTED);
    EXPECT_EQ(s.query("SELECT sender, receiver, body FROM messages ORDER BY rowid"),
              (std::vector<std::string>{"A1AAA|B1BBB|first line", "C1CCC|B1BBB|second line",
                                        "A1AAA|D1DDD|for someone else"}));
    EXPECT_NE(s.wait_event("messages", "C1CCC"), "") << "the client hears of the lines";
    EXPECT_EQ(log.count({"rx_message_delivered", "from=A1AAA"}), 1) << log.dump();
    EXPECT_EQ(log.count({"rx_message_delivered", "from=C1CCC"}), 1) << log.dump();
    EXPECT_EQ(log.count({"rx_overheard_recorded", "from=A1AAA", "to=D1DDD"}), 1) << log.dump();

    // Nothing is left to take: a second call delivers nothing again and keeps the code.
    rx_handback left;
    EXPECT_FALSE(rx_handback_take(loop, &left));
    EXPECT_EQ(mac_rx_results_deliver(loop, RX_RESERVED), RX_RESERVED);
    EXPECT_EQ(s.query("SELECT count(*) FROM messages"), std::vector<std::string>{"3"});
}

TEST(MacHandback, AHandedBackMessageCarriesWhatTheMacNeedsToDeliverIt) {
    RxStation s;
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(complete_chat(s, "A1AAA", "B1BBB", "look at me"), RX_DIRECTED);
    rx_handback r;
    ASSERT_TRUE(rx_handback_take(s.st.loop, &r));
    EXPECT_FALSE(r.overheard);
    EXPECT_FALSE(r.to_reserved);
    EXPECT_EQ(r.kind, uint32_t(PAYLOAD_KIND_TEXT));
    EXPECT_EQ(std::string(r.sender_text), "A1AAA");
    EXPECT_EQ(std::string(r.addressee), "B1BBB");
    EXPECT_EQ(r.channel, RX_CHANNEL_BURST);
    EXPECT_EQ(r.crc, message_crc("A1AAA", "B1BBB", B("look at me")));
    const packed_cs a("A1AAA");
    EXPECT_EQ(std::vector<uint8_t>(r.sender, r.sender + 6), std::vector<uint8_t>(a.b, a.b + 6));
    const ota_rx_payload p = rx_handback_payload(&r);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.body), p.body_len), "look at me");
    // Taken out of the sessions' record, it is no longer delivered by the MAC.
    EXPECT_EQ(mac_rx_results_deliver(s.st.loop, RX_DIRECTED), RX_DIRECTED);
    EXPECT_EQ(s.query("SELECT count(*) FROM messages"), std::vector<std::string>{"0"});
}

// A standalone short burst from a station whose long-burst series is open supersedes the series:
// the note for the relay bindings comes back before the message that superseded it.
TEST(MacHandback, ASupersededSeriesIsHandedBackBeforeTheMessageThatSupersededIt) {
    RxStation s;
    ASSERT_TRUE(s.ok);
    const packed_cs a("A1AAA");
    ASSERT_TRUE(longburst_open(s.st.rx()->longburst, a, 300, 0x1234, 2, 1000));
    rx_lb_session *lb = rx_lb_open(s.st.loop, a);
    *lb = rx_lb_session{};
    lb->active = lb->receiving = 1;
    std::memcpy(lb->sender, a.b, 6);
    text_copy(lb->sender_text, sizeof lb->sender_text, "A1AAA", 10);
    lb->total_len = 300;
    lb->chunk_count = 2;
    EXPECT_EQ(complete_chat(s, "A1AAA", "B1BBB", "changed my mind"), RX_DIRECTED);
    rx_handback first, second, third;
    ASSERT_TRUE(rx_handback_take(s.st.loop, &first));
    EXPECT_TRUE(first.series_superseded);
    EXPECT_EQ(std::string(first.sender_text), "A1AAA");
    EXPECT_EQ(std::vector<uint8_t>(first.sender, first.sender + 6), std::vector<uint8_t>(a.b, a.b + 6));
    EXPECT_TRUE(first.body.empty());
    ASSERT_TRUE(rx_handback_take(s.st.loop, &second));
    EXPECT_FALSE(second.series_superseded);
    EXPECT_EQ(std::string(second.body.begin(), second.body.end()), "changed my mind");
    EXPECT_FALSE(rx_handback_take(s.st.loop, &third));
    EXPECT_EQ(rx_lb_get(s.st.loop, a), nullptr);
}

}  // namespace mac_handback_test
