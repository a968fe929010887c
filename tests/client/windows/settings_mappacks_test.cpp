// The map-pack rows and actions of the Updates list against the scripted daemon: an installed
// pack with a newer copy on the station's list, the update started only for a listed pack, the
// check asking with refresh once a list with its source on arrived, the list's state words, and
// a finished download written to the updates log.
#include <gtest/gtest.h>

#include <string>

#include "client/core/act_connect.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_packs.h"
#include "client/models/updates_log.h"
#include "client/windows/settings_mappacks.h"
#include "tests/client/actions/action_fixture.h"
#include "tests/support/map_fixture.h"

namespace {

// The map packs, the fetch engine's kind.
const zv_dist_kind *const PACKS = dist_kind_map_packs();

class MapPacksUpdates : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        if (HasFatalFailure()) return;
        zvd_fetch_reset(PACKS);
        map_packs_file_reset();
        zvpk_spec s;
        s.id = "tyrol";
        s.title = "Tyrol";
        s.source_date = "2026-01-15T00:00:00Z";
        zvpk_cell c;
        c.features.push_back(zvpk_line(0, 3, "", {{47.1, 11.1}, {47.2, 11.2}}));
        s.cells = {c};
        bytes = zvpk_write(s);
        char msg[200];
        ASSERT_TRUE(map_packs_install_mem(client_map_packs(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                          nullptr, msg, sizeof msg))
            << msg;
    }
    void TearDown() override {
        char msg[200];
        map_packs_remove(client_map_packs(), "tyrol", msg, sizeof msg);
        zvd_fetch_reset(PACKS);
        map_packs_file_reset();
        ActionTest::TearDown();
    }
    void take_list(bool on, const std::string &state = "ready") {
        zvd_fetch_list(PACKS, cs->link, false);
        const std::string ask = next_named("list_map_packs");
        ASSERT_FALSE(ask.empty());
        const int32_t changes = zvd_fetch_inet(PACKS)->changes;
        reply(ask, "{\"type\":\"map_packs\",\"source_enabled\":" + std::string(on ? "true" : "false") +
                       ",\"manifest_state\":\"" + state + "\",\"manifest_error\":\"HTTP 500\",\"manifest_unix\":1700000000,"
                       "\"packs\":[{\"pack_id\":\"tyrol\",\"pack_title\":\"Tyrol\",\"pack_author\":\"OSM\","
                       "\"source_date\":\"2026-04-01T00:00:00Z\",\"pack_bytes\":9000},{\"pack_id\":\"bern\"}]}");
        ASSERT_TRUE(tick_until([&] { return zvd_fetch_inet(PACKS)->changes != changes; }));
    }
    // Drops the link and signs in again as a new session.
    bool sign_in_again(int client_id) {
        act_disconnect(cs);
        if (!tick_until([&] { return cs->link_state != ZC_CONNECTED; })) return false;
        act_connect(cs);
        std::string auth;
        if (!tick_until([&] { return fake.next_command(&auth, 0) && fake_command_name(auth) == "auth"; })) return false;
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":" + std::to_string(client_id) + "}");
        return tick_until([&] { return cs->link_state == ZC_CONNECTED; });
    }
    std::string bytes;
};

