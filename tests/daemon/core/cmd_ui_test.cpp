// The client content commands in a real zevrad over UDP: texts stored and given back whole per
// owner (the station callsign, "default" without one), the beacons, friends, QSO log and map
// markers mirrored into rows on every save (read with the JSON reader, so braces inside texts are
// only text), lists filled from a stored text the first time, paging of the QSO log, the row
// commands and the list-changed events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/command_station.h"

namespace {

using CmdUi = CommandStation;

// Clients send their documents as Base64 inside a JSON string, and this builds that form. The
// buffer gets the size base64_encoded_size asks for and is then cut to the length really written,
// so no spare zero bytes end up in the command.
std::string b64(const std::string &text) {
    std::string out(base64_encoded_size(text.size()), '\0');
    out.resize(size_t(base64_encode(text.data(), text.size(), out.data(), out.size())));
    return out;
}

// A QSO log document of n contacts, newest last.
std::string qso_doc(int n) {
    // The values follow from i, so a test can name a contact without looking it up: contact 3 is
    // N3Q with qso_ms 1700000000003, comment c3 and updated_ms 1003. The callsign uses i % 10 and
    // repeats after ten contacts. The paging and cursor checks rely on qso_ms and updated_ms
    // rising with the id.
    std::string doc = "{\"v\":1,\"next_id\":" + std::to_string(n + 1) + ",\"qsos\":[";
    for (int i = 1; i <= n; i++) {
        if (i > 1) doc += ",";
        doc += "{\"id\":" + std::to_string(i) + ",\"qso_ms\":" + std::to_string(1700000000000LL + i) +
               ",\"callsign\":\"N" + std::to_string(i % 10) +
               "Q\",\"grid\":\"FN31\",\"freq_mhz\":7.074,"
               "\"mode\":\"ZEVRA\",\"rst_s\":\"59\",\"rst_r\":\"57\",\"comment\":\"c" +
               std::to_string(i) + "\",\"created_ms\":5,\"updated_ms\":" + std::to_string(1000 + i) + "}";
    }
    return doc + "]}";
}

}  // namespace

// Starts the daemon as N0CALL, which counts as having no callsign. The answers and the event then
// show an empty callsign, while the setting key and the rows use "default" as the owner.
TEST_F(CmdUi, WithoutACallsignContentBelongsToDefault) {
    start(nullptr, {"--callsign", "N0CALL"});
    op.subscribe("beacons");
    const std::string text = b64("{\"beacons\":[{\"label\":\"Net\",\"dst\":\"N0BBB\",\"body\":\"QRV?\"}]}");
    // The byte count is the length of the Base64 text as sent, not of the document inside it.
    EXPECT_EQ(cmd("\"command\":\"set_beacons\",\"beacons\":\"" + text + "\""),
              "{\"type\":\"beacons_set\",\"callsign\":\"\",\"bytes\":" + std::to_string(text.size()) + "}");
    ASSERT_TRUE(op.wait_event({"{\"type\":\"event\",\"stream\":\"beacons\",\"callsign\":\"\"}"}, test_wait_ms(30000)))
        << op.all_seen();
    // The setting holds the very text the client sent. It is not decoded and written anew, which
    // is why a later get can return it unchanged.
    EXPECT_EQ(station_db_query(db, "SELECT value FROM settings WHERE key = 'beacons_default'"),
              std::vector<std::string>{text});
    // The same save also wrote the beacon as a row, with seq counted from 0.
    EXPECT_EQ(
        station_db_query(db,
                         "SELECT owner_cs || '|' || seq || '|' || label || '|' || dst || '|' || body FROM "
                         "beacons"),
        std::vector<std::string>{"default|0|Net|N0BBB|QRV?"});
    EXPECT_EQ(cmd("\"command\":\"get_beacons\""),
              "{\"type\":\"beacons\",\"callsign\":\"\",\"beacons\":\"" + text + "\"}");
}

