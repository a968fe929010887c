// The logbook model against the scripted daemon and real files: the 2000-contact limit, paging of
// list_qsos, the edited contact kept across a reload, the saved text, and ADIF export and import
// (a table of files, fields that cannot be taken whole, the size limit, and a round trip of 50
// contacts).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "client/actions/act_logbook.h"
#include "client/models/logbook_model.h"
#include "client/models/logbook_offer.h"
#include "client/models/notif_kinds.h"
#include "client/models/notify.h"
#include "client/models/stations_model.h"
#include "common/platform.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace {

class LogbookModel : public ActionTest {};

std::string qso_row_json(int64_t id, const std::string &call) {
    return "{\"id\":" + std::to_string(id) + ",\"qso_ms\":1000,\"callsign\":\"" + call + "\",\"mode\":\"FT8\"}";
}

std::string page(int first_id, int count, int total) {
    std::string s = "{\"type\":\"qsos\",\"count\":" + std::to_string(count) + ",\"total\":" + std::to_string(total) +
                    ",\"qsos\":[";
    for (int i = 0; i < count; i++) s += (i ? "," : "") + qso_row_json(first_id + i, "N0" + std::to_string(i));
    return s + "]}";
}

TEST_F(LogbookModel, TheTwoThousandAndFirstContactIsRefused) {
    cs_logbook *m = cs->logbook;
    for (int i = 0; i < LOGBOOK_MAX; i++) ASSERT_EQ(logbook_add(m, "N0CALL"), i);
    m->unsaved = false;
    m->editing = 7;
    EXPECT_EQ(logbook_add(m, "N0MORE"), -1);
    EXPECT_EQ(int(m->qsos.size()), LOGBOOK_MAX);
    EXPECT_FALSE(m->unsaved);
    EXPECT_EQ(m->editing, 7);
    EXPECT_EQ(m->next_id, LOGBOOK_MAX + 1);
    EXPECT_STREQ(m->qsos[0].mode, "ZEVRA");

    // Deleting row 3 while the last is edited moves the last into 3 and the editor follows.
    m->editing = LOGBOOK_MAX - 1;
    const int64_t last_id = m->qsos.back().id;
    logbook_delete(m, 3);
    EXPECT_EQ(m->editing, 3);
    EXPECT_EQ(m->qsos[3].id, last_id);
    EXPECT_TRUE(m->unsaved);
}

TEST_F(LogbookModel, PagesAreAskedWhileFullPagesBringFewerThanTheTotal) {
    ASSERT_EQ(act_get_qso_log(cs), 0);
    std::string cmd = next_named("list_qsos");
    EXPECT_NE(sent_args(cmd).find("\"offset\":0"), std::string::npos) << cmd;
    reply(cmd, page(1, 200, 450));
    cmd = next_named("list_qsos");
    EXPECT_NE(sent_args(cmd).find("\"offset\":200"), std::string::npos) << cmd;
    // The operator opens contact id 42 while the next page is on its way; a reload keeps it.
    cs->logbook->editing = 41;
    reply(cmd, page(201, 200, 450));
    cmd = next_named("list_qsos");
    EXPECT_NE(sent_args(cmd).find("\"offset\":400"), std::string::npos) << cmd;
    reply(cmd, page(401, 50, 450));
    EXPECT_EQ(next(300), "");  // a short page ends the read
    EXPECT_EQ(cs->logbook->qsos.size(), 450u);
    EXPECT_EQ(cs->logbook->next_id, 451);

    // A reload whose first page holds id 42 at another place finds it there.
    ASSERT_EQ(act_get_qso_log(cs), 0);
    cmd = next_named("list_qsos");
    std::string reload = "{\"type\":\"qsos\",\"count\":3,\"total\":3,\"next_id\":900,\"qsos\":[" + qso_row_json(7, "A") +
                         "," + qso_row_json(42, "B") + "," + qso_row_json(8, "C") + "]}";
    reply(cmd, reload);
    EXPECT_EQ(cs->logbook->editing, 1);
    EXPECT_EQ(cs->logbook->editing_id, -1);
    EXPECT_EQ(cs->logbook->next_id, 900);
    EXPECT_EQ(next(300), "");
}