TEST_F(MapPacksUpdates, RowsFollowTheListAndItsSource) {
    char word[24], err[240];
    int64_t when = -1;
    settings_mappacks_list_state(word, sizeof word, &when, err, sizeof err);
    EXPECT_STREQ(word, "none");

    updates_row rows[4];
    ASSERT_EQ(settings_mappacks_update_rows(rows, 4), 1);
    EXPECT_STREQ(rows[0].kind, "map_pack");
    EXPECT_STREQ(rows[0].name, "tyrol");
    EXPECT_STREQ(rows[0].have, "map data of 2026-01-15");
    EXPECT_STREQ(rows[0].author, "Zevra");
    EXPECT_STREQ(rows[0].available, "");
    EXPECT_EQ(rows[0].bytes, int64_t(bytes.size()));

    char msg[200] = "";
    EXPECT_FALSE(settings_mappacks_update(cs, "tyrol", msg, sizeof msg));
    EXPECT_STREQ(msg, "That pack is not on the station's list. Check for updates first.");

    take_list(true);
    settings_mappacks_list_state(word, sizeof word, &when, err, sizeof err);
    EXPECT_STREQ(word, "ready");
    EXPECT_EQ(when, 1700000000);
    EXPECT_STREQ(err, "");
    ASSERT_EQ(settings_mappacks_update_rows(rows, 4), 1) << "listed packs not installed are not update rows";
    EXPECT_STREQ(rows[0].author, "OSM");
    EXPECT_STREQ(rows[0].available, "map data of 2026-04-01");
    EXPECT_EQ(rows[0].bytes, 9000);
    EXPECT_EQ(rows[0].state, updates_state_pack("2026-01-15T00:00:00Z", "2026-04-01T00:00:00Z", false, false));

    // The check asks with refresh now that a list with its source on is here.
    settings_mappacks_check(cs);
    const std::string check = next_named("list_map_packs");
    EXPECT_EQ(sent_args(check), "{\"refresh\":true}");
    reply(check, "{\"type\":\"error\",\"error\":\"later\"}");

    // The update starts the download; its end is written to the updates log.
    settings_mappacks_updates_init();
    const int logged = updates_log()->count;
    ASSERT_TRUE(settings_mappacks_update(cs, "tyrol", msg, sizeof msg));
    EXPECT_STREQ(zvd_fetch_current(PACKS), "tyrol");
    ASSERT_EQ(settings_mappacks_update_rows(rows, 4), 1);
    EXPECT_STREQ(rows[0].note, "Downloading...");
    const std::string fetch = next_named("fetch_map_pack");
    reply(fetch, "{\"type\":\"error\",\"error\":\"The station ran out of memory.\"}");
    ASSERT_TRUE(tick_until([&] { return zvd_fetch_current(PACKS)[0] == '\0'; }));
    ASSERT_EQ(updates_log()->count, logged + 1);
    const updates_log_entry &e = updates_log()->entries[0];
    EXPECT_STREQ(e.kind, "map_pack");
    EXPECT_STREQ(e.name, "tyrol");
    EXPECT_STREQ(e.result, "failed");
    EXPECT_STREQ(e.source, "internet");
    EXPECT_STREQ(e.message, "Tyrol not installed: The station ran out of memory.");
    ASSERT_EQ(settings_mappacks_update_rows(rows, 4), 1);
    EXPECT_STREQ(rows[0].error, "The station ran out of memory.");
    zvd_fetch_set_done_hook(PACKS, nullptr);

    // With the source off: no newer version, the word "off"; a failed list gives its error.
    take_list(false);
    settings_mappacks_list_state(word, sizeof word, &when, err, sizeof err);
    EXPECT_STREQ(word, "off");
    ASSERT_EQ(settings_mappacks_update_rows(rows, 4), 1);
    EXPECT_STREQ(rows[0].available, "");
    EXPECT_STREQ(rows[0].author, "Zevra");
    settings_mappacks_check(cs);
    const std::string off_check = next_named("list_map_packs");
    EXPECT_EQ(sent_args(off_check), "{\"auto_refresh\":true}");
    reply(off_check, "{\"type\":\"error\",\"error\":\"later\"}");
    take_list(true, "failed");
    settings_mappacks_list_state(word, sizeof word, &when, err, sizeof err);
    EXPECT_STREQ(word, "failed");
    EXPECT_STREQ(err, "HTTP 500");
}

// The list is asked once on each new connection, without the page or the map open: the
// Updates list has its pack rows from the start.
TEST_F(MapPacksUpdates, TheListIsAskedOnceOnEachNewConnection) {
    // A session of this test's own (the fixture's may have been seen by an earlier test).
    ASSERT_TRUE(sign_in_again(41));
    settings_mappacks_net_frame(cs);
    const std::string first = next_named("list_map_packs");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(sent_args(first), "{\"auto_refresh\":true}");
    reply(first, "{\"type\":\"error\",\"error\":\"later\"}");
    settings_mappacks_net_frame(cs);
    settings_mappacks_net_frame(cs);
    EXPECT_EQ(next_named("list_map_packs", 500), "") << "asked twice on one connection";
    // Signed in again: a new session asks anew.
    ASSERT_TRUE(sign_in_again(42));
    settings_mappacks_net_frame(cs);
    EXPECT_FALSE(next_named("list_map_packs").empty());
}

}  // namespace