// Checks both halves of a save: the text returned byte for byte, and the rows read out of it. The
// documents carry braces, brackets and escaped quotes inside their texts, which a search for the
// next closing brace would trip over.
TEST_F(CmdUi, TextsComeBackWholeAndBracesInTextsAreOnlyText) {
    start();
    // Longer than every fixed read buffer: given back whole.
    const std::string layout = station_letters(20000, 3);
    // The layout is plain letters and neither Base64 nor JSON. It is stored as it is, since the
    // station makes no rows from it.
    EXPECT_EQ(cmd("\"command\":\"set_ui_layout\",\"layout\":\"" + layout + "\""),
              "{\"type\":\"ui_layout_set\",\"callsign\":\"N0AAA\",\"bytes\":20000}");
    EXPECT_EQ(cmd("\"command\":\"get_ui_layout\""),
              "{\"type\":\"ui_layout\",\"callsign\":\"N0AAA\",\"layout\":\"" + layout + "\"}");
    const std::string forms = station_letters(700000, 4);
    EXPECT_EQ(cmd("\"command\":\"set_recent_forms\",\"forms\":\"" + forms + "\""),
              "{\"type\":\"recent_forms_set\",\"callsign\":\"N0AAA\",\"bytes\":700000}");
    // Compared with == inside EXPECT_TRUE, so that a failure does not print two texts of 700000
    // letters.
    EXPECT_TRUE(cmd("\"command\":\"get_recent_forms\"") ==
                "{\"type\":\"recent_forms\",\"callsign\":\"N0AAA\",\"forms\":\"" + forms + "\"}");

    // A brace in a friend's note does not end the list: every friend after it is kept, the one
    // without a callsign is left out and the seq numbers run on.
    const std::string friends =
        b64("{\"friends\":[{\"callsign\":\"N1F\",\"note\":\"meets at 18:00 } or {\",\"alert\":2},"
            "{\"note\":\"no callsign\"},{\"callsign\":\"N2F\",\"note\":\"[x]\"},"
            "{\"callsign\":\"N3F\"}]}");
    cmd("\"command\":\"set_friends\",\"friends\":\"" + friends + "\"");
    // The entry without a callsign uses up no number, so N2F gets seq 1. A missing alert becomes
    // 1. In SQL, joining with NULL gives NULL, so the full "2:N3F::1" also shows that a missing
    // note is stored as an empty text.
    EXPECT_EQ(
        station_db_query(db,
                         "SELECT seq || ':' || callsign || ':' || note || ':' || alert_level FROM friends "
                         "ORDER BY seq"),
        (std::vector<std::string>{"0:N1F:meets at 18:00 } or {:2", "1:N2F:[x]:1", "2:N3F::1"}));
    // The level is called "alert" in the client's document and "alert_level" in the rows and in
    // this answer.
    EXPECT_EQ(
        cmd("\"command\":\"list_friends\""),
        "{\"type\":\"friends_list\",\"callsign\":\"N0AAA\",\"count\":3,\"friends\":[{\"callsign\":\"N1F\","
        "\"note\":\"meets at 18:00 } or {\",\"alert_level\":2},{\"callsign\":\"N2F\",\"note\":\"[x]\","
        "\"alert_level\":1},{\"callsign\":\"N3F\",\"note\":\"\",\"alert_level\":1}]}");

    // Map markers: members read with their defaults, a label as long as the station keeps whole.
    const std::string label(63, 'L');
    // The first object sets nearly every member, with a label of exactly 63 bytes, the longest
    // that is kept. The second has a label alone, so its other values in the answer are the
    // defaults.
    const std::string objects =
        b64("{\"v\":1,\"objects\":[{\"id\":9,\"kind\":2,\"lat\":1.5,\"lon\":-2.25,\"label\":\"" + label +
            "\",\"group\":\"SAR\",\"owner\":\"N0AAA\",\"symbol\":\"*\",\"color\":3,"
            "\"expiry_ms\":99,\"radius_m\":12.5},{\"label\":\"second \\\"}\\\"\"}]}");
    cmd("\"command\":\"set_map_objects\",\"objects\":\"" + objects + "\"");
    // The object without an id comes back as 2, its place in the document counted from 1. It
    // stands before id 9 although it was written after it, so the list does not keep the
    // document's order. The quotes in its label are escaped again on the way out.
    EXPECT_EQ(
        cmd("\"command\":\"list_map_objects\""),
        "{\"type\":\"map_objects_list\",\"callsign\":\"N0AAA\",\"count\":2,\"objects\":[{\"id\":2,\"kind\":0,"
        "\"lat\":0.000000,\"lon\":0.000000,\"label\":\"second "
        "\\\"}\\\"\",\"notes\":\"\",\"group\":\"\",\"owner\":"
        "\"\",\"symbol\":\"\",\"color\":0,\"created_ms\":0,\"updated_ms\":0,\"expiry_ms\":0,\"radius_m\":0.0}"
        ","
        "{\"id\":9,\"kind\":2,\"lat\":1.500000,\"lon\":-2.250000,\"label\":\"" +
            label +
            "\",\"notes\":\"\",\"group\":\"SAR\",\"owner\":\"N0AAA\",\"symbol\":\"*\",\"color\":3,\"created_"
            "ms\":0,"
            "\"updated_ms\":0,\"expiry_ms\":99,\"radius_m\":12.5}]}");
    // A text that is not Base64 is stored all the same and clears the rows.
    EXPECT_EQ(cmd("\"command\":\"set_map_objects\",\"objects\":\"@@not base64@@\""),
              "{\"type\":\"map_objects_set\",\"callsign\":\"N0AAA\",\"bytes\":14}");
    // The two rows of the earlier save are gone: rows always belong to the text stored last, even
    // when that text yields none.
    EXPECT_EQ(cmd("\"command\":\"list_map_objects\""),
              "{\"type\":\"map_objects_list\",\"callsign\":\"N0AAA\",\"count\":0,\"objects\":[]}");
    // The last case reads the undecodable text back unchanged, although the list made from it is
    // empty. An object in place of the string is refused by its type before anything is stored.
    run_cases(op, {
                      {"\"command\":\"set_ui_layout\",\"layout\":{}",
                       {"\"error\":\"param 'layout' expected string, got object\""}},
                      {"\"command\":\"set_beacons\"", {"\"code\":\"missing_required\""}},
                      {"\"command\":\"get_map_objects\"",
                       {"{\"type\":\"map_objects\",\"callsign\":\"N0AAA\",\"objects\":"
                        "\"@@not base64@@\"}"}},
                  });
}

