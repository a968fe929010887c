// Map objects over the air and the logbook against the scripted daemon: 70 objects send 64, a
// withdrawal sends no points, a lost answer settles against the outbox, all slots busy refuse; an
// ADIF import sends one qso_upsert per contact, each after the previous answer, then one
// list_qsos, and stops where the station's logbook is full; a logbook of 2000 contacts is saved
// whole; a refused save keeps the contacts and says why.
#include <gtest/gtest.h>

#include "client/actions/act_logbook.h"
#include "client/models/logbook_model.h"
#include "client/models/map_objects_model.h"
#include "client/models/outbox_model.h"
#include "common/base64.h"
#include "common/platform.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class Logbook : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        act_map_sends_reset();
        for (int i = 0; i < 70; i++) {
            cs_map_object o;
            o.id = int64_t(1000 + i);
            o.lat = 39.5;
            o.lon = -75.25;
            o.color = 11;
            o.rings = 6;
            o.point_count = 2;
            o.pts[0][0] = 39.5;
            o.pts[0][1] = -75.25;
            o.pts[1][0] = 39.6;
            o.pts[1][1] = -75.3;
            text_copy(o.label, sizeof o.label, "camp \"A\"");
            cs->map_objects->objects[cs->map_objects->count++] = o;
        }
    }
    int count_objects(const std::string &cmd) {
        json_walk w;
        json_value el;
        int n = 0;
        if (json_array_open(&w, json_member(cmd.c_str(), "objects")))
            while (json_array_next(&w, &el)) n++;
        return n;
    }
};

TEST_F(Logbook, SeventyObjectsSendSixtyFour) {
    std::vector<int> idx(70);
    for (int i = 0; i < 70; i++) idx[size_t(i)] = i;
    EXPECT_EQ(act_send_map_objects(cs, idx.data(), 70, nullptr, false), 64);
    const std::string cmd = next_named("send_overlay");
    EXPECT_EQ(count_objects(cmd), 64);
    EXPECT_NE(cmd.find("\"dst\":\"0CQCQCQ\""), std::string::npos);
    EXPECT_NE(cmd.find("\"color\":3"), std::string::npos);  // colour modulo 8
    EXPECT_NE(cmd.find("\"rings\":2"), std::string::npos);  // rings modulo 4
    EXPECT_NE(cmd.find("\"pts\":[[39.500000,-75.250000],[39.600000,-75.300000]]"), std::string::npos);
    reply(cmd, "{\"type\":\"overlay_queued\",\"tx_id\":77,\"bytes\":900}");
    EXPECT_EQ(g_seen_toasts.back().text,
              "Queued 64 map objects for everyone (900 bytes). The Objects list shows when it has gone out.");
    EXPECT_EQ(cs->map_objects->objects[63].sent_tx, 77);
    EXPECT_EQ(cs->map_objects->objects[64].sent_tx, 0);
    EXPECT_TRUE(cs->map_objects->unsaved);

    // A withdrawal carries no points.
    const int one = 0;
    EXPECT_EQ(act_send_map_objects(cs, &one, 1, "N0AAA", true), 1);
    const std::string kill = next_named("send_overlay");
    EXPECT_EQ(kill.find("\"pts\""), std::string::npos);
    EXPECT_NE(kill.find("\"tombstone\":1"), std::string::npos);
    reply(kill, "{\"type\":\"overlay_queued\",\"tx_id\":78,\"bytes\":40}");
    EXPECT_EQ(g_seen_toasts.back().text, "Withdrawal queued: a kill for 1 object goes to N0AAA (40 bytes).");
}

TEST_F(Logbook, ALostAnswerSettlesAgainstTheOutboxAndBusySlotsRefuse) {
    const int idx[] = {1, 2};
    EXPECT_EQ(act_send_map_objects(cs, idx, 2, "", false), 2);
    reply(next_named("send_overlay"), "{\"type\":\"error\",\"error\":\"disconnected\"}");
    EXPECT_EQ(g_seen_toasts.back().tag, "station:queue");
    EXPECT_TRUE(cs->outbox->stale);
    act_map_sends_settle(cs);
    EXPECT_EQ(cs->map_objects->objects[1].sent_tx, 0);  // nothing in the outbox yet
    cs_outbox_row row;
    row.id = 501;
    text_copy(row.kind, sizeof row.kind, "OVERLAY");
    row.created_ms = platform_wall_ms();
    cs->outbox->rows.push_back(row);
    act_map_sends_settle(cs);
    EXPECT_EQ(cs->map_objects->objects[1].sent_tx, 501);
    EXPECT_EQ(cs->map_objects->objects[2].sent_tx, 501);

    // Eight waiting sends: the ninth is refused.
    for (int i = 0; i < 8; i++) EXPECT_EQ(act_send_map_objects(cs, idx, 1, "N0AAA", false), 1);
    EXPECT_EQ(act_send_map_objects(cs, idx, 1, "N0AAA", false), 0);
    EXPECT_EQ(g_seen_toasts.back().text, "Earlier sends are still waiting for the station's answer. Try again in a moment.");
}

