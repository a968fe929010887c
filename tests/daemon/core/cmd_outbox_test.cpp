// The outbox commands in a real zevrad over UDP, its launch inhibit holding every send in the
// queue: a draft is saved, edited, promoted onto the send queue, taken back, listed and deleted;
// bad requests get the texts clients show.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/daemon/core/held_station.h"

namespace {

using CmdOutbox = HeldStation;

// A plain substring search. An empty part is found in any text, so an expected text must not be
// empty.
bool has(const std::string &json, const std::string &part) { return json.find(part) != std::string::npos; }

}  // namespace

// One row goes through all its states under the same id, which is also the id of its entry in the
// send queue. Each step starts from the state the one before left, so their order matters.
TEST_F(CmdOutbox, DraftIsEditedPromotedDemotedListedAndDeleted) {
    // Subscribed before anything changes, so that the event of the later demotion reaches this
    // client.
    op.subscribe("tx_status");
    // The two spaces are deliberate: they show whether the text is kept byte for byte.
    std::string r = cmd("\"command\":\"save_draft\",\"dst\":\"N0BBB\",\"message\":\"first  draft\","
                        "\"client_msg_id\":\"c-1\"");
    const int64_t id = number_after(r, "id");
    ASSERT_GT(id, 0) << r << z.output();
    const std::string sid = std::to_string(id);
    EXPECT_EQ(r, "{\"type\":\"draft_saved\",\"id\":" + sid + "}");
    EXPECT_TRUE(has(z.output(), "cmd_outbox_draft_saved")) << z.output();

    r = cmd("\"command\":\"get_outbox_item\",\"id\":" + sid);
    // "first  draft" is 5 + 2 + 5 = 12 bytes, so the stored body still has both spaces.
    EXPECT_TRUE(has(r, "{\"type\":\"outbox_item\",\"item\":{\"id\":" + sid + ",\"client_msg_id\":\"c-1\","
                       "\"dst\":\"N0BBB\",\"cap_rate\":0,\"state\":0,\"state_name\":\"draft\",\"bytes\":12"))
        << r;
    // The readable "what" folds the two spaces into one; body_b64 carries the body as it was
    // stored.
    EXPECT_TRUE(has(r, "\"what\":\"first draft\",\"body_b64\":\"Zmlyc3QgIGRyYWZ0\"")) << r;

    // A draft's new destination is checked only when it is promoted.
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + sid + ",\"message\":\"second\",\"dst\":\"N0CCC\""),
              "{\"type\":\"outbox_edited\",\"id\":" + sid + "}");
    EXPECT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + sid), "{\"type\":\"draft_promoted\",\"id\":" + sid + "}");
    std::string q = queue_with("\"dst\":\"N0CCC\"");
    // The entry has the edited destination and the 6 bytes of "second", so promotion queues the
    // draft as last edited.
    EXPECT_TRUE(has(q, "\"depth\":1,\"queue\":[{\"id\":" + sid + ",\"dst\":\"N0CCC\",\"bytes\":6")) << q;
    // The pending row has the draft's id: promotion moves the row on and makes no new one. Without
    // include_body in the request, the reply reports it as false.
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox\",\"state\":\"pending\""),
                    "\"count\":1,\"include_body\":false,\"state_filter\":\"pending\",\"outbox\":[{\"id\":" + sid));

    // A waiting send: a new body reaches the queued entry; a new destination alone changes the row.
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + sid + ",\"body_b64\":\"dGhpcmQh\""),
              "{\"type\":\"outbox_edited\",\"id\":" + sid + "}");
    // Eight Base64 characters without padding stand for 6 bytes, the same size as "second". The
    // size therefore cannot tell the new body from the old; the body_b64 check that follows does.
    q = queue_with("\"bytes\":6,\"age_ms\"");
    EXPECT_TRUE(has(q, "\"body_b64\":\"dGhpcmQh\"")) << q;
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + sid + ",\"dst\":\"N0DDD\""),
              "{\"type\":\"outbox_edited\",\"id\":" + sid + "}");
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + sid), "\"dst\":\"N0DDD\""));
    EXPECT_TRUE(has(cmd("\"command\":\"get_send_queue\""), "\"dst\":\"N0CCC\""));

    EXPECT_EQ(cmd("\"command\":\"demote_to_draft\",\"id\":" + sid), "{\"type\":\"demoted_to_draft\",\"id\":" + sid + "}");
    // Demotion takes the entry out of the queue but keeps the row, which the listing below finds
    // as a draft again.
    EXPECT_TRUE(has(cmd("\"command\":\"get_send_queue\""), "\"depth\":0"));
    // The event comes on the subscription and not in the reply to the command, so it is waited
    // for.
    EXPECT_TRUE(op.wait_event({"\"stream\":\"tx_status\"", "\"state\":\"draft\""}, 2000)) << op.all_seen();
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox\",\"state\":\"draft\",\"include_body\":true"),
                    "\"state_name\":\"draft\",\"bytes\":6"));

    EXPECT_EQ(cmd("\"command\":\"delete_outbox\",\"id\":" + sid), "{\"type\":\"outbox_deleted\",\"id\":" + sid + "}");
    EXPECT_EQ(cmd("\"command\":\"get_outbox_item\",\"id\":" + sid),
              "{\"type\":\"error\",\"error\":\"outbox row not found\",\"code\":\"not_found\"}");
    // No row at all is left, so the edits, the promotion and the demotion made no copies along the
    // way.
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox\""), "\"count\":0")) << z.output();
    EXPECT_EQ(z.stop(), 0);
}

