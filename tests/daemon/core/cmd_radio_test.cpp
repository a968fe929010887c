// The radio commands in a real zevrad over UDP: a chat line is queued, listed, edited, dropped and
// cancelled to Drafts while the launch inhibit holds it in the queue; bad input is refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "common/json.h"

#include "tests/daemon/core/held_station.h"

namespace {

using CmdRadio = HeldStation;

// A plain substring search: the JSON is not parsed, so the expected pieces depend on the order of
// the fields and on there being no blanks between them.
bool has_text(const std::string &json, const std::string &part) { return json.find(part) != std::string::npos; }

}  // namespace

// Takes one line through listing, editing and dropping, then a second one through cancelling. The
// steps build on each other: the id comes from the queue listing, and the second line's id can be
// read as the first in the list because the first line is gone by then.
TEST_F(CmdRadio, QueuedLineIsListedEditedDroppedAndCancelled) {
    EXPECT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""), kHeldLine);
    std::string q = queue_with("\"depth\":1");
    // Ends the test on failure, since the id used by the later steps is cut out of this answer.
    ASSERT_NE(q.find("\"depth\":1"), std::string::npos) << q << z.output();
    EXPECT_NE(q.find("\"dst\":\"N0BBB\",\"bytes\":5"), std::string::npos) << q;
    // The body is listed as base64, and aGVsbG8= is the five bytes of "hello".
    EXPECT_NE(q.find("\"body_b64\":\"aGVsbG8=\""), std::string::npos) << q;
    const size_t at = q.find("\"id\":");
    ASSERT_NE(at, std::string::npos) << q;
    // The offset 5 skips "id": with its quotes and colon, and stoll stops at the first character
    // that is no digit. Turned back into text, the number can be put into requests and expected
    // answers.
    const std::string qid = std::to_string(std::stoll(q.substr(at + 5)));

    // An edit keeps the item's id and replaces its text; "hello there" is 11 bytes, which the
    // listing must show as well.
    EXPECT_EQ(cmd("\"command\":\"edit_send\",\"id\":" + qid + ",\"message\":\"hello there\""),
              "{\"type\":\"send_edited\",\"id\":" + qid + ",\"bytes\":11}");
    q = cmd("\"command\":\"get_send_queue\"");
    EXPECT_NE(q.find("\"bytes\":11"), std::string::npos) << q;
    EXPECT_EQ(cmd("\"command\":\"drop_send\",\"id\":" + qid), "{\"type\":\"send_dropped\",\"id\":" + qid + "}");
    // Dropping the same id twice is an error the second time, not a silent success.
    EXPECT_NE(cmd("\"command\":\"drop_send\",\"id\":" + qid).find("not in the queue any more"), std::string::npos);
    EXPECT_NE(cmd("\"command\":\"get_send_queue\"").find("\"depth\":0"), std::string::npos);

    // A second line cancelled goes to Drafts; clearing an empty queue still answers.
    cmd("\"command\":\"send\",\"message\":\"to all\"");
    // Without a dst the line is addressed to 0CQCQCQ, the address for all stations.
    q = queue_with("\"dst\":\"0CQCQCQ\"");
    EXPECT_NE(q.find("\"dst\":\"0CQCQCQ\""), std::string::npos) << q;
    const std::string id2 = std::to_string(std::stoll(q.substr(q.find("\"id\":") + 5)));
    // Unlike drop_send above, cancelling keeps the text: the line leaves the queue and becomes a
    // draft.
    EXPECT_EQ(cmd("\"command\":\"cancel_transmission\",\"id\":" + id2),
              "{\"type\":\"send_canceled\",\"id\":" + id2 +
                  ",\"where\":\"queued\",\"note\":\"Removed from the send queue and moved to Drafts\"}");
    EXPECT_EQ(cmd("\"command\":\"clear_send_queue\""),
              "{\"type\":\"send_queue_cleared\",\"message\":\"All queued sends dropped (airing transmission, if "
              "any, is unaffected)\"}");
    EXPECT_EQ(z.stop(), 0);
}

