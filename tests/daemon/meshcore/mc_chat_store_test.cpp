// The MeshCore chat store on a real station database file: sequence numbers on insert and save,
// listing by id and by seq, open lines by board, acknowledgement codes, sender times, channel
// names, contact lookups and the remembered radio.
#include "daemon/meshcore/mc_chat_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "daemon/stationdb/station_manager.h"
#include "tests/support/test_temp.h"

namespace {

const char *const kBoardA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char *const kBoardB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// The first column of the first row of sql, read under the manager's lock.
int64_t count_rows(station_manager *sm, const char *sql) {
    station_manager_lock(sm);
    const int64_t n = sm_scalar_int(sm, sql);
    station_manager_unlock(sm);
    return n;
}

struct Store {
    TestTempDir dir{"zevra-mc-store"};
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    ~Store() { station_manager_destroy(sm); }

    int64_t add(const char *board, bool mine, int32_t state, bool direct = false, const char *contact = "",
                uint32_t sender_time = 0, const char *secret = "", const char *channel = "") {
        mc_chat_row r;
        mc_chat_row_init(&r);
        std::snprintf(r.board, sizeof r.board, "%s", board);
        r.mine = mine;
        r.state = state;
        r.direct = direct;
        mc_out_init(&r.out, direct);
        std::snprintf(r.contact, sizeof r.contact, "%s", contact);
        std::snprintf(r.channel_secret, sizeof r.channel_secret, "%s", secret);
        std::snprintf(r.channel_name, sizeof r.channel_name, "%s", channel);
        std::snprintf(r.text, sizeof r.text, "line");
        std::snprintf(r.raw, sizeof r.raw, "line");
        r.sender_time = sender_time;
        r.path_unknown = true;
        return sm_mc_insert(sm, &r);
    }
};

TEST(McChatStore, SequenceOnInsertAndSave) {
    Store s;
    ASSERT_NE(s.sm, nullptr);
    EXPECT_EQ(sm_mc_last_seq(s.sm), 0);
    const int64_t id = s.add(kBoardA, true, MC_MSG_QUEUED, true);
    ASSERT_GT(id, 0);
    EXPECT_EQ(sm_mc_last_seq(s.sm), 1);
    mc_chat_row r;
    ASSERT_TRUE(sm_mc_get(s.sm, id, &r));
    EXPECT_EQ(r.seq, 1);
    EXPECT_TRUE(r.direct);
    EXPECT_EQ(r.channel_slot, -1);
    EXPECT_TRUE(r.path_unknown);
    EXPECT_FALSE(r.snr_known);
    s.add(kBoardA, false, MC_MSG_RECEIVED);  // seq 2

    struct row {
        const char *what;
        std::function<void(mc_chat_row &)> change;
        bool wrote, new_seq;
    } rows[] = {
        {"nothing", [](mc_chat_row &) {}, false, false},
        {"deadline only", [](mc_chat_row &x) { x.out.deadline_ms += 5000; }, true, false},
        {"error only", [](mc_chat_row &x) { std::snprintf(x.error, sizeof x.error, "radio busy"); }, true, true},
        {"attempt", [](mc_chat_row &x) { x.out.attempt = 1; }, true, true},
        {"state", [](mc_chat_row &x) { x.state = MC_MSG_SENDING; }, true, true},
        {"paused only", [](mc_chat_row &x) { x.out.paused = true; }, true, false},
    };
    for (const row &rw : rows) {
        const int64_t before = r.seq;
        rw.change(r);
        bool changed = true;
        ASSERT_TRUE(sm_mc_save(s.sm, &r, &changed)) << rw.what;
        EXPECT_EQ(changed, rw.new_seq) << rw.what;
        EXPECT_EQ(r.seq > before, rw.new_seq) << rw.what;
        mc_chat_row back;
        ASSERT_TRUE(sm_mc_get(s.sm, id, &back));
        EXPECT_EQ(back.seq, r.seq) << rw.what;
        EXPECT_EQ(back.out.deadline_ms, r.out.deadline_ms) << rw.what;
        EXPECT_EQ(back.out.paused, r.out.paused) << rw.what;
        EXPECT_STREQ(back.error, r.error) << rw.what;
        EXPECT_EQ(back.state, r.state) << rw.what;
    }
    // A row deleted meanwhile is not saved.
    mc_chat_row gone = r;
    gone.id = 999;
    gone.state = MC_MSG_FAILED;
    EXPECT_FALSE(sm_mc_save(s.sm, &gone, nullptr));
    // An unknown state name reads back as received.
    sqlite3_exec(station_manager_db(s.sm), "UPDATE meshcore_chat SET state='bogus' WHERE id=2;", nullptr, nullptr, nullptr);
    ASSERT_TRUE(sm_mc_get(s.sm, 2, &r));
    EXPECT_EQ(r.state, MC_MSG_RECEIVED);
}

TEST(McChatStore, ListsOpenLinesAcksAndLookups) {
    Store s;
    const int64_t a1 = s.add(kBoardA, true, MC_MSG_QUEUED, false, "", 100, "0123456789abcdef0123456789abcdef", "#one");
    const int64_t a2 = s.add(kBoardA, true, MC_MSG_SENT, false, "", 105, "0123456789abcdef0123456789abcdef", "#two");
    const int64_t b1 = s.add(kBoardB, true, MC_MSG_AWAITING_ACK, true, "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc", 300);
    s.add(kBoardA, false, MC_MSG_RECEIVED, true, "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc");
    s.add(kBoardA, false, MC_MSG_RECEIVED, true, "c0ffee99112233445566778899aabbccddeeff00112233445566778899aabbcc");
    mc_chat_row rows[8];
    // Open lines: of one board, of every other board, of all.
    ASSERT_EQ(sm_mc_open_lines(s.sm, kBoardA, false, 0, rows, 8), 1);
    EXPECT_EQ(rows[0].id, a1);
    ASSERT_EQ(sm_mc_open_lines(s.sm, kBoardA, true, 0, rows, 8), 1);
    EXPECT_EQ(rows[0].id, b1);
    EXPECT_EQ(sm_mc_open_lines(s.sm, "", false, 0, rows, 8), 2);
    EXPECT_EQ(sm_mc_open_lines(s.sm, "", false, a1, rows, 8), 1);
    // Listing by seq after 2 includes the old first row once it changed.
    ASSERT_TRUE(sm_mc_get(s.sm, a1, &rows[7]));
    rows[7].state = MC_MSG_SENDING;
    ASSERT_TRUE(sm_mc_save(s.sm, &rows[7], nullptr));
    ASSERT_EQ(sm_mc_list(s.sm, "", 0, 2, true, rows, 8), 4);
    EXPECT_EQ(rows[0].id, b1);
    EXPECT_EQ(rows[3].id, a1);
    ASSERT_EQ(sm_mc_list(s.sm, kBoardA, 0, 0, false, rows, 8), 4);
    EXPECT_EQ(rows[1].id, a2);
    EXPECT_EQ(sm_mc_list(s.sm, "", 0, 0, false, rows, 0), -1);
    // Acknowledgement codes: the newer row wins.
    ASSERT_TRUE(sm_mc_ack_add(s.sm, a1, 1, 0xABCD));
    ASSERT_TRUE(sm_mc_ack_add(s.sm, b1, 2, 0xABCD));
    EXPECT_EQ(sm_mc_ack_find(s.sm, 0xABCD), b1);
    EXPECT_EQ(sm_mc_ack_find(s.sm, 0x1234), 0);
    // Sender times of own lines per board; channel names by key.
    EXPECT_EQ(sm_mc_max_sender_time(s.sm, kBoardA), 105u);
    EXPECT_EQ(sm_mc_max_sender_time(s.sm, kBoardB), 300u);
    char name[33];
    ASSERT_TRUE(sm_mc_channel_name(s.sm, kBoardA, "0123456789abcdef0123456789abcdef", name, sizeof name));
    EXPECT_STREQ(name, "#two");
    EXPECT_FALSE(sm_mc_channel_name(s.sm, kBoardB, "0123456789abcdef0123456789abcdef", name, sizeof name));
    // Contact lookups by prefix.
    char key[65];
    EXPECT_EQ(sm_mc_contact_lookup(s.sm, kBoardA, "c0ffee001122", key), 1);
    EXPECT_STREQ(key, "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc");
    EXPECT_EQ(sm_mc_contact_lookup(s.sm, kBoardA, "C0FFEE", key), 0);  // 6 digits: too short
    EXPECT_EQ(sm_mc_contact_lookup(s.sm, kBoardA, "c0ffee0011", key), 0);
    EXPECT_EQ(sm_mc_contact_lookup(s.sm, kBoardA, "c0ffee991122", key), 1);
    s.add(kBoardA, false, MC_MSG_RECEIVED, true, "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbdd");
    EXPECT_EQ(sm_mc_contact_lookup(s.sm, kBoardA, "c0ffee001122", key), 2);
    // The remembered radio.
    EXPECT_FALSE(sm_mc_meta_get(s.sm, "board", key, sizeof key));
    ASSERT_TRUE(sm_mc_meta_set(s.sm, "board", kBoardA));
    ASSERT_TRUE(sm_mc_meta_get(s.sm, "board", key, sizeof key));
    EXPECT_STREQ(key, kBoardA);
}

// A radio pushing line after line cannot grow the table without end: past MC_CHAT_LINES_MAX newer
// lines the finished ones go with their acknowledgement codes, while an unfinished line of the
// station and its newest line of each radio stay, and the change sequence runs on.
TEST(McChatStore, OldFinishedLinesGoPastTheBound) {
    Store s;
    ASSERT_NE(s.sm, nullptr);
    ASSERT_TRUE(station_manager_batch_begin(s.sm));
    const int64_t open = s.add(kBoardA, true, MC_MSG_QUEUED, true, kBoardB, 50);
    const int64_t sent = s.add(kBoardA, true, MC_MSG_ACKED, true, kBoardB, 100);
    const int64_t newest_b = s.add(kBoardB, true, MC_MSG_SENT, false, "", 70);
    const int64_t newest_a = s.add(kBoardA, true, MC_MSG_FAILED, true, kBoardB, 200);
    ASSERT_TRUE(sm_mc_ack_add(s.sm, sent, 1, 0x1234));
    const int64_t heard = 10 + MC_CHAT_LINES_MAX;
    int64_t last = 0;
    for (int64_t i = 0; i < heard; i++) last = s.add(kBoardA, false, MC_MSG_RECEIVED);
    station_manager_batch_end(s.sm);
    ASSERT_EQ(last, 4 + heard);

    mc_chat_row r;
    EXPECT_TRUE(sm_mc_get(s.sm, open, &r));
    EXPECT_TRUE(sm_mc_get(s.sm, newest_a, &r));
    EXPECT_TRUE(sm_mc_get(s.sm, newest_b, &r));
    EXPECT_FALSE(sm_mc_get(s.sm, sent, &r));
    EXPECT_EQ(sm_mc_ack_find(s.sm, 0x1234), 0);
    // The ten oldest heard lines went; the newest MC_CHAT_LINES_MAX lines are all there.
    EXPECT_FALSE(sm_mc_get(s.sm, 5, &r));
    EXPECT_FALSE(sm_mc_get(s.sm, last - MC_CHAT_LINES_MAX, &r));
    EXPECT_TRUE(sm_mc_get(s.sm, last - MC_CHAT_LINES_MAX + 1, &r));
    EXPECT_EQ(count_rows(s.sm, "SELECT COUNT(*) FROM meshcore_chat;"), MC_CHAT_LINES_MAX + 3);
    EXPECT_EQ(sm_mc_last_seq(s.sm), last);
    EXPECT_EQ(sm_mc_max_sender_time(s.sm, kBoardA), 200u);
    // The next line takes the next seq and lets the next oldest heard line go.
    const int64_t next = s.add(kBoardA, false, MC_MSG_RECEIVED);
    ASSERT_TRUE(sm_mc_get(s.sm, next, &r));
    EXPECT_EQ(r.seq, last + 1);
    EXPECT_FALSE(sm_mc_get(s.sm, last - MC_CHAT_LINES_MAX + 1, &r));
    EXPECT_EQ(count_rows(s.sm, "SELECT COUNT(*) FROM meshcore_chat;"), MC_CHAT_LINES_MAX + 3);
}

}  // namespace