// Two rows serve the whole table: one stays a draft, the other is promoted and stays pending
// because the sends are held. Each is in the wrong state for the command that needs the other.
TEST_F(CmdOutbox, BadRequestsAreRefused) {
    const std::string draft = std::to_string(
        number_after(cmd("\"command\":\"save_draft\",\"dst\":\"N0BBB\",\"message\":\"x\""), "id"));
    // Without a dst the row's destination is empty, which the check after the table relies on.
    const std::string waiting =
        std::to_string(number_after(cmd("\"command\":\"save_draft\",\"message\":\"to all\""), "id"));
    ASSERT_EQ(cmd("\"command\":\"promote_draft\",\"id\":" + waiting),
              "{\"type\":\"draft_promoted\",\"id\":" + waiting + "}");
    // The bodies are strings because the ids are known only at run time. Ids 0 and -3 fail the
    // check for a positive number, while 99999 passes it and fails in the lookup. An edit with an
    // empty message is refused like one that names nothing to change.
    const struct {
        std::string body;
        const char *error;
    } cases[] = {
        {"\"command\":\"save_draft\",\"dst\":\"N0BBB\"", "save_draft: 'message' or 'body_b64' required"},
        {"\"command\":\"save_draft\",\"body_b64\":\"@@@\"", "The draft text could not be read."},
        {"\"command\":\"promote_draft\",\"id\":0", "promote_draft: 'id' (positive int) required"},
        {"\"command\":\"promote_draft\",\"id\":" + waiting, "promote_draft: row is pending, not draft"},
        {"\"command\":\"save_draft\",\"dst\":\"ABCDEFGHIJKL\",\"message\":\"x\"",
         "save_draft: 'ABCDEFGHIJKL' cannot be addressed."},
        {"\"command\":\"edit_outbox\",\"id\":" + draft + ",\"dst\":\"ABCDEFGHIJKL\"",
         "edit_outbox: 'ABCDEFGHIJKL' cannot be addressed."},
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
    // EXPECT lets the remaining cases run after a failure, and the printed request tells which
    // case failed. The error is matched as a part of the reply, so a case may give only the
    // beginning of a longer text.
    for (const auto &c : cases) {
        const std::string r = cmd(c.body);
        EXPECT_TRUE(has(r, "\"type\":\"error\"")) << c.body << " -> " << r;
        EXPECT_TRUE(has(r, c.error)) << c.body << " -> " << r;
    }
    // The refused edit left the waiting send as it was; a filter no row matches lists none.
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + waiting), "\"dst\":\"\""));
    // Unlike "queued" in the table, "held" is accepted as a filter; it gives an empty list and no
    // error.
    EXPECT_EQ(cmd("\"command\":\"get_outbox\",\"state\":\"held\""),
              "{\"type\":\"outbox\",\"count\":0,\"include_body\":false,\"state_filter\":\"held\",\"outbox\":[]}");
}