// Covers the way from a stored text to rows: filled on the first list, answered from the table
// afterwards, replaced by a new save, and emptied by a text that does not decode. The order
// matters, since each list command may change what the next one finds.
TEST_F(CmdUi, TheQsoLogIsMirroredPagedAndFilledFromItsText) {
    // A stored logbook and beacons text with no rows yet: the first list fills the table.
    start([](station_manager *sm) {
        // Written straight into the settings and not through set_qso_log, because the command
        // would mirror the rows at once and leave nothing for the first list to fill. The key ends
        // in the owner's callsign.
        station_manager_setting_set(sm, "qso_log_N0AAA", b64(qso_doc(3)).c_str());
        station_manager_setting_set(
            sm, "beacons_N0AAA",
            b64("{\"beacons\":[{\"label\":\"a\",\"body\":\"one\"},{\"label\":\"b\"}]}").c_str());
    });
    // Has to run before any list command, as the first one fills the table.
    EXPECT_EQ(station_db_query(db, "SELECT COUNT(*) FROM qso_log"), std::vector<std::string>{"0"});
    const std::string first = cmd("\"command\":\"list_qsos\",\"limit\":0");
    // A limit of 0 becomes 200. The newest contact comes first although the document has it last.
    // The document's rst_s and rst_r are called rst_sent and rst_rcvd here, and the frequency is
    // written with six decimals.
    EXPECT_TRUE(
        has(first,
            "{\"type\":\"qso_log_list\",\"callsign\":\"N0AAA\",\"since_ms\":0,\"limit\":200,\"offset\":0,"
            "\"count\":3,\"total\":3,\"qsos\":[{\"id\":3,\"qso_ms\":1700000000003,\"callsign\":\"N3Q\","
            "\"grid\":\"FN31\",\"freq_mhz\":7.074000,\"mode\":\"ZEVRA\",\"rst_sent\":\"59\","
            "\"rst_rcvd\":\"57\",\"comment\":\"c3\",\"created_ms\":5,\"updated_ms\":1003}"))
        << first;
    EXPECT_TRUE(
        has(cmd("\"command\":\"list_beacons\""),
            "\"count\":2,\"beacons\":[{\"label\":\"a\",\"dst\":\"\",\"body\":\"one\"},{\"label\":\"b\","));
    // Now the table answers: a row added by hand shows, the text is not read again.
    EXPECT_EQ(cmd("\"command\":\"beacon_upsert\",\"label\":\"c\",\"body\":\"three\""),
              "{\"type\":\"beacon_upserted\",\"seq\":2}");
    // Beacon b came from a document without a dst and keeps it empty, while beacon c, added by the
    // row command without one, got 0CQCQCQ. The default belongs to the row command, not to the
    // reading of a document.
    EXPECT_TRUE(has(
        cmd("\"command\":\"list_beacons\""),
        "\"count\":3,\"beacons\":[{\"label\":\"a\",\"dst\":\"\",\"body\":\"one\"},{\"label\":\"b\",\"dst\":"
        "\"\",\"body\":\"\"},{\"label\":\"c\",\"dst\":\"0CQCQCQ\",\"body\":\"three\"}]"));

    // 600 contacts are all kept; pages of 200 at most.
    const std::string doc = b64(qso_doc(600));
    EXPECT_EQ(
        cmd("\"command\":\"set_qso_log\",\"qsos\":\"" + doc + "\""),
        "{\"type\":\"qso_log_set\",\"callsign\":\"N0AAA\",\"bytes\":" + std::to_string(doc.size()) + "}");
    // Both 0 and 500 end up as 200, and a negative offset counts as 0. The count is that of the
    // page, the total that of the whole log.
    for (const char *limit : {"0", "500"})
        EXPECT_TRUE(has(cmd(std::string("\"command\":\"list_qsos\",\"limit\":") + limit + ",\"offset\":-5"),
                        "\"limit\":200,\"offset\":0,\"count\":200,\"total\":600,\"qsos\":[{\"id\":600,"));
    // With the newest first, an offset of 580 skips contacts 600 down to 21. Twenty are left,
    // beginning with id 20, so the page is shorter than its limit of 50.
    EXPECT_TRUE(has(cmd("\"command\":\"list_qsos\",\"limit\":50,\"offset\":580"),
                    "\"limit\":50,\"offset\":580,\"count\":20,\"total\":600,\"qsos\":[{\"id\":20,"));
    // The cursor is compared with updated_ms, which is 1000 + i, and not with qso_ms. Above 1588
    // lie 1589 to 1600, twelve contacts. The total counts those twelve as well, not the 600 in the
    // log.
    EXPECT_TRUE(has(cmd("\"command\":\"list_qsos\",\"since_ms\":1588"),
                    "\"since_ms\":1588,\"limit\":200,\"offset\":0,"
                    "\"count\":12,\"total\":12,"));
    // A text that does not decode clears the rows; a cursor with nothing newer lists none and fills nothing.
    cmd("\"command\":\"set_qso_log\",\"qsos\":\"!!!\"");
    EXPECT_TRUE(has(cmd("\"command\":\"list_qsos\",\"since_ms\":1"), "\"count\":0,\"total\":0,\"qsos\":[]"));
    EXPECT_EQ(station_db_query(db, "SELECT COUNT(*) FROM qso_log"), std::vector<std::string>{"0"});
}