// A send the station database refuses is answered with its cause in a whole sentence, and the
// warnings in the log carry the cause as a field.
TEST_F(CmdRadio, ASendTheDatabaseRefusesSaysWhy) {
    // A second connection to the database file of the running station. The busy timeout lets the
    // statement wait up to 10 seconds for a lock the station may hold, where it would otherwise
    // fail at once.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path + "/zevra.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    // The trigger is part of the database's schema, so it also acts on inserts made through the
    // station's own connection. It aborts inserts into outbox and leaves the other tables working,
    // which makes this one step of a send fail.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_outbox BEFORE INSERT ON outbox "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    // Closed before the sends, so that this connection cannot hold a lock and be the cause of the
    // failure.
    sqlite3_close(db);
    const std::string why =
        "The station could not queue that: its station database did not take the message (see the station's "
        "log). Check the disk, then try again.";
    // The whole answer is compared, which shows that the trigger's own text does not reach the
    // client. Both send commands must give the same sentence.
    EXPECT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""),
              "{\"type\":\"error\",\"error\":\"" + why + "\"}");
    EXPECT_EQ(cmd("\"command\":\"send_data\",\"dst\":\"N0BBB\",\"data\":\"aGVsbG8=\""),
              "{\"type\":\"error\",\"error\":\"" + why + "\"}");
    EXPECT_NE(cmd("\"command\":\"get_send_queue\"").find("\"depth\":0"), std::string::npos);
    // The station is stopped before its output is read, so the log is complete when the warnings
    // are looked for.
    EXPECT_EQ(z.stop(), 0);
    const std::string out = z.output();
    EXPECT_TRUE(has_text(out, "tx_outbox_insert_failed to=N0BBB len=5 why=outbox_insert_failed")) << out;
    EXPECT_TRUE(has_text(out, "tx_data_submit_failed why=outbox_insert_failed")) << out;
}

// A message sent while transmit is inhibited is answered as held, not as queued for transmission;
// once the inhibit is lifted the same sends are queued for transmission.
TEST_F(CmdRadio, ASendWhileInhibitedSaysItIsHeld) {
    // type is the answer's type, which differs between the commands, and what is the word its
    // message begins with. Both rounds below use the same table, so the held and the queued
    // wording are compared for the same requests.
    struct Case {
        const char *body;
        const char *type;
        const char *what;
    };
    const Case cases[] = {
        {.body = "\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\"",
         .type = "send",
         .what = "Message"},
        {.body = "\"command\":\"send_data\",\"dst\":\"N0BBB\",\"data\":\"aGVsbG8=\"",
         .type = "data_queued",
         .what = "Data"},
        {.body = "\"command\":\"send_mail\",\"dst\":\"N0BBB\",\"subject\":\"s\",\"body\":\"hi\"",
         .type = "mail_queued",
         .what = "Mail"},
    };
    // json_get_string hands over a C string that the caller has to free, so it is copied first. A
    // missing field gives a null pointer, which becomes an empty string and fails the comparison
    // without a crash; free accepts null.
    auto message = [](const std::string &answer) {
        char *m = json_get_string(answer.c_str(), "message");
        const std::string out = m ? m : "";
        std::free(m);
        return out;
    };
    for (const Case &k : cases) {
        const std::string r = cmd(k.body);
        EXPECT_NE(r.find(std::string("\"type\":\"") + k.type + "\""), std::string::npos)
            << k.body << " -> " << r;
        EXPECT_EQ(message(r),
                  std::string(k.what) + " held: transmit is inhibited; it goes when Inhibit is lifted")
            << r;
    }
    // Chat, data and mail share one queue, so the three held sends make a depth of 3.
    EXPECT_NE(queue_with("\"depth\":3").find("\"depth\":3"), std::string::npos);
    EXPECT_EQ(cmd("\"command\":\"set_tx_inhibit\",\"inhibit\":false"),
              "{\"type\":\"tx_inhibit_updated\",\"tx_inhibited\":false,\"hard\":false}");
    // In this round just the answers are checked. With the inhibit lifted the station is free to
    // start sending, so the depth of the queue is no longer a fixed number.
    for (const Case &k : cases) {
        const std::string r = cmd(k.body);
        EXPECT_EQ(message(r), std::string(k.what) + " queued for transmission") << k.body << " -> " << r;
    }
}