// Rows belong to the operator account that made them: another operator sees them without their
// text and may change none of them; an administrator keeps every right; clearing the queue clears
// the caller's own sends unless an administrator asks.
TEST_F(CmdOutbox, RowsBelongToTheOperatorWhoMadeThem) {
    ASSERT_TRUE(has(cmd("\"command\":\"account_set\",\"name\":\"boss\",\"password\":\"pw-boss\",\"role\":"
                        "\"administrator\""),
                    "account_updated"));
    // A signed-in client of its own for each account, since ownership goes by the account behind
    // the session. The unique_ptr makes a Seat movable but not copyable.
    struct Seat {
        std::unique_ptr<ControlClient> c;
        int64_t id = 0;
        // Takes the fields without the outer braces and adds the session's client_id after a
        // comma, so the body must hold at least one field.
        std::string cmd(const std::string &body) {
            return c->request("{" + body + ",\"client_id\":" + std::to_string(id) + "}");
        }
    };
    auto seat = [&](const char *name, const char *password) {
        Seat s;
        s.c = std::make_unique<ControlClient>(port);
        // Sent through the client directly, because Seat::cmd would add a client_id that does not
        // exist before the sign-in.
        const std::string r = s.c->request(std::string("{\"command\":\"auth\",\"client_name\":\"") + name +
                                           "\",\"password\":\"" + password + "\"}");
        s.id = number_after(r, "client_id");
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a lambda that returns a Seat.
        EXPECT_GT(s.id, 0) << r;
        return s;
    };
    Seat boss = seat("boss", "pw-boss");
    for (const char *account : {"\"name\":\"alice\",\"password\":\"pw-alice\",\"role\":\"operator\"",
                                "\"name\":\"bob\",\"password\":\"pw-bob\",\"role\":\"operator\""})
        ASSERT_TRUE(has(boss.cmd(std::string("\"command\":\"account_set\",") + account), "account_updated"));
    // Alice and bob can sign in only now, after boss has made their accounts.
    Seat alice = seat("alice", "pw-alice"), bob = seat("bob", "pw-bob");

    // Alice gets a draft and a queued send, bob one queued send: three outbox rows, of which two
    // are in the queue.
    const std::string draft = std::to_string(
        number_after(alice.cmd("\"command\":\"save_draft\",\"dst\":\"N0BBB\",\"message\":\"alice draft\""), "id"));
    ASSERT_EQ(alice.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"alice line\""), kHeldLine);
    ASSERT_EQ(bob.cmd("\"command\":\"send\",\"dst\":\"N0CCC\",\"message\":\"bob line\""), kHeldLine);
    // The replies to send are compared with a fixed text and give no ids, so the ids are read from
    // the queue once both sends are in it.
    std::string q = queue_with("\"depth\":2");
    ASSERT_TRUE(has(q, "\"depth\":2")) << q;
    const int64_t line_at = number_after(q, "id");
    const std::string line = std::to_string(line_at);  // alice's, queued first
    // Finds the first "id": and steps over its 5 characters, so the search goes on to the second
    // entry, which is bob's. This relies on alice having sent first.
    const std::string bobs = std::to_string(number_after(q, "id", q.find("\"id\":") + 5));

    // Bob sees alice's rows without their text.
    const std::string listed = bob.cmd("\"command\":\"get_outbox\",\"include_body\":true");
    EXPECT_TRUE(has(listed, "\"count\":3")) << listed;
    // Both of alice's texts begin with her name, so their Base64 begins with these characters too.
    // In the middle of a text the same word could encode differently.
    EXPECT_FALSE(has(listed, "YWxpY2U")) << listed;  // "alice" in Base64
    EXPECT_FALSE(has(listed, "alice")) << listed;
    // The text is withheld row by row, not for the whole list: bob's own stays readable.
    EXPECT_TRUE(has(listed, "\"what\":\"bob line\"")) << listed;
    const std::string item = bob.cmd("\"command\":\"get_outbox_item\",\"id\":" + draft);
    EXPECT_TRUE(has(item, "\"mine\":false")) << item;
    // The field is left out altogether, not sent empty.
    EXPECT_FALSE(has(item, "body_b64")) << item;
    const std::string bq = bob.cmd("\"command\":\"get_send_queue\"");
    // The id, the destination and the size (10 bytes for "alice line") stay visible to other
    // operators; only the text is withheld.
    EXPECT_TRUE(has(bq, "{\"id\":" + line + ",\"dst\":\"N0BBB\",\"bytes\":10,\"age_ms\":")) << bq;
    EXPECT_TRUE(has(bq, "\"body_b64\":\"Ym9iIGxpbmU=\"")) << bq;
    // The first and the last occurrence are the same, so the field appears once; the check before
    // has shown that it is there and bob's.
    EXPECT_EQ(bq.find("body_b64"), bq.rfind("body_b64")) << "only bob's own entry has its body: " << bq;

    // Every change of alice's rows is refused to bob, as stop_chat_line refuses.
    const struct {
        std::string body;
        // Kept beside the request because the refusal begins with the command's name.
        const char *command;
    } refused[] = {
        {"\"command\":\"edit_outbox\",\"id\":" + draft + ",\"message\":\"mine now\"", "edit_outbox"},
        {"\"command\":\"promote_draft\",\"id\":" + draft, "promote_draft"},
        {"\"command\":\"delete_outbox\",\"id\":" + draft, "delete_outbox"},
        {"\"command\":\"demote_to_draft\",\"id\":" + line, "demote_to_draft"},
        {"\"command\":\"edit_send\",\"id\":" + line + ",\"message\":\"mine now\"", "edit_send"},
        {"\"command\":\"drop_send\",\"id\":" + line, "drop_send"},
        {"\"command\":\"cancel_transmission\",\"id\":" + line, "cancel_transmission"},
    };
    // Each request names a row in the state its command works on, the draft for the first three
    // and the queued send for the other four, so the owner is the reason for the refusal and not
    // the state. That nothing changed shows below, where alice still has her send in the queue and
    // her draft's text.
    for (const auto &r : refused)
        EXPECT_EQ(bob.cmd(r.body),
                  std::string("{\"type\":\"error\",\"error\":\"") + r.command + ": that message belongs to another operator.\"}")
            << r.body;
    EXPECT_TRUE(has(z.output(), "row_not_owned command=edit_outbox")) << z.output();
    // Bob's clearing takes his own send only.
    EXPECT_EQ(bob.cmd("\"command\":\"clear_send_queue\""),
              "{\"type\":\"send_queue_cleared\",\"message\":\"Your queued sends dropped (other operators' sends and an "
              "airing transmission, if any, are unaffected)\"}");
    q = alice.cmd("\"command\":\"get_send_queue\"");
    EXPECT_TRUE(has(q, "\"depth\":1,\"queue\":[{\"id\":" + line)) << q;
    // Clearing does not delete the row: bob's send stays in the outbox as failed, and alice may
    // read its state.
    EXPECT_TRUE(has(alice.cmd("\"command\":\"get_outbox_item\",\"id\":" + bobs), "\"state_name\":\"failed\""));

    // Alice sees her own with their text; the administrator sees and changes everyone's.
    const std::string own = alice.cmd("\"command\":\"get_outbox_item\",\"id\":" + draft);
    EXPECT_TRUE(has(own, "\"mine\":true")) << own;
    EXPECT_TRUE(has(own, "\"body_b64\":\"YWxpY2UgZHJhZnQ=\"")) << own;
    const std::string seen = boss.cmd("\"command\":\"get_outbox_item\",\"id\":" + draft);
    // "mine" tells whose row it is, not who may read it: boss gets false here and still gets the
    // text.
    EXPECT_TRUE(has(seen, "\"mine\":false")) << seen;
    EXPECT_TRUE(has(seen, "\"body_b64\":\"YWxpY2UgZHJhZnQ=\"")) << seen;
    EXPECT_EQ(boss.cmd("\"command\":\"edit_outbox\",\"id\":" + draft + ",\"message\":\"checked\""),
              "{\"type\":\"outbox_edited\",\"id\":" + draft + "}");
    // Alice's chat line: the message row addressed to N0BBB.
    const std::string lines = alice.cmd("\"command\":\"get_messages\",\"mine\":true");
    const size_t to_b = lines.find("\"N0BBB\"");
    // Has to stop the test: with npos the backward search below would start at the end of the
    // reply and pick some other message.
    ASSERT_NE(to_b, std::string::npos) << lines;
    // Searches back from the destination to the nearest start of an object, which gives the id of
    // the message holding it. stop_chat_line takes this message id and not the id of the outbox
    // row.
    const std::string message = std::to_string(number_after(lines, "id", lines.rfind("{\"id\":", to_b)));
    // Bob tries before boss does, while the line is still waiting, so the refusal can only be
    // about its owner.
    EXPECT_TRUE(has(bob.cmd("\"command\":\"stop_chat_line\",\"id\":" + message + ",\"to\":\"N0BBB\""),
                    "Not stopped: another operator sent that line."));
    EXPECT_TRUE(has(boss.cmd("\"command\":\"stop_chat_line\",\"id\":" + message + ",\"to\":\"N0BBB\""),
                    "\"type\":\"send_canceled\""));
    // Both queued sends are gone by now, so this checks the administrator's wording, which speaks
    // of all sends and not of the caller's own.
    EXPECT_EQ(boss.cmd("\"command\":\"clear_send_queue\""),
              "{\"type\":\"send_queue_cleared\",\"message\":\"All queued sends dropped (airing transmission, if "
              "any, is unaffected)\"}");
}