// A list of n items of one kind as its client document.
std::string list_doc(const std::string &key, int n, const std::string &item_head) {
    // The head ends inside an open string value, and the loop adds the number, the closing quote
    // and the brace. With key "beacons", n = 2 and the head "label":"L the result is
    // {"v":1,"beacons":[{"label":"L1"},{"label":"L2"}]}. A head that closes its own quote would
    // give broken JSON.
    std::string doc = "{\"v\":1,\"" + key + "\":[";
    for (int i = 1; i <= n; i++) doc += (i > 1 ? ",{" : "{") + item_head + std::to_string(i) + "\"}";
    return doc + "]}";
}

// Each list saved whole at the figure both programs keep, and refused whole one past it or with a
// text one byte past its column: the stored text and the rows stay as they were, and the answer
// says why. The row commands refuse a new row of a full list, and still change the rows it holds.
TEST_F(CmdUi, ASaveTheStationCannotKeepWholeIsRefusedWhole) {
    start();
    // One row per list: its commands, its limit, and two documents that must fail with the exact
    // message for each. The logbook is counted by "total", since list_qsos returns at most 200
    // contacts and its "count" could never reach 2000.
    const struct {
        const char *set, *member, *get, *list, *count_member;
        int max;
        // A plain function pointer, so qso_doc fits directly and the lambdas fit as long as they
        // capture nothing.
        std::string (*doc)(int n);
        std::string too_many;
        // Each text here is one byte over its limit, for example 128 against 127. Messages count
        // entries from 1: the long body sits in the second beacon and is reported as beacon 2.
        std::string too_long_doc, too_long;
    } lists[] = {
        {"set_qso_log", "qsos", "get_qso_log", "list_qsos", "total", 2000, qso_doc,
         "The logbook holds 2001 contacts; the station keeps at most 2000.",
         "{\"qsos\":[{\"id\":1,\"qso_ms\":5,\"comment\":\"" + std::string(128, 'c') + "\"}]}",
         "The comment of contact 1 is longer than the station keeps (127 bytes)."},
        {"set_beacons", "beacons", "get_beacons", "list_beacons", "count", 16,
         [](int n) { return list_doc("beacons", n, "\"label\":\"L"); },
         "The beacon list holds 17 beacons; the station keeps at most 16.",
         "{\"beacons\":[{\"label\":\"a\"},{\"body\":\"" + std::string(192, 'b') + "\"}]}",
         "The body of beacon 2 is longer than the station keeps (191 bytes)."},
        {"set_friends", "friends", "get_friends", "list_friends", "count", 32,
         [](int n) { return list_doc("friends", n, "\"callsign\":\"N0F"); },
         "The friends list holds 33 friends; the station keeps at most 32.",
         "{\"friends\":[{\"callsign\":\"N1F\",\"note\":\"" + std::string(64, 'n') + "\"}]}",
         "The note of friend 1 is longer than the station keeps (63 bytes)."},
        {"set_map_objects", "objects", "get_map_objects", "list_map_objects", "count", 256,
         [](int n) { return list_doc("objects", n, "\"label\":\"O"); },
         "The map holds 257 objects; the station keeps at most 256.",
         "{\"objects\":[{\"label\":\"" + std::string(64, 'l') + "\"}]}",
         "The label of object 1 is longer than the station keeps (63 bytes)."},
    };
    for (const auto &l : lists) {
        const std::string whole = b64(l.doc(l.max));
        // Ends inside the open string of the member, so that a Base64 text and a closing quote
        // complete the command.
        const std::string set = std::string("\"command\":\"") + l.set + "\",\"" + l.member + "\":\"";
        // Stops the test on failure, because the checks below compare against this stored text.
        ASSERT_TRUE(has(cmd(set + whole + "\""), "\"bytes\":" + std::to_string(whole.size()))) << l.set;
        // The comma ends the number. Without it 16 would also match 160 or 1600.
        const std::string count = "\"" + std::string(l.count_member) + "\":" + std::to_string(l.max) + ",";
        ASSERT_TRUE(has(cmd(std::string("\"command\":\"") + l.list + "\""), count)) << l.list;
        // The first document is wrong by its number of entries, the second by the length of one
        // text. Both go through the same checks, and since both must be refused, the full list
        // saved above is still there for the second round.
        for (const auto &[doc, why] :
             {std::pair{l.doc(l.max + 1), l.too_many}, std::pair{l.too_long_doc, l.too_long}}) {
            const std::string r = cmd(set + b64(doc) + "\"");
            EXPECT_TRUE(has(r, "\"code\":\"not_kept\"") && has(r, "\"error\":\"" + why + "\""))
                << l.set << " -> " << r;
            // Looks for the earlier text with its quotes on both sides, so a cut or lengthened
            // text would not match.
            EXPECT_TRUE(has(cmd(std::string("\"command\":\"") + l.get + "\""), "\"" + whole + "\"")) << l.get;
            // The rows are checked apart from the text, because a save writes both and a refusal
            // has to leave both alone.
            EXPECT_TRUE(has(cmd(std::string("\"command\":\"") + l.list + "\""), count)) << l.list;
        }
    }
    // The lists are full now: a new row is refused, a held one still changes.
    run_cases(
        op, {
                {"\"command\":\"beacon_upsert\",\"label\":\"new\"",
                 {"\"code\":\"list_full\"",
                  "\"error\":\"The beacon list already holds 16 beacons, as many as the station keeps.\""}},
                {"\"command\":\"beacon_upsert\",\"seq\":16,\"label\":\"new\"", {"\"code\":\"list_full\""}},
                {"\"command\":\"beacon_upsert\",\"seq\":15,\"label\":\"changed\"",
                 {"{\"type\":\"beacon_upserted\",\"seq\":15}"}},
                {"\"command\":\"friend_upsert\",\"callsign\":\"N9NEW\"",
                 {"\"error\":\"The friends list already holds 32 friends, as many as the station keeps.\""}},
                {"\"command\":\"friend_upsert\",\"callsign\":\"N0F7\",\"note\":\"changed\"",
                 {"\"type\":\"friend_upserted\""}},
                {"\"command\":\"qso_upsert\",\"qso_ms\":1700000000000",
                 {"\"code\":\"list_full\"",
                  "\"error\":\"The logbook already holds 2000 contacts, as many as the station keeps.\""}},
                {"\"command\":\"qso_upsert\",\"qso_id\":2001,\"qso_ms\":1700000000000",
                 {"\"code\":\"list_full\""}},
                {"\"command\":\"qso_upsert\",\"qso_id\":7,\"qso_ms\":1700000000000,\"comment\":\"changed\"",
                 {"{\"type\":\"qso_upserted\",\"qso_id\":7}"}},
            });
    // Still 2000: the two refused contacts added nothing, and the change to contact 7 did not make
    // a second row.
    EXPECT_EQ(station_db_query(db, "SELECT COUNT(*) FROM qso_log"), std::vector<std::string>{"2000"});
    EXPECT_EQ(station_db_query(db, "SELECT comment FROM qso_log WHERE qso_id = 7"),
              std::vector<std::string>{"changed"});
    // A text one byte past its column is refused by the row commands too, and nothing changes.
    cmd("\"command\":\"qso_delete\",\"qso_id\":7");
    // Contact 7 was deleted just before, which leaves 1999. In a full logbook the new contact
    // could be refused for lack of room, and the length would not be tested. The callsign
    // N0ABCDEFGHIJKLMN has 16 bytes against a limit of 15. The row commands answer too_long where
    // a whole save answers not_kept.
    run_cases(
        op,
        {
            {"\"command\":\"qso_upsert\",\"qso_ms\":5,\"comment\":\"" + std::string(128, 'c') + "\"",
             {"\"code\":\"too_long\"",
              "\"error\":\"The comment is longer than the station keeps (127 bytes).\""}},
            {"\"command\":\"qso_upsert\",\"qso_ms\":5,\"callsign\":\"N0ABCDEFGHIJKLMN\"",
             {"\"error\":\"The callsign is longer than the station keeps (15 bytes).\""}},
            {"\"command\":\"beacon_upsert\",\"seq\":1,\"dst\":\"N0ABCDEFGHIJKLMN\"",
             {"\"error\":\"The dst is longer than the station keeps (15 bytes).\""}},
            {"\"command\":\"friend_upsert\",\"callsign\":\"N0F1\",\"note\":\"" + std::string(64, 'n') + "\"",
             {"\"error\":\"The note is longer than the station keeps (63 bytes).\""}},
        });
    // One less than the limit, from the deletion alone; neither of the refused contacts was
    // stored.
    EXPECT_EQ(station_db_query(db, "SELECT COUNT(*) FROM qso_log"), std::vector<std::string>{"1999"});
    // The full list gave its beacons a label and nothing else, so an empty dst means the refused
    // change left no trace. The same holds for the note of N0F1 below.
    EXPECT_EQ(station_db_query(db, "SELECT dst FROM beacons WHERE seq = 1"), std::vector<std::string>{""});
    EXPECT_EQ(station_db_query(db, "SELECT note FROM friends WHERE callsign = 'N0F1'"),
              std::vector<std::string>{""});
}