// The log read at sign-in may come after the operator made a contact: it stays, numbered after the
// station's, open in the editor and waiting to be saved (through the later pages, and saved only
// once the log is read whole); an edit not yet saved survives a later reload; the next page is
// asked from the station's rows, not the rows held.
TEST_F(LogbookModel, ChangesNotYetSavedSurviveTheFirstPage) {
    cs_logbook *m = cs->logbook;
    ASSERT_EQ(act_get_qso_log(cs), 0);
    std::string cmd = next_named("list_qsos");
    ASSERT_EQ(logbook_add(m, "N0NEW"), 0);
    reply(cmd, page(1, 200, 201));
    ASSERT_EQ(m->qsos.size(), 201u);
    EXPECT_STREQ(m->qsos[200].callsign, "N0NEW");
    EXPECT_EQ(m->qsos[200].id, 201);
    EXPECT_EQ(m->editing, 200);
    EXPECT_TRUE(m->unsaved);
    EXPECT_TRUE(m->loaded);
    // A save replaces the station's log: none goes while a page of it is still to come.
    EXPECT_FALSE(logbook_savable(m));
    cmd = next_named("list_qsos");
    EXPECT_NE(sent_args(cmd).find("\"offset\":200"), std::string::npos) << cmd;
    reply(cmd, page(300, 1, 201));
    ASSERT_EQ(m->qsos.size(), 202u);
    EXPECT_EQ(m->qsos[201].id, 300);
    // The last page leaves the contact made here waiting, and the whole log may go now.
    EXPECT_TRUE(m->unsaved);
    EXPECT_TRUE(logbook_savable(m));

    // An edit of a contact the station holds wins over the station's row at a reload (a sign-in
    // again); nothing is lost or doubled.
    m->unsaved = false;
    text_copy(m->qsos[5].comment, sizeof m->qsos[5].comment, "edited here");
    logbook_touch(m, 5);
    ASSERT_EQ(act_get_qso_log(cs), 0);
    reply(next_named("list_qsos"), page(1, 10, 10));
    ASSERT_EQ(m->qsos.size(), 10u + 192u);
    EXPECT_STREQ(m->qsos[5].comment, "edited here");
    EXPECT_TRUE(m->unsaved);
    // An edit of a contact the first page of a reload does not hold stays, and the station's
    // older copy on a later page does not come beside it.
    m->unsaved = false;
    ASSERT_EQ(act_get_qso_log(cs), 0);
    reply(next_named("list_qsos"), page(1, 200, 201));
    reply(next_named("list_qsos"), page(201, 1, 201));
    ASSERT_EQ(m->qsos.size(), 201u);
    text_copy(m->qsos[200].comment, sizeof m->qsos[200].comment, "edited on page two");
    logbook_touch(m, 200);
    ASSERT_EQ(act_get_qso_log(cs), 0);
    reply(next_named("list_qsos"), page(1, 200, 201));
    reply(next_named("list_qsos"), page(201, 1, 201));
    ASSERT_EQ(m->qsos.size(), 201u);
    int copies = 0;
    for (const cs_qso &q : m->qsos)
        if (q.id == 201) {
            copies++;
            EXPECT_STREQ(q.comment, "edited on page two");
        }
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(logbook_savable(m));
    // Saved, the log takes the station's answer as it is.
    m->unsaved = false;
    ASSERT_EQ(act_get_qso_log(cs), 0);
    reply(next_named("list_qsos"), page(1, 3, 3));
    EXPECT_EQ(m->qsos.size(), 3u);
    EXPECT_FALSE(m->unsaved);
}

TEST_F(LogbookModel, TheSavedTextEscapesQuotesAndReadsBackABraceWhole) {
    cs_logbook *m = cs->logbook;
    logbook_add(m, "N0AAA");
    text_copy(m->qsos[0].comment, sizeof m->qsos[0].comment, "said \"hi\" {ok} \\ }");
    logbook_add(m, "N0BBB");
    ASSERT_EQ(act_save_qso_log(cs), 0);
    const std::string text = decode_member(next_named("set_qso_log"), "qsos");
    EXPECT_EQ(text.rfind("{\"v\":1,\"next_id\":3,\"qsos\":[", 0), 0u) << text;
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    EXPECT_NE(text.find("\"comment\":\"said \\\"hi\\\" {ok} \\\\ }\""), std::string::npos) << text;

    // Read back, the comment with quotes, a backslash and braces stays whole and both contacts come.
    logbook_model_apply(m, ("{\"type\":\"qsos\"," + text.substr(1)).c_str(), true);
    ASSERT_EQ(m->qsos.size(), 2u);
    EXPECT_STREQ(m->qsos[0].comment, "said \"hi\" {ok} \\ }");
    EXPECT_STREQ(m->qsos[1].callsign, "N0BBB");
}