TEST_F(CmdRadio, BadRequestsAreRefused) {
    // error is a piece of the expected text, not the whole answer; the loop checks separately that
    // the answer has the type "error".
    struct Case {
        const char *body;
        const char *error;
    };
    // Several values lie just past a limit: latitude 91, longitude 181, and a grid square of three
    // characters where four are needed. The applet data is valid base64 for "hello", so that case
    // gets past the base64 decoding and fails on the content.
    const Case cases[] = {
        {"\"command\":\"send\",\"dst\":\"N0BBB\"", "send: missing 'message' (or 'data') field"},
        {"\"command\":\"send\",\"message\":\"x\",\"dst\":\"CQCQCQ!\"", "is not a callsign"},
        {"\"command\":\"send\",\"message\":\"x\",\"encrypt\":\"aes\"", "encryption_unavailable"},
        {"\"command\":\"send_data\",\"dst\":\"N0BBB\",\"data\":\"@@@\"", "Invalid base64 in data field"},
        {"\"command\":\"send_data\",\"dst\":\"N0BBB\"", "'data'"},
        {"\"command\":\"drop_send\",\"id\":0", "drop_send: missing/invalid 'id'"},
        {"\"command\":\"edit_send\",\"id\":5", "edit_send: missing 'message' or 'data'"},
        {"\"command\":\"send_geopoll\"", "address_type"},
        {"\"command\":\"send_geopoll\",\"address_type\":\"latlon\",\"lat\":91,\"lon\":0",
         "send_geopoll: latlon requires valid 'lat'/'lon'"},
        {"\"command\":\"send_geopoll\",\"address_type\":\"grid\",\"grid\":\"FN3\"",
         "send_geopoll: grid type requires a 'grid' square (>=4 chars)"},
        {"\"command\":\"send_geopoll\",\"address_type\":\"broadcast\"", "latlon|grid"},
        {"\"command\":\"send_geo_broadcast\",\"data\":\"\",\"address_type\":\"grid\"",
         "send_geo_broadcast: missing 'data'"},
        {"\"command\":\"send_geo_broadcast\",\"data\":\"x\",\"address_type\":\"latlon\",\"lat\":10",
         "send_geo_broadcast: latlon requires valid 'lat'/'lon'"},
        {"\"command\":\"send_position_report\",\"lat\":10,\"lon\":181",
         "send_position_report: valid 'lat'/'lon' required"},
        {"\"command\":\"send_applet\",\"dst\":\"N0BBB\",\"data\":\"aGVsbG8=\"",
         "send_applet: data is not an applet message (id, flags, fields)"},
    };
    for (const Case &k : cases) {
        const std::string r = cmd(k.body);
        EXPECT_NE(r.find("\"type\":\"error\""), std::string::npos) << k.body << " -> " << r;
        EXPECT_NE(r.find(k.error), std::string::npos) << k.body << " -> " << r;
    }
    // Every send command of this file is built: help marks none as missing.
    for (const char *name : {"send_geopoll", "send_geo_broadcast", "send_position_report", "send_announce",
                             "beacon_now", "send_applet"}) {
        // A command that help marks with "available" or "Not in this build" would have answered
        // with an error for that reason, so the refusals above would prove nothing about its input
        // checks.
        const std::string help = cmd(std::string("\"command\":\"help\",\"command_name\":\"") + name + "\"");
        EXPECT_EQ(help.find("\"available\""), std::string::npos) << help;
        EXPECT_EQ(help.find("Not in this build"), std::string::npos) << help;
    }
    const std::string send = cmd("\"command\":\"help\",\"command_name\":\"send\"");
    EXPECT_EQ(send.find("\"available\""), std::string::npos) << send;
    EXPECT_EQ(send.find("Not in this build"), std::string::npos) << send;
    // Help for one command lists its parameters with their types, as get_commands does.
    EXPECT_NE(send.find("\"params\":[{\"name\":\""), std::string::npos) << send;
    EXPECT_NE(send.find("{\"name\":\"dst\",\"type\":\"string\""), std::string::npos) << send;
    const std::string all = cmd("\"command\":\"get_commands\"");
    const size_t at = all.find("{\"name\":\"dst\",\"type\":\"string\"");
    ASSERT_NE(at, std::string::npos) << all;
    // Cuts the parameter list out of the help answer, from "params":[ to the first closing
    // bracket, and looks for the same text in the list of commands. The two answers must therefore
    // describe the parameters of send character for character alike.
    const size_t p0 = send.find("\"params\":[");
    ASSERT_NE(p0, std::string::npos);
    EXPECT_NE(all.find(send.substr(p0, send.find(']', p0) - p0 + 1)), std::string::npos) << send;
    // Checked before the cancel below: none of the refused sends reached the queue.
    EXPECT_NE(cmd("\"command\":\"get_send_queue\"").find("\"depth\":0"), std::string::npos);
    // Without an id the stop goes to whatever of ours is on the air (here: nothing); the answer has no id.
    EXPECT_EQ(cmd("\"command\":\"cancel_transmission\",\"graceful\":false"),
              "{\"type\":\"transmission_aborting_hard\",\"where\":\"in_flight\",\"note\":\"Stopping the message "
              "wherever it is (on the air, waiting for a relay, set aside); it moves to Drafts\"}");
}