// Adds, changes and removes single rows and counts the events on the three streams. A command that
// changes nothing must send none, so the exact numbers matter and an extra command here would
// shift them.
TEST_F(CmdUi, RowCommandsChangeOneRowAndTellTheClients) {
    start();
    // Subscribed before the first change, as the counts further down include every event from the
    // start.
    for (const char *s : {"beacons", "friends", "qso_log"}) op.subscribe(s);
    // The event names the stream and the owner but no row, so a client that wants the new content
    // has to ask for the list again.
    const std::string beacons_event = "{\"type\":\"event\",\"stream\":\"beacons\",\"callsign\":\"N0AAA\"}";
    // The first beacon of an empty list gets seq 0. Its label of 31 letters has to come back uncut
    // in the query below.
    EXPECT_EQ(cmd("\"command\":\"beacon_upsert\",\"label\":\"" + std::string(31, 'x') + "\""),
              "{\"type\":\"beacon_upserted\",\"seq\":0}");
    // A seq that is not in use yet creates the row under that number, which leaves a gap after 0.
    EXPECT_EQ(cmd("\"command\":\"beacon_upsert\",\"seq\":5,\"dst\":\"N0BBB\",\"body\":\"hi %CALLSIGN%\""),
              "{\"type\":\"beacon_upserted\",\"seq\":5}");
    // The next number is the highest plus one, 5 + 1 = 6. The gap from 1 to 4 is not filled.
    EXPECT_EQ(cmd("\"command\":\"beacon_upsert\",\"body\":\"next\""),
              "{\"type\":\"beacon_upserted\",\"seq\":6}");
    EXPECT_EQ(station_db_query(db, "SELECT seq || ':' || label || ':' || dst FROM beacons ORDER BY seq"),
              (std::vector<std::string>{"0:" + std::string(31, 'x') + ":0CQCQCQ", "5::N0BBB", "6::0CQCQCQ"}));
    EXPECT_EQ(cmd("\"command\":\"beacon_delete\",\"seq\":5"),
              "{\"type\":\"beacon_deleted\",\"seq\":5,\"removed\":1}");
    // Removing a row that is already gone is no error; the answer says removed 0, and no event is
    // counted for it.
    EXPECT_EQ(cmd("\"command\":\"beacon_delete\",\"seq\":5"),
              "{\"type\":\"beacon_deleted\",\"seq\":5,\"removed\":0}");
    ASSERT_TRUE(op.wait_event({beacons_event}, test_wait_ms(30000), 4)) << op.all_seen();  // three upserts and one removal

    // The level 7 is stored and listed as given, not cut to a smaller range.
    EXPECT_EQ(
        cmd("\"command\":\"friend_upsert\",\"callsign\":\"N1FRIENDLONGER\",\"note\":\"n\",\"alert_level\":7"),
        "{\"type\":\"friend_upserted\",\"callsign\":\"N1FRIENDLONGER\"}");
    EXPECT_TRUE(has(cmd("\"command\":\"list_friends\""),
                    "[{\"callsign\":\"N1FRIENDLONGER\",\"note\":\"n\",\"alert_level\":7}]"));
    EXPECT_EQ(cmd("\"command\":\"friend_delete\",\"callsign\":\"N9NOBODY\""),
              "{\"type\":\"friend_deleted\",\"callsign\":\"N9NOBODY\",\"removed\":0}");
    EXPECT_EQ(cmd("\"command\":\"friend_delete\",\"callsign\":\"N1FRIENDLONGER\""),
              "{\"type\":\"friend_deleted\",\"callsign\":\"N1FRIENDLONGER\",\"removed\":1}");
    ASSERT_TRUE(op.wait_event({"\"stream\":\"friends\""}, test_wait_ms(30000), 2)) << op.all_seen();

    EXPECT_EQ(
        cmd("\"command\":\"qso_upsert\",\"qso_ms\":1700000000000,\"callsign\":\"N5XX\",\"comment\":\"{\""),
        "{\"type\":\"qso_upserted\",\"qso_id\":1}");
    // An id of 0 means the same as no id: a new contact with the next number. Ids start at 1, so 0
    // cannot be a held row.
    EXPECT_EQ(cmd("\"command\":\"qso_upsert\",\"qso_id\":0,\"qso_ms\":1700000000500"),
              "{\"type\":\"qso_upserted\",\"qso_id\":2}");
    const std::string one = cmd("\"command\":\"list_qsos\"");
    EXPECT_TRUE(has(one, "{\"id\":1,\"qso_ms\":1700000000000,\"callsign\":\"N5XX\",")) << one;
    // Without a created_ms of its own the contact takes its qso_ms for it. The value of updated_ms
    // is left out of the comparison. The brace in the comment must come back as plain text.
    EXPECT_TRUE(has(one, "\"comment\":\"{\",\"created_ms\":1700000000000,\"updated_ms\":")) << one;
    EXPECT_EQ(cmd("\"command\":\"qso_delete\",\"qso_id\":2"),
              "{\"type\":\"qso_deleted\",\"qso_id\":2,\"removed\":1}");
    EXPECT_EQ(cmd("\"command\":\"qso_delete\",\"qso_id\":2"),
              "{\"type\":\"qso_deleted\",\"qso_id\":2,\"removed\":0}");
    // Three events: two contacts added and one removed.
    ASSERT_TRUE(op.wait_event({"\"stream\":\"qso_log\""}, test_wait_ms(30000), 3)) << op.all_seen();
    // Waits for late events, so that the two counts below would also catch one too many.
    op.pump(200);
    EXPECT_EQ(op.count({"\"stream\":\"friends\""}), 2u) << op.all_seen();  // not for the unknown friend
    EXPECT_EQ(op.count({"\"stream\":\"qso_log\""}), 3u) << op.all_seen();  // not for the second removal

    // A value that cannot name a row counts as missing: -1 for a beacon, whose numbers start at 0,
    // and 0 for a contact. An empty callsign is treated the same way. A qso_ms of 0 gets the
    // command's own message, while leaving it out gives the general missing_required code.
    run_cases(
        op,
        {
            {"\"command\":\"beacon_delete\",\"seq\":-1", {"\"error\":\"beacon_delete: 'seq' is required\""}},
            {"\"command\":\"friend_upsert\",\"callsign\":\"\"", {"friend_upsert: 'callsign' is required"}},
            {"\"command\":\"friend_delete\",\"callsign\":\"\"", {"friend_delete: 'callsign' is required"}},
            {"\"command\":\"qso_upsert\",\"qso_ms\":0", {"\"error\":\"qso_upsert: 'qso_ms' is required\""}},
            {"\"command\":\"qso_upsert\"", {"\"code\":\"missing_required\""}},
            {"\"command\":\"qso_delete\",\"qso_id\":0", {"qso_delete: 'qso_id' is required"}},
        });
    EXPECT_TRUE(has(without_session("\"command\":\"list_qsos\""), "\"code\":\"unauthorized\""));
}

