// The net models through their registered answers and streams: the net record from get_net and
// the "net" stream, member sets read from number lists, and the objects other stations put on the
// air, with tombstones, the least recently heard giving way and shapes out of range.
#include <string>
#include <vector>

#include "client/models/net_model.h"
#include "tests/client/models/model_fixture.h"

namespace {

using NetModel = ModelTest;

TEST_F(NetModel, TheNetRecordFollowsAnswersAndEvents) {
    answer("cs_net_on_resp",
           "{\"ncv\":\"N0NCS\",\"net_name\":\"County ARES net\",\"term\":3,\"cycle_period_s\":600.7,"
           "\"roll_missing\":\"1,127,128,0\",\"bulletin_lacking\":\"5 6\",\"net_type\":\"safety_critical\","
           "\"self\":true,\"roster\":[{\"cs\":\"N0AAA\",\"number\":1,\"not_heard\":1},{\"cs\":\"N0BBB\",\"number\":2}]}");
    const cs_net &n = *cs->net;
    EXPECT_STREQ(n.ncv, "N0NCS");
    EXPECT_STREQ(n.net_name, "County ARES");  // 11 characters kept
    EXPECT_EQ(n.cycle_period_s, 600);
    EXPECT_EQ(n.self, 1);
    EXPECT_EQ(n.safety_critical, 1);
    ASSERT_EQ(n.roster_n, 2);
    EXPECT_EQ(n.roster[0].not_heard, 1);
    struct Case {
        int number;
        bool in;
    };
    const Case cases[] = {{1, true}, {127, true}, {128, false}, {0, false}, {2, false}};
    for (const Case &k : cases) EXPECT_EQ(net_member_in_set(&n.roll_missing, k.number), k.in) << k.number;
    EXPECT_EQ(net_set_count(&n.roll_missing), 2);
    EXPECT_EQ(net_set_count(&n.bulletin_lacking), 2);
    EXPECT_EQ(net_set_count(nullptr), 0);
    EXPECT_FALSE(net_member_in_set(nullptr, 1));

    // An event without "ncv" keeps net control but empties what it does not carry.
    event("net", "{\"type\":\"net\",\"term\":4}");
    EXPECT_STREQ(n.ncv, "N0NCS");
    EXPECT_STREQ(n.net_name, "");
    EXPECT_EQ(n.roster_n, 0);
    EXPECT_EQ(net_set_count(&n.roll_missing), 0);
    EXPECT_EQ(n.safety_critical, 0);
}

// A net command the station takes (its "queued" answer) and then refuses in its loop sends the
// refusal as a notification. The net model keeps its words as it keeps a refused answer, until
// the next net command the station takes; the answer and the notification of one command may
// cross on the way, and the answer that comes after its own refusal does not empty it.
TEST_F(NetModel, ARefusalSentAsANotificationIsKeptUntilTheNextCommandIsTaken) {
    const std::string queued = "{\"type\":\"net_close\",\"status\":\"queued\"}";
    const std::string refused =
        "{\"disposition\":\"advisory\",\"severity\":\"warning\",\"code\":\"net_close_refused\","
        "\"message\":\"Net OPS: only net control can close the net; your station does not hold the seat.\"}";
    const char *words = "Net OPS: only net control can close the net; your station does not hold the seat.";
    const char *busy_words =
        "Net OPS: your last bulletin is still going round the net, so this one was not sent; "
        "send it again when that one is done.";
    struct Case {
        const char *name;
        // asked, queued, refused, other (a notice that is no refusal), busy (net control's bulletin
        // refused), member busy (the same code for a member's bulletin heard)
        std::vector<std::string> steps;
        const char *kept;
    };
    const Case cases[] = {
        {"answer, then its refusal", {"asked", "queued", "refused"}, words},
        {"its refusal before its answer", {"asked", "refused", "queued"}, words},
        {"the next command taken", {"asked", "queued", "refused", "asked", "queued"}, ""},
        {"crossed, then the next command taken", {"asked", "refused", "queued", "asked", "queued"}, ""},
        {"a refused answer, then a refusal notice", {"asked", "error", "asked", "queued", "refused"}, words},
        {"a net notice that is no refusal", {"asked", "queued", "other"}, ""},
        {"net control's bulletin refused while its last goes round", {"asked", "queued", "busy"}, busy_words},
        {"a member's bulletin net control could not take up", {"asked", "queued", "member busy"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cs->net->refusal[0] = '\0';
        cs->net->asked = cs->net->refusal_outlives = 0;
        for (const std::string &step : c.steps) {
            if (step == "asked") {
                ASSERT_TRUE(cr_answer(cs, "cs_net_on_command_asked", nullptr, nullptr));
            }
            if (step == "queued") answer("cs_net_on_command_resp", queued);
            if (step == "error") {
                ASSERT_TRUE(cr_answer(cs, "cs_net_on_command_resp", nullptr, "Not now."));
            }
            if (step == "refused") event("notifications", refused);
            if (step == "busy")
                event("notifications",
                      "{\"disposition\":\"advisory\",\"severity\":\"notice\",\"code\":"
                      "\"net_bulletin_busy\",\"message\":\"" +
                          std::string(busy_words) + "\"}");
            if (step == "member busy")
                event("notifications",
                      "{\"disposition\":\"advisory\",\"severity\":\"warning\",\"code\":\"net_bulletin_busy\","
                      "\"message\":\"Net OPS: a bulletin from N0BBB arrived while another is being "
                      "confirmed; send "
                      "it again when that one is done\"}");
            if (step == "other")
                event("notifications", "{\"disposition\":\"advisory\",\"severity\":\"info\",\"code\":"
                                       "\"net_seat_moved\",\"message\":\"Net OPS: N0BBB runs the net now.\"}");
        }
        EXPECT_STREQ(cs->net->refusal, c.kept);
    }
}

TEST_F(NetModel, ARefusedBulletinOrOrdersIsGivenBackAndOneTakenIsNot) {
    const std::string bulletin = "{\"message\":\"road closed at the bridge\"}";
    const std::string orders = "{\"message\":\"check in hourly\",\"subject\":\"Storm\"}";
    auto notice = [](const char *severity, const char *code) {
        return std::string("{\"disposition\":\"advisory\",\"severity\":\"") + severity + "\",\"code\":\"" + code +
               "\",\"message\":\"Net OPS: not sent.\"}";
    };
    struct Case {
        const char *name;
        int kind;
        // sent, queued, error (a refused answer), asked (another net command), a notice's code
        std::vector<std::string> steps;
        bool back;
    };
    const Case cases[] = {
        {"bulletin refused in its answer", NET_KEPT_BULLETIN, {"sent", "error"}, true},
        {"bulletin queued, then refused while the last goes round", NET_KEPT_BULLETIN,
         {"sent", "queued", "notice net_bulletin_busy"}, true},
        {"bulletin refused before its answer", NET_KEPT_BULLETIN, {"sent", "notice net_bulletin_refused", "queued"}, true},
        {"bulletin taken: queued and another command asked", NET_KEPT_BULLETIN,
         {"sent", "queued", "asked", "notice net_bulletin_refused"}, false},
        {"bulletin queued, no refusal", NET_KEPT_BULLETIN, {"sent", "queued"}, false},
        {"a member's bulletin heard while one is confirmed", NET_KEPT_BULLETIN,
         {"sent", "queued", "warning net_bulletin_busy"}, false},
        {"another command's refusal", NET_KEPT_BULLETIN, {"sent", "queued", "notice net_close_refused"}, false},
        {"orders refused in the loop", NET_KEPT_ORDERS, {"sent", "queued", "notice net_orders_refused"}, true},
        {"orders refused in their answer", NET_KEPT_ORDERS, {"sent", "error"}, true},
        {"a bulletin's refusal leaves the orders", NET_KEPT_ORDERS, {"sent", "queued", "notice net_bulletin_busy"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool b = c.kind == NET_KEPT_BULLETIN;
        for (const std::string &step : c.steps) {
            if (step == "sent") {
                ASSERT_TRUE(cr_answer(cs, "cs_net_on_command_asked", nullptr, nullptr));
                ASSERT_TRUE(cr_answer(cs, b ? "cs_net_on_bulletin_sent" : "cs_net_on_orders_sent",
                                      (b ? bulletin : orders).c_str(), nullptr));
            }
            if (step == "queued") {
                ASSERT_TRUE(cr_answer(cs, b ? "cs_net_on_bulletin_resp" : "cs_net_on_orders_resp",
                                      "{\"status\":\"queued\"}", nullptr));
            }
            if (step == "error") {
                ASSERT_TRUE(cr_answer(cs, b ? "cs_net_on_bulletin_resp" : "cs_net_on_orders_resp", nullptr,
                                      "message: 1-200 characters"));
            }
            if (step == "asked") {
                ASSERT_TRUE(cr_answer(cs, "cs_net_on_command_asked", nullptr, nullptr));
            }
            if (step.rfind("notice ", 0) == 0) event("notifications", notice("notice", step.c_str() + 7));
            if (step.rfind("warning ", 0) == 0) event("notifications", notice("warning", step.c_str() + 8));
        }
        const net_kept *k = net_model_kept_take_back(cs->net, c.kind);
        ASSERT_EQ(k != nullptr, c.back);
        if (k && b) {
            EXPECT_STREQ(k->text, "road closed at the bridge");
        }
        if (k && !b) {
            EXPECT_STREQ(k->text, "check in hourly");
            EXPECT_STREQ(k->subject, "Storm");
        }
        // Given back once.
        EXPECT_EQ(net_model_kept_take_back(cs->net, c.kind), nullptr);
        cs->net->kept[0] = cs->net->kept[1] = net_kept{};
    }
}

TEST_F(NetModel, ObjectsFromTheAirComeGoAndGiveWay) {
    cs_net_objects &t = *cs->net_objects;
    answer("cs_overlay_on_list_resp",
           "{\"objects\":[{\"origin\":\"N0AAA\",\"obj_id\":1,\"shape\":7,\"heard_ms\":500,"
           "\"pts\":[[1,2],[3,4]],\"label\":\"" + std::string(60, 'x') + "\"},"
           "{\"obj_id\":2,\"heard_ms\":600}]}");
    ASSERT_EQ(t.count, 1);  // no origin: ignored
    EXPECT_EQ(t.objects[0].shape, 0);
    EXPECT_EQ(t.objects[0].point_count, 2);
    EXPECT_EQ(std::string(t.objects[0].label), std::string(39, 'x'));

    // A tombstone for an object not held changes nothing; for one held, removes it.
    event("overlay", "{\"origin\":\"N0BBB\",\"obj_id\":1,\"tombstone\":1}");
    EXPECT_EQ(t.count, 1);
    event("overlay", "{\"origin\":\"N0AAA\",\"obj_id\":1,\"tombstone\":1}");
    EXPECT_EQ(t.count, 0);

    // 128 objects, the one heard longest ago in the middle: the 129th takes its place.
    for (int i = 0; i < NET_OBJECTS_MAX; i++)
        event("overlay", "{\"origin\":\"N0CCC\",\"obj_id\":" + std::to_string(i) +
                             ",\"heard_ms\":" + std::to_string(i == 40 ? 10 : 1000 + i) + "}");
    ASSERT_EQ(t.count, NET_OBJECTS_MAX);
    t.selected = 40;
    event("overlay", "{\"origin\":\"N0DDD\",\"obj_id\":1,\"heard_ms\":5000}");
    EXPECT_EQ(t.count, NET_OBJECTS_MAX);
    EXPECT_EQ(t.selected, -1);
    bool evicted_gone = true, newcomer = false;
    for (int i = 0; i < t.count; i++) {
        evicted_gone = evicted_gone && t.objects[i].obj_id != 40;
        newcomer = newcomer || std::string(t.objects[i].origin) == "N0DDD";
    }
    EXPECT_TRUE(evicted_gone);
    EXPECT_TRUE(newcomer);
    // The same object again is updated in place.
    event("overlay", "{\"origin\":\"N0DDD\",\"obj_id\":1,\"color\":13}");
    EXPECT_EQ(t.count, NET_OBJECTS_MAX);
}

}  // namespace