struct ImportCase {
    const char *name;
    std::string file;
    int count;
    std::string call;
    int64_t qso_ms;
};

void keep(const cs_qso &q, void *user) { static_cast<std::vector<cs_qso> *>(user)->push_back(q); }

TEST_F(LogbookModel, AdifImportTable) {
    const ImportCase cases[] = {
        {"lower-case tags", "hdr <adif_ver:5>3.1.4 <eoh>\n<call:5>N0ABC <qso_date:8>20240102 <time_on:4>1230 <eor>\n", 1,
         "N0ABC", 1704198600000},
        {"no call is not counted", "<EOH><QSO_DATE:8>20240102 <EOR><CALL:4>K1AB <EOR>", 1, "K1AB", 0},
        {"typed length and no date", "<CALL:4:S>W1AW <FREQ:6>14.070 <eor>", 1, "W1AW", 0},
        {"zero length skipped", "<CALL:0><EOR><CALL:3>AB1 <EOR:0>", 1, "AB1", 0},
    };
    for (const ImportCase &c : cases) {
        const std::string path = dir.path + "/case.adi";
        ASSERT_TRUE(test_write_file(path, c.file));
        std::vector<cs_qso> got;
        EXPECT_EQ(logbook_parse_adif(path.c_str(), keep, &got), c.count) << c.name;
        ASSERT_EQ(int(got.size()), c.count) << c.name;
        EXPECT_EQ(got.back().callsign, c.call) << c.name;
        EXPECT_EQ(got.back().qso_ms, c.qso_ms) << c.name;
        EXPECT_EQ(got.back().created_ms, c.qso_ms) << c.name;
    }
    // One byte over 32 MiB is not read.
    const std::string big = dir.path + "/big.adi";
    {
        std::ofstream f(big, std::ios::binary);
        std::string block(1 << 20, ' ');
        for (int i = 0; i < 32; i++) f << block;
        f << ' ';
    }
    EXPECT_EQ(logbook_parse_adif(big.c_str(), keep, nullptr), -1);
    EXPECT_EQ(logbook_parse_adif((dir.path + "/none.adi").c_str(), keep, nullptr), -1);
}