// Runs the content commands through the role check, reads and writes with the same expected value.
// The deletes need no existing row, because removing nothing is still an ordinary answer.
TEST_F(CmdUi, EveryCommandKeepsItsRole) {
    start();
    check_roles({
        {"\"command\":\"get_ui_layout\"", 1},
        {"\"command\":\"set_ui_layout\",\"layout\":\"x\"", 1},
        {"\"command\":\"get_map_objects\"", 1},
        {"\"command\":\"set_map_objects\",\"objects\":\"x\"", 1},
        {"\"command\":\"get_qso_log\"", 1},
        {"\"command\":\"set_qso_log\",\"qsos\":\"x\"", 1},
        {"\"command\":\"get_beacons\"", 1},
        {"\"command\":\"set_beacons\",\"beacons\":\"x\"", 1},
        {"\"command\":\"get_friends\"", 1},
        {"\"command\":\"set_friends\",\"friends\":\"x\"", 1},
        {"\"command\":\"list_friends\"", 1},
        {"\"command\":\"list_beacons\"", 1},
        {"\"command\":\"list_qsos\"", 1},
        {"\"command\":\"list_map_objects\"", 1},
        {"\"command\":\"get_recent_forms\"", 1},
        {"\"command\":\"set_recent_forms\",\"forms\":\"x\"", 1},
        {"\"command\":\"friend_upsert\",\"callsign\":\"N1F\"", 1},
        {"\"command\":\"friend_delete\",\"callsign\":\"N1F\"", 1},
        {"\"command\":\"beacon_upsert\"", 1},
        {"\"command\":\"beacon_delete\",\"seq\":0", 1},
        {"\"command\":\"qso_upsert\",\"qso_ms\":5", 1},
        {"\"command\":\"qso_delete\",\"qso_id\":1", 1},
    });
}