// The message log lists the station's own queued line with its outbox state; bad paging and ids
// are refused with the texts clients show.
TEST_F(CmdRadio, MessageLogListsOwnLinesAndRefusesBadArguments) {
    ASSERT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""), kHeldLine);
    const std::string all = cmd("\"command\":\"get_messages\",\"include_body\":true");
    // The line is in the message log as soon as the send is answered, although it has not been on
    // the air; its state says so.
    EXPECT_NE(all.find("\"type\":\"messages\",\"count\":1"), std::string::npos) << all;
    EXPECT_NE(all.find("\"kind_name\":\"TEXT\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"mine\":true,\"outbox_id\":"), std::string::npos) << all;
    EXPECT_NE(all.find("\"state\":\"pending\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"mark\":\"queued\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"text\":\"hello\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"body_b64\":\"aGVsbG8=\""), std::string::npos) << all;
    // The line is ours, so asking for the lines of others finds nothing.
    EXPECT_NE(cmd("\"command\":\"get_messages\",\"mine\":false").find("\"count\":0"), std::string::npos);
    // The opening quote keeps this search from stopping at "outbox_id":, so the number is the row
    // in the message log and not the item in the outbox.
    const size_t at = all.find("\"id\":");
    ASSERT_NE(at, std::string::npos);
    const std::string row = std::to_string(std::stoll(all.substr(at + 5)));
    // after_id excludes the row it names: asking for what comes after the newest row gives an
    // empty page.
    EXPECT_NE(cmd("\"command\":\"get_messages\",\"after_id\":" + row).find("\"count\":0"), std::string::npos);
    const std::string one = cmd("\"command\":\"get_message\",\"id\":" + row);
    EXPECT_NE(one.find("\"type\":\"message\",\"message\":{\"id\":" + row), std::string::npos) << one;

    // The content id in the last case has 31 characters, one short of the 32 it must have. Message
    // 99999 is a well-formed id without a row, and gets a different answer from the invalid id 0.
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
    // A content id of full length that belongs to no message is not an error: the answer is a
    // thread with count 0 that repeats the id as it was given.
    const std::string thread =
        cmd("\"command\":\"get_message_thread\",\"content_id\":\"5D41402ABC4B2A76B9719D911017C592\"");
    EXPECT_NE(thread.find("\"type\":\"message_thread\",\"content_id\":\"5D41402ABC4B2A76B9719D911017C592\",\"count\":0"),
              std::string::npos)
        << thread;
}

