// The overlay commands in a real zevrad over UDP: a batch of map objects read from the request with
// the JSON reader, encoded as the air carries it (checked by decoding the queued payload), stored
// for list_overlay; mail attachments imported into the picture once, judged by when the mail
// arrived; and the refusals with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/platform.h"
#include "daemon/core/cmd_body.h"
#include "common/payloads/payload_overlay.h"
#include "tests/daemon/core/command_station.h"
#include "tests/daemon/core/mail_seed.h"

namespace {

using CmdOverlay = CommandStation;

// The decoded payload of the first send waiting in the queue.
std::vector<overlay_object> queued_batch(CommandStation *t, StationOperator &op) {
    // The last answer is kept outside the loop so that the failure message below can show what the
    // queue held when the wait ran out.
    std::string q;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(30000));
    while (std::chrono::steady_clock::now() < end) {
        q = op.cmd("\"command\":\"get_send_queue\"");
        if (q.find("\"body_b64\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)t;
    // The offset 12 is the length of "body_b64":" with its quotes and colon, so the text cut out
    // runs from the first base64 character to the closing quote. Base64 has no quotes of its own,
    // which makes the next quote the end of the value.
    const size_t at = q.find("\"body_b64\":\"");
    std::vector<overlay_object> out(OVERLAY_MAX_OBJECTS);
    std::vector<uint8_t> bytes;
    if (at == std::string::npos ||
        !cmd_body_from_base64(q.substr(at + 12, q.find('"', at + 12) - at - 12), &bytes)) {
        ADD_FAILURE() << "no queued overlay: " << q;
        return {};
    }
    // The decoder writes into the caller's array, so the vector has its full size before the call
    // and is cut to the decoded count afterwards. A result of zero or below gives an empty vector,
    // which the caller's size check then reports.
    const int n = overlay_decode(bytes.data(), bytes.size(), out.data(), OVERLAY_MAX_OBJECTS);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// Builds a JSON array of n vertex pairs whose values tell their index: pairs(3) gives
// [[0.5,0],[1.5,-1],[2.5,-2]]. A test can therefore see from a decoded vertex which input pair it
// came from.
std::string pairs(int n) {
    std::string s = "[";
    for (int i = 0; i < n; i++) s += (i ? ",[" : "[") + std::to_string(i) + ".5," + std::to_string(-i) + "]";
    return s + "]";
}

}  // namespace

// One request carries the edge cases together: odd field values in objects 1 to 3, too many
// vertices in object 4, and more objects than a batch holds. The same batch is then checked at
// three places: the answer, the queued payload and the stored list.
TEST_F(CmdOverlay, ABatchIsReadEncodedQueuedAndStored) {
    start();
    // The braces in the label must not end the object early for the reader, and the escaped symbol
    // is a character outside ASCII, which comes back as '*' below. Object 2 has vertices although
    // it is a deletion, and object 3 has a line break between two pairs.
    std::string objects =
        "{\"obj_id\":1,\"shape\":7,\"lat\":50.25,\"lon\":8.5,\"label\":\"camp } {\",\"symbol\":\"\\u00e9\","
        "\"color\":12,\"rings\":6,\"pts\":[[1,2]]},"
        "{\"obj_id\":2,\"shape\":1,\"tombstone\":1,\"pts\":[[1,2],[3,4]]},"
        "{\"obj_id\":3,\"shape\":2,\"group\":\"" +
        std::string(30, 'G') +
        "\",\"symbol\":\"H\","
        "\"pts\":[[1,2],[3,4]\n,[5,6]]}";
    objects += ",{\"obj_id\":4,\"shape\":1,\"lat\":1,\"lon\":2,\"pts\":" + pairs(30) + "}";
    // Ids 5 to 70 bring the request to 70 objects, six over the batch limit of 64. The surplus at
    // the end is dropped and the request is still accepted.
    for (int i = 5; i <= 70; i++) objects += ",{\"obj_id\":" + std::to_string(i) + ",\"lat\":1,\"lon\":2}";
    const std::string r = cmd("\"command\":\"send_overlay\",\"objects\":[" + objects + "]");
    EXPECT_TRUE(has(r, "{\"type\":\"overlay_sent\",\"count\":64,\"bytes\":")) << r;
    // No dst was given, so the batch goes to the address for all stations.
    EXPECT_TRUE(has(r, ",\"dst\":\"0CQCQCQ\",\"tx_id\":")) << r;
    EXPECT_GT(json_get_int64(r.c_str(), "tx_id", 0), 0) << r;

    const std::vector<overlay_object> sent = queued_batch(this, op);
    // An assertion that ends the test, because the checks below index up to sent[63].
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(sent[0].shape, OVERLAY_POINT);  // shape 7 travels as a point
    EXPECT_EQ(sent[0].color, 4);              // the low three bits of 12
    // 6 is 110 in binary, and its low two bits give 2.
    EXPECT_EQ(sent[0].rings, 2);
    EXPECT_EQ(sent[0].symbol, '*');
    EXPECT_STREQ(sent[0].label, "camp } {");
    EXPECT_EQ(sent[0].npts, 0);  // a point has no vertices
    EXPECT_EQ(sent[1].tombstone, 1);
    EXPECT_EQ(sent[1].npts, 0);  // a deletion carries no vertices
    // The group of 30 letters is cut to 23 and still ends in a terminator, as the conversion to
    // std::string relies on one.
    EXPECT_EQ(std::string(sent[2].group), std::string(23, 'G'));
    EXPECT_EQ(sent[2].npts, 3);   // blanks between pairs are only blanks
    EXPECT_EQ(sent[3].npts, 23);  // of 30 pairs
    // The first 23 pairs are kept, so the last one has index 22 and latitude 22.5. The comparison
    // has a tolerance because a coordinate need not come back from the encoding bit for bit.
    EXPECT_NEAR(sent[3].pts[22].lat, 22.5, 1e-4);
    EXPECT_EQ(sent[63].obj_id, 64u);

    // Stored as ours: the live objects, not the deletion.
    const std::string list = cmd("\"command\":\"list_overlay\"");
    // 63 is the 64 objects sent less the deletion of object 2.
    EXPECT_TRUE(
        has(list,
            "{\"type\":\"overlay\",\"callsign\":\"N0AAA\",\"count\":63,\"objects\":[{\"origin\":\"N0AAA\","))
        << list.substr(0, 300);
    // The comma after the 2 matters: without it the search would also hit objects 20 to 29, which
    // are in the list.
    EXPECT_FALSE(has(list, "\"obj_id\":2,")) << list;
    EXPECT_TRUE(has(list, "\"label\":\"camp } {\"")) << list;
}

TEST_F(CmdOverlay, RefusalsComeBeforeAnythingIsSent) {
    start();
    // The third case mixes a number with a valid object: one element of the wrong kind refuses the
    // whole array, and the valid object is not sent on its own. An object in place of the array
    // fails earlier, with a code for the wrong type.
    run_cases(
        op,
        {
            {"\"command\":\"send_overlay\",\"dst\":\"CQ\",\"objects\":[{\"obj_id\":1}]",
             {"{\"type\":\"error\",\"error\":\"send_overlay: 'CQ' is not a callsign. To send to every "
              "station use 0CQCQCQ (with the leading zero) or leave dst out.\"}"}},
            {"\"command\":\"send_overlay\",\"objects\":[]",
             {"send_overlay: 'objects' must be a non-empty array of overlay records (max 64 per batch)"}},
            {"\"command\":\"send_overlay\",\"objects\":[1,{\"obj_id\":1}]", {"must be a non-empty array"}},
            {"\"command\":\"send_overlay\",\"objects\":{}", {"\"code\":\"wrong_type\""}},
            {"\"command\":\"send_overlay\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"import_mail_overlay\",\"mail_id\":0,\"idx\":0",
             {"import_mail_overlay: 'mail_id' (positive int) and 'idx' (non-negative int) are required"}},
            {"\"command\":\"import_mail_overlay\",\"mail_id\":3,\"idx\":-1",
             {"import_mail_overlay: 'mail_id' (positive int) and 'idx' (non-negative int) are required"}},
            {"\"command\":\"import_mail_overlay\",\"mail_id\":99,\"idx\":0",
             {"\"error\":\"import_mail_overlay: no such mail\""}},
        });
    // After the refusals the queue is still empty, so none of them left a send behind.
    EXPECT_TRUE(has(cmd("\"command\":\"get_send_queue\""), "\"depth\":0"));
    EXPECT_TRUE(has(without_session("\"command\":\"list_overlay\""), "\"code\":\"unauthorized\""));
}

TEST_F(CmdOverlay, WithoutACallsignNothingIsParsedOrSent) {
    start(nullptr, {"--callsign", "N0CALL"});
    EXPECT_EQ(
        cmd("\"command\":\"send_overlay\",\"objects\":[{\"obj_id\":1}]"),
        "{\"type\":\"error\",\"error\":\"Cannot transmit: station callsign 'N0CALL' is not a valid amateur "
        "callsign. Set one (Settings, or the set_callsign command) before sharing overlay objects.\"}");
    // Listing still works without a usable callsign; it reports an empty callsign, not the N0CALL
    // given at start.
    EXPECT_EQ(cmd("\"command\":\"list_overlay\""),
              "{\"type\":\"overlay\",\"callsign\":\"\",\"count\":0,\"objects\":[]}");
}

TEST_F(CmdOverlay, AMailsBatchIsImportedOnceAndNeverUndoesANewerDeletion) {
    // Read once, so that the three arrival times keep fixed distances of 60, 30 and 10 seconds
    // from the same moment.
    const int64_t now = platform_wall_ms();
    start([now](station_manager *sm) {
        // Mail 1 (older) places objects 1 and 2; mail 2 (newer) deletes object 1; mail 3 carries text.
        seed_mail(sm, "N0BBB", "N0AAA", "map", "see map",
                  {{"notes.txt", 1, {'h', 'i'}}, {"map.zvov", 10, seed_overlay({1, 2})}}, now - 60000);
        seed_mail(sm, "N0BBB", "N0AAA", "gone", "", {{"del.zvov", 10, seed_overlay({1}, true)}}, now - 30000);
        seed_mail(sm, "N0CCC", "N0AAA", "bad", "", {{"bad.zvov", 10, {1, 2, 3}}}, now - 10000);
    });
    // Subscribed before the first import, so that the events of both imports are seen and can be
    // counted at the end.
    op.subscribe("overlay");
    // The newer mail is imported first, on purpose out of order: its deletion of object 1 has to
    // be in place before the older mail tries to put that object on the map.
    EXPECT_EQ(cmd("\"command\":\"import_mail_overlay\",\"mail_id\":2,\"idx\":0"),
              "{\"type\":\"overlay_imported\",\"mail_id\":2,\"idx\":0,\"origin\":\"N0BBB\",\"count\":1,"
              "\"tombstones\":1,"
              "\"older\":0}");
    // Object 1 arrived 30 seconds before its deletion and counts as older; object 2 has no rival
    // and is stored. The count of 2 is the size of the batch, not the number of records taken.
    EXPECT_EQ(cmd("\"command\":\"import_mail_overlay\",\"mail_id\":1,\"idx\":1"),
              "{\"type\":\"overlay_imported\",\"mail_id\":1,\"idx\":1,\"origin\":\"N0BBB\",\"count\":2,"
              "\"tombstones\":0,"
              "\"older\":1}");
    ASSERT_TRUE(op.wait_event({"\"type\":\"overlay_object\",\"origin\":\"N0BBB\",\"obj_id\":2,"}, test_wait_ms(30000)))
        << op.all_seen();
    ASSERT_TRUE(op.wait_event(
        {"\"type\":\"overlay_object\",\"origin\":\"N0BBB\",\"obj_id\":1,", "\"tombstone\":1"}, test_wait_ms(30000)))
        << op.all_seen();
    // The same batch again: every record is older than what the station keeps, nothing is published.
    EXPECT_EQ(cmd("\"command\":\"import_mail_overlay\",\"mail_id\":1,\"idx\":1"),
              "{\"type\":\"overlay_imported\",\"mail_id\":1,\"idx\":1,\"origin\":\"N0BBB\",\"count\":2,"
              "\"tombstones\":0,"
              "\"older\":2}");
    // Gives a wrongly published event 300 ms to show up before the count. The two expected events
    // are the deletion of object 1 and the placing of object 2. In the repeated import object 2
    // has the same arrival time as the stored record, so a tie counts as older too.
    op.pump(300);
    EXPECT_EQ(op.count({"overlay_object"}), 2u) << op.all_seen();
    const std::string list = cmd("\"command\":\"list_overlay\"");
    // The deletion is kept to hold off older records but is not listed, which leaves object 2
    // alone.
    EXPECT_TRUE(has(list, "\"count\":1,\"objects\":[{\"origin\":\"N0BBB\",\"obj_id\":2,")) << list;
    // Three different stages refuse here: the attachment's type, its index, and the decoding of
    // three bytes that are no batch.
    run_cases(op, {
                      {"\"command\":\"import_mail_overlay\",\"mail_id\":1,\"idx\":0",
                       {"\"error\":\"import_mail_overlay: attachment 0 is text/plain, not zevra/overlay\""}},
                      {"\"command\":\"import_mail_overlay\",\"mail_id\":1,\"idx\":5",
                       {"\"error\":\"import_mail_overlay: no such attachment\""}},
                      {"\"command\":\"import_mail_overlay\",\"mail_id\":3,\"idx\":0",
                       {"\"error\":\"import_mail_overlay: attachment is not a valid overlay batch\""}},
                  });
}

TEST_F(CmdOverlay, EveryCommandKeepsItsRole) {
    start();
    // No mail is seeded in this test, so the import names a mail that does not exist; what is
    // checked is who may give the command, not its result.
    check_roles({
        {"\"command\":\"send_overlay\",\"objects\":[{\"obj_id\":1}]", 1},
        {"\"command\":\"import_mail_overlay\",\"mail_id\":1,\"idx\":0", 1},
        {"\"command\":\"list_overlay\"", 1},
    });
}