// A draft can never be larger than what send takes: the same refusal, with the command's name,
// for a new draft and for a draft's new body; the largest body send takes is kept.
TEST_F(CmdOutbox, DraftsAreNoLargerThanASend) {
    const std::string huge = station_letters(1 << 20, 9);
    // 1 << 20 is 1048576 bytes, far over what a send takes. The refusal names the limit, and the
    // test reads it from there, so no copy of the number has to be kept here.
    const std::string sent = cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + huge + "\"");
    const std::string head = "send: the message is 1048576 bytes; the most one message can carry on the air is ";
    ASSERT_TRUE(has(sent, head)) << sent;
    // Reads from the first digit after the fixed text, and stoll stops at the space behind the
    // number. The assertion above makes sure that the text was found.
    const int64_t most = std::stoll(sent.substr(sent.find(head) + head.size()));
    ASSERT_GT(most, 1000);
    const std::string over = station_letters(size_t(most) + 1, 10);
    // The part every refusal here shares; the expected texts put the command's name and the size
    // in front of it.
    const std::string rest = " bytes; the most one message can carry on the air is " + std::to_string(most) +
                             " bytes. Shorten it or send it in parts.\"}";
    EXPECT_EQ(cmd("\"command\":\"save_draft\",\"dst\":\"N0BBB\",\"message\":\"" + huge + "\""),
              "{\"type\":\"error\",\"error\":\"save_draft: the message is 1048576" + rest);
    // The smallest size that must be refused, one byte over the limit.
    EXPECT_EQ(cmd("\"command\":\"save_draft\",\"message\":\"" + over + "\""),
              "{\"type\":\"error\",\"error\":\"save_draft: the message is " + std::to_string(most + 1) + rest);
    // Without its first letter the text has exactly the allowed number of bytes, so the limit
    // itself is still accepted.
    const std::string saved = cmd("\"command\":\"save_draft\",\"message\":\"" + over.substr(1) + "\"");
    ASSERT_TRUE(has(saved, "\"type\":\"draft_saved\"")) << saved;
    const std::string id = std::to_string(number_after(saved, "id"));
    EXPECT_EQ(cmd("\"command\":\"edit_outbox\",\"id\":" + id + ",\"message\":\"" + over + "\""),
              "{\"type\":\"error\",\"error\":\"edit_outbox: the message is " + std::to_string(most + 1) + rest);
    // The refused edit left the body as it was. The comma after the number keeps a longer number
    // with the same first digits from matching.
    EXPECT_TRUE(has(cmd("\"command\":\"get_outbox_item\",\"id\":" + id),
                    "\"bytes\":" + std::to_string(most) + ","));
    EXPECT_EQ(z.stop(), 0);
}
