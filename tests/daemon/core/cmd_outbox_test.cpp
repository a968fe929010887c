// The outbox commands in a real zevrad over UDP, its launch inhibit holding every send in the
// queue: a draft is saved, edited, promoted onto the send queue, taken back, listed and deleted;
// bad requests get the texts clients show.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/core/held_station.h"

namespace {

using CmdOutbox = HeldStation;

bool has(const std::string &json, const std::string &part) { return json.find(part) != std::string::npos; }

}  // namespace

TEST_F(CmdOutbox, DraftIsEditedPromotedDemotedListedAndDeleted) {
    op.subscribe("tx_status");
    std::string r = cmd("\"command\":\"save_draft\",\"dst\":\"N0BBB\",\"message\":\"first  draft\","
                        "\"client_msg_id\":\"c-1\"");
    const int64_t id = number_after(r, "id");
    ASSERT_GT(id, 0) << r << z.output();
    const std::string sid = std::to_string(id);
    EXPECT_EQ(r, "{\"type\":\"draft_saved\",\"id\":" + sid + "}");
    EXPECT_TRUE(has(z.output(), "cmd_outbox_draft_saved")) << z.output();

    r = cmd("\"command\":\"get_outbox_item\",\"id\":" + sid);
    EXPECT_TRUE(has(r, "{\"type\":\"outbox_item\",\"item\":{\"id\":" + sid + ",\"client_msg_id\":\"c-1\","
                       "\"dst\":\"N0BBB\",\"cap_rate\":0,\"state\":0,\"state_name\":\"draft\",\"bytes\":12"))
        << r;
    EXPECT_TRUE(has(r, "\"what\":\"first draft\",\"body_b64\":\"Zmlyc3QgIGRyYWZ0\"")) << r;

    // A draft's new destination is checked only when it is promoted.
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + sid + ",\"message\":\"second\",\"dst\":\"N0CCC\""),
              "{\"type\":\"outbox_edited\",\"id\":" + sid + "}");
    EXPECT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + sid), "{\"type\":\"draft_promoted\",\"id\":" + sid + "}");
    std::string q = queue_with("\"dst\":\"N0CCC\"");
    EXPECT_TRUE(has(q, "\"depth\":1,\"queue\":[{\"id\":" + sid + ",\"dst\":\"N0CCC\",\"bytes\":6")) << q;
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox\",\"state\":\"pending\""),
                    "\"count\":1,\"include_body\":false,\"state_filter\":\"pending\",\"outbox\":[{\"id\":" + sid));

    // A waiting send: a new body reaches the queued entry; a new destination alone changes the row.
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + sid + ",\"body_b64\":\"dGhpcmQh\""),
              "{\"type\":\"outbox_edited\",\"id\":" + sid + "}");
    q = queue_with("\"bytes\":6,\"age_ms\"");
    EXPECT_TRUE(has(q, "\"body_b64\":\"dGhpcmQh\"")) << q;
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + sid + ",\"dst\":\"N0DDD\""),
              "{\"type\":\"outbox_edited\",\"id\":" + sid + "}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + sid), "\"dst\":\"N0DDD\""));
    EXPECT_TRUE(has(cmd("\"command\":\"get_send_queue\""), "\"dst\":\"N0CCC\""));

    EXPECT_EQ(cmd("\"command\":\"demote_to_draft\",\"id\":" + sid), "{\"type\":\"demoted_to_draft\",\"id\":" + sid + "}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_send_queue\""), "\"depth\":0"));
    EXPECT_TRUE(op.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"draft\""}, 2000)) << op.all_seen();
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox\",\"state\":\"draft\",\"include_body\":true"),
                    "\"state_name\":\"draft\",\"bytes\":6"));

    EXPECT_EQ(cmd("\"command\":\"delete_outbox\",\"id\":" + sid), "{\"type\":\"outbox_deleted\",\"id\":" + sid + "}");
    EXPECT_EQ(cmd("\"command\":\"get_outbox_item\",\"id\":" + sid),
              "{\"type\":\"error\",\"error\":\"outbox row not found\",\"code\":\"not_found\"}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox\""), "\"count\":0")) << z.output();
    EXPECT_EQ(z.stop(), 0);
}

TEST_F(CmdOutbox, BadRequestsAreRefused) {
    const std::string draft = std::to_string(
        number_after(cmd("\"command\":\"save_draft\",\"dst\":\"ABCDEFGHIJKL\",\"message\":\"x\""), "id"));
    const std::string waiting =
        std::to_string(number_after(cmd("\"command\":\"save_draft\",\"message\":\"to all\""), "id"));
    ASSERT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + waiting),
              "{\"type\":\"draft_promoted\",\"id\":" + waiting + "}");
    const struct {
        std::string body;
        const char *error;
    } cases[] = {
        {"\"command\":\"save_draft\",\"dst\":\"N0BBB\"", "save_draft: 'message' or 'body_b64' required"},
        {"\"command\":\"save_draft\",\"body_b64\":\"@@@\"", "The draft text could not be read."},
        {"\"command\":\"promote_draft\",\"id\":0", "promote_draft: 'id' (positive int) required"},
        {"\"command\":\"promote_draft\",\"id\":" + waiting, "promote_draft: row is pending, not draft"},
        {"\"command\":\"promote_draft\",\"id\":" + draft, "promote_draft: 'ABCDEFGHIJKL' cannot be addressed."},
        {"\"command\":\"promote_draft\",\"id\":99999", "That draft was not found."},
        {"\"command\":\"demote_to_draft\",\"id\":" + draft, "demote_to_draft: row is draft, not pending"},
        {"\"command\":\"demote_to_draft\",\"id\":99999", "That message was not found."},
        {"\"command\":\"delete_outbox\",\"id\":-3", "delete_outbox: 'id' (positive int) required"},
        {"\"command\":\"delete_outbox\",\"id\":99999", "That message was not found, or it is on the air right now."},
        {"\"command\":\"edit_outbox\",\"id\":" + draft, "edit_outbox: need 'message', 'body_b64', or 'dst' to change"},
        {"\"command\":\"edit_outbox\",\"id\":" + draft + ",\"message\":\"\"", "edit_outbox: need 'message'"},
        {"\"command\":\"edit_outbox\",\"id\":" + waiting + ",\"dst\":\"N0!\"", "edit_outbox: 'N0!' cannot be addressed."},
        {"\"command\":\"edit_outbox\",\"id\":99999,\"message\":\"x\"", "Only a draft or a waiting message can be edited."},
        {"\"command\":\"get_outbox\",\"state\":\"queued\"",
         "get_outbox: 'state' must be one of draft / pending / airing / sent / failed"},
        {"\"command\":\"get_outbox_item\",\"id\":0", "get_outbox_item: 'id' (positive int) required"},
    };
    for (const auto &c : cases) {
        const std::string r = cmd(c.body);
        EXPECT_TRUE(has(r, "\"type\":\"error\"")) << c.body << " -> " << r;
        EXPECT_TRUE(has(r, c.error)) << c.body << " -> " << r;
    }
    // The refused edit left the waiting send as it was; a filter no row matches lists none.
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + waiting), "\"dst\":\"\""));
    EXPECT_EQ(cmd("\"command\":\"get_outbox\",\"state\":\"held\""),
              "{\"type\":\"outbox\",\"count\":0,\"include_body\":false,\"state_filter\":\"held\",\"outbox\":[]}");
}