TEST_F(Logbook, AnAdifImportSendsEachContactThenOneReload) {
    const int n = 30;
    std::string adif = "exported log <ADIF_VER:5>3.1.4 <EOH>\n";
    for (int i = 0; i < n; i++)
        adif += "<CALL:6>N0A" + std::to_string(100 + i) + " <QSO_DATE:8>20240102 <TIME_ON:4>1230 <FREQ:6>14.070"
                "<MODE:4>PSK3 <RST_SENT:3>599 <COMMENT:9>a \"quote\" <EOR>\n";
    const std::string path = dir.path + "/log.adi";
    ASSERT_TRUE(test_write_file(path, adif));
    EXPECT_EQ(act_qso_import_adif(cs, path.c_str()), n);
    EXPECT_TRUE(cs->logbook->unsaved);
    int upserts = 0, lists = 0;
    for (;;) {
        const std::string cmd = next(500);
        if (cmd.empty()) break;
        const std::string name = fake_command_name(cmd);
        if (name == "qso_upsert") {
            if (upserts == 0) {
                EXPECT_NE(cmd.find("\"qso_id\":0,\"qso_ms\":1704198600000,\"callsign\":\"N0A100\""), std::string::npos) << cmd;
                EXPECT_NE(cmd.find("\"comment\":\"a \\\"quote\\\"\""), std::string::npos)
                    << cmd;  // the quotes kept
            }
            upserts++;
            reply(cmd, upserts == 3 ? "{\"type\":\"error\",\"error\":\"bad\"}" : "{\"type\":\"qso\",\"id\":1}");
        } else if (name == "list_qsos") {
            lists++;
            reply(cmd, "{\"type\":\"qsos\",\"count\":0,\"total\":0,\"qsos\":[]}");
        }
    }
    EXPECT_EQ(upserts, n);
    EXPECT_EQ(lists, 1);
    EXPECT_FALSE(cs->logbook->unsaved);
    bool told = false;
    for (const SeenToast &t : g_seen_toasts)
        told = told ||
               t.text ==
                   "The station stored 29 of 30 contacts from the ADIF file. Not taken: 1 contact refused "
                   "by the station (bad).";
    EXPECT_TRUE(told);
    EXPECT_EQ(act_qso_import_adif(cs, (dir.path + "/none.adi").c_str()), -1);
}

// The station's logbook fills during an import: the contact it refused and every one after it stay
// out, nothing more is sent, and the toast and the Logbook tab count them with what else the file
// could not give whole (a contact without a readable date is not sent: the station keeps none).
TEST_F(Logbook, AnImportStopsWhereTheStationsLogbookIsFullAndCountsWhatWasNotTaken) {
    std::string adif = "<EOH>\n<CALL:4>K0ND <QSO_DATE:8>20241340 <EOR>\n<COMMENT:4>none <EOR>\n";
    for (int i = 0; i < 10; i++)
        adif += "<CALL:5>K0A" + std::to_string(10 + i) + " <QSO_DATE:8>20240102 <FREQ:3>nan <EOR>\n";
    const std::string path = dir.path + "/year.adi";
    ASSERT_TRUE(test_write_file(path, adif));
    EXPECT_EQ(act_qso_import_adif(cs, path.c_str()), 11);
    int upserts = 0;
    for (;;) {
        const std::string cmd = next(500);
        if (cmd.empty()) break;
        const std::string name = fake_command_name(cmd);
        if (name == "qso_upsert") {
            EXPECT_EQ(cmd.find("K0ND"), std::string::npos) << cmd;
            EXPECT_NE(cmd.find("\"freq_mhz\":0.000000,"), std::string::npos) << cmd;
            upserts++;
            reply(cmd, upserts < 4
                           ? "{\"type\":\"qso_upserted\",\"qso_id\":1}"
                           : "{\"type\":\"error\",\"error\":\"The logbook already holds 2000 contacts, as "
                             "many as the station keeps.\",\"code\":\"list_full\"}");
        } else if (name == "list_qsos") {
            reply(cmd, "{\"type\":\"qsos\",\"count\":0,\"total\":0,\"qsos\":[]}");
        }
    }
    EXPECT_EQ(upserts, 4);
    const std::string said =
        "The station stored 3 of 11 contacts from the ADIF file. Not taken: 7 contacts past the logbook's "
        "limit of "
        "2000 contacts, 1 contact without a readable date and 1 record without a callsign. 11 fields could "
        "not be "
        "read and were left out of their contacts.";
    ASSERT_FALSE(g_seen_toasts.empty());
    EXPECT_EQ(g_seen_toasts.back().text, said);
    EXPECT_EQ(cs->logbook->notice, said);
}