// A value that is no value of its field loses only that field; a value longer than the logbook
// keeps is cut; each is counted, as is a record without a callsign.
TEST_F(LogbookModel, AnAdifFieldThatCannotBeReadLosesOnlyThatField) {
    const std::string all =
        "<MODE:3>FT8 <RST_SENT:3>599 <RST_RCVD:3>579 <GRIDSQUARE:6>FN31pr <COMMENT:5>hello ";
    const struct {
        const char *name;
        std::string fields;  // of the one record, besides its callsign and everything in all
        double freq;
        int64_t qso_ms;
        logbook_adif_losses losses;
    } cases[] = {
        {"a good record", "<QSO_DATE:8>20240102 <TIME_ON:6>123015 <FREQ:6>14.074", 14.074, 1704198615000, {}},
        {"frequency nan", "<QSO_DATE:8>20240102 <TIME_ON:4>1230 <FREQ:3>nan", 0, 1704198600000, {0, 1, 0}},
        {"frequency inf, blanks kept", "<QSO_DATE:8>20240102 <FREQ:5> inf ", 0, 1704153600000, {0, 1, 0}},
        {"frequency with a comma", "<QSO_DATE:8>20240102 <FREQ:6>14,074", 0, 1704153600000, {0, 1, 0}},
        {"frequency below zero", "<QSO_DATE:8>20240102 <FREQ:2>-7", 0, 1704153600000, {0, 1, 0}},
        {"frequency with blanks", "<QSO_DATE:8>20240102 <FREQ:7> 7.074 ", 7.074, 1704153600000, {}},
        {"time 25:00", "<QSO_DATE:8>20240102 <TIME_ON:4>2500 <FREQ:4>3.57", 3.57, 1704153600000, {0, 1, 0}},
        {"date 30 February", "<QSO_DATE:8>20240230 <FREQ:4>3.57", 3.57, 0, {0, 1, 0}},
        {"date of letters", "<QSO_DATE:8>2024ab01", 0, 0, {0, 1, 0}},
        {"comment longer than kept",
         "<QSO_DATE:8>20240102 <COMMENT:130>" + std::string(130, 'c'),
         0,
         1704153600000,
         {0, 0, 1}},
    };
    for (const auto &c : cases) {
        const std::string path = dir.path + "/fields.adi";
        ASSERT_TRUE(
            test_write_file(path, "<EOH><CALL:5>N0ABC " + all + c.fields + " <EOR><COMMENT:2>no <EOR>"));
        std::vector<cs_qso> got;
        logbook_adif_losses l;
        ASSERT_EQ(logbook_parse_adif(path.c_str(), keep, &got, &l), 1) << c.name;
        const cs_qso &q = got[0];
        EXPECT_STREQ(q.callsign, "N0ABC") << c.name;
        EXPECT_STREQ(q.mode, "FT8") << c.name;
        EXPECT_STREQ(q.rst_sent, "599") << c.name;
        EXPECT_STREQ(q.rst_rcvd, "579") << c.name;
        EXPECT_STREQ(q.grid, "FN31pr") << c.name;
        EXPECT_EQ(std::string(q.comment), c.losses.cut ? std::string(119, 'c') : "hello") << c.name;
        EXPECT_DOUBLE_EQ(q.freq_mhz, c.freq) << c.name;
        EXPECT_EQ(q.qso_ms, c.qso_ms) << c.name;
        EXPECT_EQ(l.no_call, 1) << c.name;
        EXPECT_EQ(l.unreadable, c.losses.unreadable) << c.name;
        EXPECT_EQ(l.cut, c.losses.cut) << c.name;
    }
}

std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(LogbookModel, AdifExportWritesTheEpochAndRoundTripsFiftyContacts) {
    cs_logbook *m = cs->logbook;
    logbook_add(m, "N0ZRO");
    m->qsos[0].qso_ms = 0;
    const std::string path = dir.path + "/out.adi";
    ASSERT_TRUE(logbook_export_adif(m, path.c_str()));
    const std::string text = read_all(path);
    EXPECT_EQ(text.rfind("Zevra QSO log\n<ADIF_VER:5>3.1.4 <PROGRAMID:5>Zevra <EOH>\n", 0), 0u) << text;
    EXPECT_NE(text.find("<CALL:5>N0ZRO <QSO_DATE:8>19700101 <TIME_ON:6>000000 <MODE:5>ZEVRA <EOR>\n"), std::string::npos)
        << text;
    EXPECT_FALSE(logbook_export_adif(m, (dir.path + "/no/such/dir.adi").c_str()));
    // The placeholder grid of a contact kept from before is no grid: no GRIDSQUARE for it.
    text_copy(m->qsos[0].grid, sizeof m->qsos[0].grid, "AA00aa");
    ASSERT_TRUE(logbook_export_adif(m, path.c_str()));
    EXPECT_EQ(read_all(path).find("GRIDSQUARE"), std::string::npos) << read_all(path);

    m->qsos.clear();
    for (int i = 0; i < 50; i++) {
        const int k = logbook_add(m, ("K" + std::to_string(i) + "XY").c_str());
        cs_qso &q = m->qsos[size_t(k)];
        q.qso_ms = 1704198600000 + int64_t(i) * 61000;
        q.freq_mhz = 14.07 + i * 0.001;
        text_copy(q.mode, sizeof q.mode, i % 2 ? "FT8" : "SSB");
        text_copy(q.rst_sent, sizeof q.rst_sent, "59");
        text_copy(q.rst_rcvd, sizeof q.rst_rcvd, std::to_string(50 + i).c_str());
        text_copy(q.grid, sizeof q.grid, "FN31pr");
        text_copy(q.comment, sizeof q.comment, ("contact <" + std::to_string(i) + "> ok").c_str());
    }
    const std::string logfile = dir.path + "/fifty.adi";
    ASSERT_TRUE(logbook_export_adif(m, logfile.c_str()));
    std::vector<cs_qso> got;
    ASSERT_EQ(logbook_parse_adif(logfile.c_str(), keep, &got), 50);
    for (size_t i = 0; i < 50; i++) {
        const cs_qso &a = m->qsos[i], &b = got[i];
        EXPECT_STREQ(a.callsign, b.callsign);
        EXPECT_EQ(a.qso_ms, b.qso_ms);
        EXPECT_DOUBLE_EQ(a.freq_mhz, b.freq_mhz);
        EXPECT_STREQ(a.mode, b.mode);
        EXPECT_STREQ(a.rst_sent, b.rst_sent);
        EXPECT_STREQ(a.rst_rcvd, b.rst_rcvd);
        EXPECT_STREQ(a.grid, b.grid);
        EXPECT_STREQ(a.comment, b.comment);
    }
}

