// Logging a contact and exporting the log, against the scripted daemon: the grid copied from the
// heard row (at most 7 characters), the entry selected and the Logbook tab asked for, the full log
// refused with "The logbook is full."; the export toast counts the records written, and an
// unreadable import file says so once.
#include <gtest/gtest.h>

#include <string>

#include "client/models/logbook_model.h"
#include "client/models/stations_model.h"
#include "client/windows/people_tabs.h"
#include "client/windows/stations_window.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace people_tabs_test {

namespace {

class PeopleTabs : public ActionTest {};

}  // namespace

TEST_F(PeopleTabs, LoggingAContactCopiesTheGridSelectsItAndAFullLogRefuses) {
    cs_station_row &r = cs->stations->rows[0];
    text_copy(r.callsign, sizeof r.callsign, "N0BBB");
    text_copy(r.grid, sizeof r.grid, "FN31prx");
    cs->stations->count = 1;
    stations_focus_tab(cs, 0);
    const int at = qso_log_contact(cs, "N0BBB");
    ASSERT_GE(at, 0);
    EXPECT_STREQ(cs->logbook->qsos[size_t(at)].grid, "FN31prx");
    EXPECT_STREQ(cs->logbook->qsos[size_t(at)].callsign, "N0BBB");
    EXPECT_EQ(cs->logbook->editing, at);
    EXPECT_EQ(stations_tab(cs), 1);
    EXPECT_EQ(qso_log_contact(cs, ""), -1);
    while (int(cs->logbook->qsos.size()) < LOGBOOK_MAX) logbook_add(cs->logbook, "N0X");
    g_seen_toasts.clear();
    EXPECT_EQ(qso_log_contact(cs, "N0BBB"), -1);
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text, "The logbook is full.");
    EXPECT_EQ(g_seen_toasts[0].tag, "stations:qso");
    EXPECT_EQ(g_seen_toasts[0].level, 3);
}

TEST_F(PeopleTabs, TheExportCountsTheRecordsWrittenAndAFailedImportSaysSo) {
    logbook_add(cs->logbook, "N0BBB");
    logbook_add(cs->logbook, "");
    logbook_add(cs->logbook, "N0CCC");
    g_seen_toasts.clear();
    const std::string path = dir.path + "/out.adi";
    EXPECT_EQ(qso_log_export(cs, path.c_str()), 2);
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text, "Exported 2 QSOs to " + path);
    EXPECT_EQ(qso_log_export(cs, (dir.path + "/no/such/folder/x.adi").c_str()), -1);
    EXPECT_EQ(g_seen_toasts.back().text, "ADIF export failed (could not write file)");
    g_seen_toasts.clear();
    EXPECT_FALSE(qso_log_import(cs, (dir.path + "/missing.adi").c_str()));
    ASSERT_EQ(g_seen_toasts.size(), 1u);
    EXPECT_EQ(g_seen_toasts[0].text, "ADIF import failed (cannot read file)");
}

}  // namespace people_tabs_test