// A save the station refuses leaves every contact here, waiting (not sent again by itself) until the
// next change, and the Logbook tab says why; a kept save takes the notice away.
TEST_F(Logbook, ARefusedSaveKeepsTheContactsAndSaysWhy) {
    cs_logbook *m = cs->logbook;
    m->loaded = true;
    for (int i = 0; i < 3; i++) logbook_add(m, "N0AAA");
    ASSERT_TRUE(logbook_savable(m));
    ASSERT_EQ(act_save_qso_log(cs), 0);
    reply(next_named("set_qso_log"),
          "{\"type\":\"error\",\"error\":\"The logbook holds 2001 contacts; the station keeps "
          "at most 2000.\",\"code\":\"not_kept\"}");
    EXPECT_EQ(m->qsos.size(), 3u);
    EXPECT_TRUE(m->unsaved);
    EXPECT_FALSE(logbook_savable(m));
    EXPECT_EQ(m->notice,
              "The station did not keep the logbook. The logbook holds 2001 contacts; the station keeps at "
              "most 2000. "
              "Your 3 contacts are kept here; the next change saves them again.");
    // A reload (a sign-in again) keeps them over the station's page, still waiting for a change.
    logbook_model_apply(m, "{\"type\":\"qsos\",\"count\":1,\"total\":1,\"qsos\":[{\"id\":9,\"qso_ms\":5}]}",
                        true);
    EXPECT_EQ(m->qsos.size(), 4u);
    EXPECT_FALSE(logbook_savable(m));
    logbook_touch(m, 0);
    ASSERT_TRUE(logbook_savable(m));
    ASSERT_EQ(act_save_qso_log(cs), 0);
    reply(next_named("set_qso_log"), "{\"type\":\"qso_log_set\",\"bytes\":10}");
    EXPECT_FALSE(m->unsaved);
    EXPECT_EQ(m->notice, "");
}

TEST_F(Logbook, TheWholeLogbookIsSaved) {
    for (int i = 0; i < LOGBOOK_MAX; i++) {
        cs_qso q;
        q.id = i + 1;
        std::snprintf(q.callsign, sizeof q.callsign, "N%dABC", i);
        text_copy(q.comment, sizeof q.comment, std::string(200, 'c').c_str());
        cs->logbook->qsos.push_back(q);
    }
    ASSERT_EQ(act_save_qso_log(cs), 0);
    const std::string cmd = next_named("set_qso_log", 10000);
    char *b64 = json_get_string(cmd.c_str(), "qsos");
    ASSERT_NE(b64, nullptr);
    std::string text(std::strlen(b64), '\0');
    const int64_t len = base64_decode(b64, std::strlen(b64), text.data(), text.size());
    std::free(b64);
    ASSERT_GT(len, 0);
    text.resize(size_t(len));
    EXPECT_GT(text.size(), 16384u);
    int rows = 0;
    json_walk w;
    json_value el;
    ASSERT_TRUE(json_array_open(&w, json_member(text.c_str(), "qsos")));
    while (json_array_next(&w, &el)) rows++;
    EXPECT_EQ(rows, LOGBOOK_MAX);
    EXPECT_EQ(json_get_int(text.c_str(), "next_id", 0), LOGBOOK_MAX + 1);
}

}  // namespace