// The station's own chat line on the "messages" stream: the new line with its body and state,
// then each change of its outbox row (here: cancelled back to Drafts).
TEST_F(CmdRadio, OwnLinesArePublishedAsTheyAreRecordedAndMoveOn) {
    // Subscribed before the send, because the first event wanted is the one for the new line
    // itself.
    op.subscribe("messages");
    ASSERT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""), kHeldLine);
    ASSERT_TRUE(op.wait_event({"\"stream\":\"messages\"", "\"sender\":\"N0AAA\",\"dst\":\"N0BBB\",\"snr_db\":0,\"kind\":1,"
                               "\"is_emergency\":false,\"bytes\":5,\"body_b64\":\"aGVsbG8=\"",
                               "\"mine\":true", "\"state\":\"pending\",\"tries\":0,\"mark\":\"queued\""},
                              2000))
        << op.all_seen() << z.output();
    std::string line;
    // Picks the event of our own line out of those seen so far; if several match, the last one is
    // kept. Its two ids are needed to follow the line from here on.
    for (const std::string &e : op.seen)
        if (e.find("\"mine\":true") != std::string::npos) line = e;
    // The same line has two ids: its row in the message log and its item in the outbox. Cancelling
    // takes the outbox id, while the change of state is published under the row's id and carries
    // the outbox id beside it.
    const int64_t row = number_after(line, "id"), outbox = number_after(line, "outbox_id");
    ASSERT_GT(row, 0) << line;
    ASSERT_GT(outbox, 0) << line;

    // The line has to be in the queue before it is cancelled; the answer itself is not used.
    queue_with("\"depth\":1");
    ASSERT_TRUE(has_text(cmd("\"command\":\"cancel_transmission\",\"id\":" + std::to_string(outbox)), "send_canceled"));
    // The change is published as a small event with the ids and the new state, so a client finds
    // the line it already shows by its row id.
    EXPECT_TRUE(op.wait_event({"\"stream\":\"messages\",\"change\":\"state\",\"id\":" + std::to_string(row) +
                                   ",\"outbox_id\":" + std::to_string(outbox) + ",\"state\":\"draft\""},
                              2000))
        << op.all_seen();
    // The message log shows the same state.
    EXPECT_TRUE(has_text(cmd("\"command\":\"get_messages\",\"mine\":true"), "\"state\":\"draft\""));
}

// stop_chat_line works on the line a client shows: only ours, to the addressee it names, and only
// while it is still on its way; a queued line moves to Drafts as cancel_transmission moves it.
TEST_F(CmdRadio, StopChatLineStopsOnlyOurWaitingLineToThatAddressee) {
    ASSERT_TRUE(has_text(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello\""), "\"type\":\"send\""));
    const std::string log = cmd("\"command\":\"get_messages\",\"mine\":true");
    // stop_chat_line takes the id from the message log, whereas its answer names the outbox item,
    // so both are read here.
    const std::string line = std::to_string(number_after(log, "id")), outbox = std::to_string(number_after(log, "outbox_id"));
    queue_with("\"depth\":1");
    const struct {
        std::string body;
        const char *error;
    } refused[] = {
        {"\"command\":\"stop_chat_line\",\"id\":" + line + ",\"to\":\"N0CCC\"",
         "Not stopped: that line is to another station."},
        {"\"command\":\"stop_chat_line\",\"id\":99999,\"to\":\"N0BBB\"", "Not stopped: no such line of ours."},
        {"\"command\":\"stop_chat_line\",\"id\":" + line, "to"},  // the addressee is required
    };
    // The refused requests come first and must leave the line alone: the successful stop after
    // them still finds it queued.
    for (const auto &r : refused) {
        const std::string got = cmd(r.body);
        EXPECT_TRUE(has_text(got, "\"type\":\"error\"")) << r.body << " -> " << got;
        EXPECT_TRUE(has_text(got, r.error)) << r.body << " -> " << got;
    }
    // The answer is the same as that of cancel_transmission for a queued item, with the outbox id
    // in place of the row id that was sent.
    EXPECT_EQ(cmd("\"command\":\"stop_chat_line\",\"id\":" + line + ",\"to\":\"N0BBB\""),
              "{\"type\":\"send_canceled\",\"id\":" + outbox +
                  ",\"where\":\"queued\",\"note\":\"Removed from the send queue and moved to Drafts\"}");
    EXPECT_TRUE(has_text(cmd("\"command\":\"get_send_queue\""), "\"depth\":0"));
    // The line is still ours and still to N0BBB, so both of those checks pass; the request now
    // fails because the line has become a draft.
    EXPECT_EQ(cmd("\"command\":\"stop_chat_line\",\"id\":" + line + ",\"to\":\"N0BBB\""),
              "{\"type\":\"error\",\"error\":\"Not stopped: it is no longer being sent.\"}");
    EXPECT_TRUE(has_text(z.output(), "cmd_stop_chat_line_refused")) << z.output();
}

