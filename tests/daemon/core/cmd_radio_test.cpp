// The radio commands in a real zevrad over UDP: a chat line is queued, listed, edited, dropped and
// cancelled to Drafts while the launch inhibit holds it in the queue; bad input is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

class CmdRadio : public ::testing::Test {
protected:
    void SetUp() override {
        const uint16_t port = test_free_udp_port();
        // No --transmit-at-start: the launch inhibit keeps every line in the queue.
        ASSERT_TRUE(z.start(kZevrad, tmp.path, port,
                            {"--db", tmp.path + "/zevra.db", "--password", "s3cret-pass", "--callsign", "N0AAA",
                             "--audio", "null"}));
        c = std::make_unique<ControlClient>(port);
        control_wait_for_help(*c);
        const std::string r = c->request("{\"command\":\"auth\",\"password\":\"s3cret-pass\",\"client_name\":\"t\"}");
        id = json_get_int64(r.c_str(), "client_id", 0);
        ASSERT_GT(id, 0) << r << z.output();
    }
    std::string cmd(const std::string &body) {
        return c->request("{" + body + ",\"client_id\":" + std::to_string(id) + "}");
    }
    // The send queue once it holds what is looked for: a sent line reaches the queue through the
    // loop, a moment after the send command has answered.
    std::string queue_with(const std::string &what) {
        std::string q;
        for (int i = 0; i < 500; i++) {
            q = cmd("\"command\":\"get_send_queue\"");
            if (q.find(what) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return q;
    }
    TestTempDir tmp{"zevra-radio"};
    ZevradChild z;
    std::unique_ptr<ControlClient> c;
    int64_t id = 0;
};

}  // namespace

TEST_F(CmdRadio, QueuedLineIsListedEditedDroppedAndCancelled) {
    EXPECT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    std::string q = queue_with("\"depth\":1");
    ASSERT_NE(q.find("\"depth\":1"), std::string::npos) << q << z.output();
    EXPECT_NE(q.find("\"dst\":\"N0BBB\",\"bytes\":5"), std::string::npos) << q;
    EXPECT_NE(q.find("\"body_b64\":\"aGVsbG8=\""), std::string::npos) << q;
    const size_t at = q.find("\"id\":");
    ASSERT_NE(at, std::string::npos) << q;
    const std::string qid = std::to_string(std::stoll(q.substr(at + 5)));

    EXPECT_EQ(cmd("\"command\":\"edit_send\",\"id\":" + qid + ",\"message\":\"hello there\""),
              "{\"type\":\"send_edited\",\"id\":" + qid + ",\"bytes\":11}");
    q = cmd("\"command\":\"get_send_queue\"");
    EXPECT_NE(q.find("\"bytes\":11"), std::string::npos) << q;
    EXPECT_EQ(cmd("\"command\":\"drop_send\",\"id\":" + qid), "{\"type\":\"send_dropped\",\"id\":" + qid + "}");
    EXPECT_NE(cmd("\"command\":\"drop_send\",\"id\":" + qid).find("not in the queue any more"), std::string::npos);
    EXPECT_NE(cmd("\"command\":\"get_send_queue\"").find("\"depth\":0"), std::string::npos);

    // A second line cancelled goes to Drafts; clearing an empty queue still answers.
    cmd("\"command\":\"send\",\"message\":\"to all\"");
    q = queue_with("\"dst\":\"0CQCQCQ\"");
    EXPECT_NE(q.find("\"dst\":\"0CQCQCQ\""), std::string::npos) << q;
    const std::string id2 = std::to_string(std::stoll(q.substr(q.find("\"id\":") + 5)));
    EXPECT_EQ(cmd("\"command\":\"cancel_transmission\",\"id\":" + id2),
              "{\"type\":\"send_canceled\",\"id\":" + id2 +
                  ",\"where\":\"queued\",\"note\":\"Removed from the send queue and moved to Drafts\"}");
    EXPECT_EQ(cmd("\"command\":\"clear_send_queue\""),
              "{\"type\":\"send_queue_cleared\",\"message\":\"All queued sends dropped (airing transmission, if "
              "any, is unaffected)\"}");
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdRadio, BadRequestsAreRefused) {
    struct Case {
        const char *body;
        const char *error;
    };
    const Case cases[] = {
        {"\"command\":\"send\",\"dst\":\"N0BBB\"", "send: missing 'message' (or 'data') field"},
        {"\"command\":\"send\",\"message\":\"x\",\"dst\":\"CQCQCQ!\"", "is not a callsign"},
        {"\"command\":\"send\",\"message\":\"x\",\"encrypt\":\"aes\"", "encryption_unavailable"},
        {"\"command\":\"send_data\",\"dst\":\"N0BBB\",\"data\":\"@@@\"", "Invalid base64 in data field"},
        {"\"command\":\"send_data\",\"dst\":\"N0BBB\"", "'data'"},
        {"\"command\":\"drop_send\",\"id\":0", "drop_send: missing/invalid 'id'"},
        {"\"command\":\"edit_send\",\"id\":5", "edit_send: missing 'message' or 'data'"},
        {"\"command\":\"send_geopoll\"", "not available on this daemon yet"},
        {"\"command\":\"cancel_transmission\"", "not available on this daemon yet"},
    };
    for (const Case &k : cases) {
        const std::string r = cmd(k.body);
        EXPECT_NE(r.find("\"type\":\"error\""), std::string::npos) << k.body << " -> " << r;
        EXPECT_NE(r.find(k.error), std::string::npos) << k.body << " -> " << r;
    }
    EXPECT_NE(cmd("\"command\":\"get_send_queue\"").find("\"depth\":0"), std::string::npos);
}

// The message log lists the station's own queued line with its outbox state; bad paging and ids
// are refused with the texts clients show.
TEST_F(CmdRadio, MessageLogListsOwnLinesAndRefusesBadArguments) {
    ASSERT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""),
              "{\"type\":\"send\",\"message\":\"Message queued for transmission\"}");
    const std::string all = cmd("\"command\":\"get_messages\",\"include_body\":true");
    EXPECT_NE(all.find("\"type\":\"messages\",\"count\":1"), std::string::npos) << all;
    EXPECT_NE(all.find("\"kind_name\":\"TEXT\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"mine\":true,\"outbox_id\":"), std::string::npos) << all;
    EXPECT_NE(all.find("\"state\":\"pending\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"mark\":\"queued\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"text\":\"hello\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"body_b64\":\"aGVsbG8=\""), std::string::npos) << all;
    EXPECT_NE(cmd("\"command\":\"get_messages\",\"mine\":false").find("\"count\":0"), std::string::npos);
    const size_t at = all.find("\"id\":");
    ASSERT_NE(at, std::string::npos);
    const std::string row = std::to_string(std::stoll(all.substr(at + 5)));
    EXPECT_NE(cmd("\"command\":\"get_messages\",\"after_id\":" + row).find("\"count\":0"), std::string::npos);
    const std::string one = cmd("\"command\":\"get_message\",\"id\":" + row);
    EXPECT_NE(one.find("\"type\":\"message\",\"message\":{\"id\":" + row), std::string::npos) << one;

    const struct {
        const char *body;
        const char *answer;
    } refused[] = {
        {"\"command\":\"get_messages\",\"after_id\":-1", "get_messages: 'after_id' must be 0 or a row id"},
        {"\"command\":\"get_message\",\"id\":0", "get_message: 'id' (positive int) required"},
        {"\"command\":\"get_message\",\"id\":99999", "message not found"},
        {"\"command\":\"get_message_thread\",\"content_id\":\"0123456789abcdef0123456789abcde\"",
         "get_message_thread: 'content_id' must be 32 lowercase hex chars"},
    };
    for (const auto &r : refused) {
        const std::string got = cmd(r.body);
        EXPECT_NE(got.find("\"type\":\"error\""), std::string::npos) << r.body << " -> " << got;
        EXPECT_NE(got.find(r.answer), std::string::npos) << r.body << " -> " << got;
    }
    const std::string thread =
        cmd("\"command\":\"get_message_thread\",\"content_id\":\"5D41402ABC4B2A76B9719D911017C592\"");
    EXPECT_NE(thread.find("\"type\":\"message_thread\",\"content_id\":\"5D41402ABC4B2A76B9719D911017C592\",\"count\":0"),
              std::string::npos)
        << thread;
}