// The offer to log a contact: which stations are offered and that each is offered once a run.
TEST_F(LogbookModel, AContactIsOfferedOnlyForAStationHeardDirectlyLatelyAndNotLoggedToday) {
    notif_prefs prefs;
    np_defaults(&prefs);
    const int kind = np_kind_find("log_contact");
    const int64_t now = platform_wall_ms();
    text_copy(cs->station_callsign, sizeof cs->station_callsign, "N0AAA");
    struct heard {
        const char *call, *via;
        int64_t age_ms;
    };
    const heard rows[] = {{"N0BBB", "", 60000},          {"N0CCC", "N0MEM", 60000}, {"N0DDD", "", 1900000},
                          {"N0EEE", "", 60000},          {"N0FFF", "", 60000},      {"N0AAA", "", 1000},
                          {"0CQCQCQ", "", 1000}};
    cs->stations->count = 0;
    for (const heard &h : rows) {
        cs_station_row &r = cs->stations->rows[cs->stations->count++];
        text_copy(r.callsign, sizeof r.callsign, h.call);
        text_copy(r.via_member, sizeof r.via_member, h.via);
        r.last_heard_ms = now - h.age_ms;
    }
    // N0EEE was logged 23 hours ago, N0FFF 25 hours ago.
    cs->logbook->qsos.clear();
    logbook_add(cs->logbook, "N0EEE");
    cs->logbook->qsos.back().qso_ms = now - 23 * 3600000LL;
    logbook_add(cs->logbook, "N0FFF");
    cs->logbook->qsos.back().qso_ms = now - 25 * 3600000LL;
    const struct {
        const char *call;
        bool list_on, offered;
    } cases[] = {
        {"N0BBB", false, false},  // the kind is off by default
        {"N0BBB", true, true},    {"N0BBB", true, false},  // once a run
        {"N0CCC", true, false},   // heard only through a cluster member
        {"N0DDD", true, false},   // heard 31 minutes ago
        {"N0EEE", true, false},   // logged 23 hours ago
        {"N0FFF", true, true},    {"N0AAA", true, false},  // the station itself
        {"0CQCQCQ", true, false}, {"", true, false},       {"N0ZZZ", true, false},  // never heard
    };
    qso_offer_reset();
    for (const auto &c : cases) {
        np_set(&prefs, kind, NP_CH_LIST, c.list_on);
        np_install(&prefs);
        g_seen_toasts.clear();
        EXPECT_EQ(qso_offer_contact(cs, c.call), c.offered) << c.call;
        ASSERT_EQ(g_seen_toasts.size(), c.offered ? 1u : 0u) << c.call;
        if (!c.offered) continue;
        EXPECT_EQ(g_seen_toasts[0].kind, "log_contact");
        EXPECT_EQ(g_seen_toasts[0].level, 0);
        EXPECT_EQ(g_seen_toasts[0].tag, std::string("qso_add:") + c.call);
        EXPECT_EQ(g_seen_toasts[0].text,
                  std::string("You worked ") + c.call + " directly. Click here to log the contact in the logbook.");
    }
    np_install(nullptr);
}

}  // namespace