// A line longer than one transmission can carry is refused with the limit; one of exactly the
// limit is taken. The queue takes 16 and refuses the seventeenth when it is sent (no row is left
// for it). A line's text is stored once: its message row borrows the outbox item's until the
// item's text changes or the item goes.
TEST_F(CmdRadio, SendsAreBoundedAndTheirTextIsStoredOnce) {
    // Far over the limit, to get the refusal that names it. The limit is then read out of that
    // text and used for the exact cases, so the test does not repeat the number.
    const std::string too_long = cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + std::string(100000, 'x') + "\"");
    const std::string head = "send: the message is 100000 bytes; the most one message can carry on the air is ";
    ASSERT_NE(too_long.find(head), std::string::npos) << too_long;
    const size_t most = std::stoul(too_long.substr(too_long.find(head) + head.size()));
    // A range and not an exact value: the limit may shift a little with the format without
    // breaking this test.
    EXPECT_GT(most, 60000u);
    EXPECT_LT(most, 65000u);
    // One byte over the limit is refused, here for a line to all stations; the next send shows
    // that exactly the limit is taken.
    EXPECT_NE(cmd("\"command\":\"send\",\"message\":\"" + std::string(most + 1, 'y') + "\"").find("the most one message"),
              std::string::npos);
    EXPECT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + std::string(most, 'z') + "\""),
              kHeldLine);
    for (int i = 1; i < 16; i++)
        ASSERT_EQ(
            cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"line " + std::to_string(i) + "\""),
            kHeldLine)
            << i;
    EXPECT_EQ(cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"one too many\""),
              "{\"type\":\"error\",\"error\":\"The send queue is full: 16 messages are waiting. Send it again once one "
              "has gone out.\",\"code\":\"send_queue_full\"}");
    // Counts the stored items, where 17 would mean that the refused send had left a row behind.
    EXPECT_NE(cmd("\"command\":\"get_outbox\"").find("\"count\":16"), std::string::npos);
    EXPECT_NE(queue_with("\"depth\":16").find("\"depth\":16"), std::string::npos);

    // Stored once: no own line keeps a copy while its item holds the same text.
    const std::string db = tmp.path + "/zevra.db";
    // A body of NULL marks a message row that borrows its text from the outbox item; with 16
    // untouched items no row of ours has a copy.
    EXPECT_EQ(station_db_query(db, "SELECT COUNT(*) FROM messages WHERE mine=1 AND body IS NOT NULL"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(station_db_query(db, "SELECT SUM(length(body)) FROM outbox"),
              std::vector<std::string>{std::to_string(most + 6 * 9 + 7 * 6)});
    // A borrowed text is still delivered with the log, so a client does not notice where it is
    // stored.
    std::string log = cmd("\"command\":\"get_messages\",\"include_body\":true");
    EXPECT_NE(log.find("\"text\":\"line 15\""), std::string::npos) << log.substr(0, 400);
    // Edited or deleted, the item's old text stays with the line.
    const std::string q = cmd("\"command\":\"get_send_queue\"");
    const std::string last = std::to_string(std::stoll(q.substr(q.rfind("{\"id\":") + 6)));
    EXPECT_EQ(cmd("\"command\":\"edit_send\",\"id\":" + last + ",\"message\":\"changed\""),
              "{\"type\":\"send_edited\",\"id\":" + last + ",\"bytes\":7}");
    const std::string first = std::to_string(std::stoll(q.substr(q.find("{\"id\":") + 6)));
    EXPECT_EQ(cmd("\"command\":\"delete_outbox\",\"id\":" + first), "{\"type\":\"outbox_deleted\",\"id\":" + first + "}");
    log = cmd("\"command\":\"get_messages\",\"include_body\":true");
    EXPECT_NE(log.find("\"text\":\"line 15\""), std::string::npos) << log.substr(0, 400);
    EXPECT_EQ(log.find("\"text\":\"changed\""), std::string::npos);
    // Two rows now hold their own text, one for the edited item and one for the deleted item; the
    // other 14 still borrow.
    EXPECT_EQ(station_db_query(db, "SELECT COUNT(*) FROM messages WHERE mine=1 AND body IS NOT NULL"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(z.stop(), 0);
}

// Loose input is refused with the parameter's error, and callsigns are stored in one form.
TEST_F(CmdRadio, LooseInputIsRefusedAndCallsignsAreStoredInOneForm) {
    // Two numbers test the range checks: 9223372036854775807 is the largest 64-bit integer, and
    // 1099511627776 is 2 to the 40th, whose low 32 bits are zero, so cutting it to 32 bits would
    // turn it into the allowed rate 0. The refusals of '../X' and of n0aaa as N0AAA show that a
    // callsign is put into upper case before it is judged.
    const struct {
        std::string body;
        const char *error;
    } cases[] = {
        {"\"command\":\"cancel_transmission\",\"id\":-1", "cancel_transmission: 'id' must be the whole number"},
        {"\"command\":\"cancel_transmission\",\"id\":0", "cancel_transmission: 'id' must be the whole number"},
        {"\"command\":\"cancel_transmission\",\"id\":9223372036854775807", "cancel_transmission: 'id' must be"},
        {"\"command\":\"cancel_transmission\",\"id\":\"1\"", "param 'id' expected int, got string"},
        {"\"command\":\"cancel_transmission\",\"id\":4242", "That message was not found."},
        {"\"command\":\"drop_send\",\"id\":\"1\"", "param 'id' expected int, got string"},
        {"\"command\":\"drop_send\",\"id\":1.5", "param 'id' expected int, got number with a fraction"},
        {"\"command\":\"edit_send\",\"id\":2.5,\"message\":\"x\"", "param 'id' expected int, got number with a fraction"},
        {"\"command\":\"get_outbox_item\",\"id\":\"3\"", "param 'id' expected int, got string"},
        {"\"command\":\"save_draft\",\"message\":\"x\",\"cap_rate\":-5", "save_draft: 'cap_rate' must be a whole number from 0 to 2"},
        {"\"command\":\"save_draft\",\"message\":\"x\",\"cap_rate\":1099511627776", "save_draft: 'cap_rate' must be"},
        {"\"command\":\"save_draft\",\"message\":\"x\",\"cap_rate\":1.5", "param 'cap_rate' expected int, got number with a fraction"},
        {"\"command\":\"save_draft\",\"message\":\"x\",\"dst\":\"../x\"", "save_draft: '../X' cannot be addressed."},
        {"\"command\":\"send\",\"message\":\"x\",\"dst\":\"N0AAA\"", "send: 'N0AAA' is this station's own callsign."},
        {"\"command\":\"send\",\"message\":\"x\",\"dst\":\"n0aaa\"", "send: 'N0AAA' is this station's own callsign."},
        {"\"command\":\"send_data\",\"dst\":\"\",\"data\":\"aGk=\"", "send_data: '' is not a callsign."},
        {"\"command\":\"send_data\",\"dst\":\"n0aaa\",\"data\":\"aGk=\"", "send_data: 'N0AAA' is this station's own"},
    };
    for (const auto &c : cases) {
        const std::string r = cmd(c.body);
        EXPECT_NE(r.find("\"type\":\"error\""), std::string::npos) << c.body << " -> " << r;
        EXPECT_NE(r.find(c.error), std::string::npos) << c.body << " -> " << r;
    }
    // Drafts live in the outbox as well, so a count of 0 covers the refused save_draft requests
    // together with the refused sends.
    EXPECT_NE(cmd("\"command\":\"get_outbox\"").find("\"count\":0"), std::string::npos);
    // Lower case is stored as the air carries it.
    ASSERT_EQ(cmd("\"command\":\"send\",\"dst\":\"n0bbb\",\"message\":\"hi\""), kHeldLine);
    // 2 is the highest rate the refusal text above allows, so this also checks the upper end of
    // the range.
    ASSERT_NE(cmd("\"command\":\"save_draft\",\"dst\":\"k1abc\",\"message\":\"later\",\"cap_rate\":2").find("draft_saved"),
              std::string::npos);
    const std::string db = tmp.path + "/zevra.db";
    // Both the held line and the draft are outbox rows, and ordering by id gives them in the order
    // they were made.
    EXPECT_EQ(station_db_query(db, "SELECT dst FROM outbox ORDER BY id"), (std::vector<std::string>{"N0BBB", "K1ABC"}));
    // One receiver and not two: saving a draft adds no line to the message log.
    EXPECT_EQ(station_db_query(db, "SELECT receiver FROM messages WHERE mine=1"), std::vector<std::string>{"N0BBB"});
}
