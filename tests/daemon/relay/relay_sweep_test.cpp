// The relay-pending sweep on a real loop and station database file: held results air once their
// requester is heard, expired rows end by kind (a chat line gives up with its notice, a mail keeps
// trying, a contended channel freezes the lifetime), outbox rows left airing without an owner go
// back on the send path, a due seek asks again or goes direct when its destination is heard, a
// cancelled message is asked for no more, and a tick with nothing due writes nothing.
#include "daemon/relay/relay_sweep.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/platform.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_seek.h"
#include "daemon/stationdb/outbox_handoff.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "tests/daemon/relay/relay_station.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace relay_sweep_test {

namespace {

// One published status of an outbox row, kept by value so a test can look through them after the
// sweep returns.
struct TxStatus {
    uint64_t id;
    std::string state, text;
};
// Global because the publisher is a plain function registered with a null context; SetUp empties
// it so no case sees another's statuses.
std::vector<TxStatus> g_status;
// A null text is stored as an empty string, since building a std::string from null is undefined.
void record_status(void *, uint64_t id, const char *state, const char *text) {
    g_status.push_back({id, state, text ? text : ""});
}

// Cases never sleep through the relay waits: they pass the sweep times counted from t0, so a wait
// of minutes or hours takes a single call. t0 is the platform's own time because calls such as
// station_manager_update take no time and cannot be given a made-up one.
struct RelaySweep : ::testing::Test {
    RelayStation a{"A1AAA"};
    uint64_t t0 = 0;
    const uint64_t cooldown = relay_seek_cooldown_period_ms();
    void SetUp() override {
        ASSERT_TRUE(a.ok);
        g_status.clear();
        // Rows that go back on the send path are queued here, and client_queue_used is read to
        // prove it.
        a.with_send_queue();
        event_loop_set_tx_status_publisher(a.st.loop, record_status, nullptr);
        t0 = platform_time_ms();
    }
    // Runs the relay ticks every 100 ms until the log has the parts; the time it did, 0 if not by span.
    uint64_t tick_until(uint64_t from, uint64_t span, std::initializer_list<const char *> parts, LogSince &log) {
        // The log is cumulative, so parts written before the call match at the first tick. 0 means
        // not found, which is why from must not be 0.
        for (uint64_t t = from; t <= from + span; t += 100) {
            relay_pending_tick(a.st.loop, t);
            if (log.has(parts)) return t;
        }
        return 0;
    }
    // The air counts as heard: another station's frame just now.
    void peer_heard(uint64_t t) {
        // Two facts are set: a station on record and the time of the last peer frame. The case
        // about being alone sets only the second, and its seek waits instead of asking.
        station_manager_update(a.sm(), "P1PPP", nullptr, 4.0f, true);
        el_rx_route_of(a.st.loop)->last_peer_frame_ms = t;
    }
    // Edits the file through a connection of its own, closed at once so it holds no lock while the
    // station works. A failed ASSERT here leaves only this helper, not the calling test.
    void exec(const std::string &sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(a.cs.db.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    // The kind decides how an expired row ends: in these cases 1 gives up as a chat line and 4
    // keeps trying as a mail.
    uint32_t row_of_kind(const char *dest, int32_t kind) {
        const bytes b = B("message body");
        return uint32_t(station_manager_outbox_add(a.sm(), nullptr, dest, 0, b.data(), b.size(), 5, kind));
    }
};

TEST_F(RelaySweep, AHeldResultAirsWithinOneTickOfHearingItsRequester) {
    // The deadline is 5000 ms away and both sweeps run within 200 ms, so only hearing R1RRR can
    // change the outcome.
    station_manager_relay_pending_hold(a.sm(), 0x1234, "R1RRR", 0, int64_t(t0) + 5000);
    LogSince log;
    relay_pending_sweep(a.st.loop, t0 + 100);
    EXPECT_TRUE(a.tx.aired.empty()) << "R1RRR not heard yet";
    station_manager_update(a.sm(), "R1RRR", nullptr, 4.0f, true);
    relay_pending_sweep(a.st.loop, t0 + 200);
    EXPECT_TRUE(log.has({"tx_relay_result", "to=R1RRR", "crc16=0x1234", "status=0", "held=true", "again=false"}))
        << log.dump();
    EXPECT_EQ(a.tx.aired.size(), 1u);
    EXPECT_TRUE(a.pending().empty());
}

TEST_F(RelaySweep, AHeldResultThatCannotAirWaitsForItsDeadline) {
    station_manager_relay_pending_hold(a.sm(), 0x1234, "R1RRR", 1, int64_t(t0) + 5000);
    station_manager_update(a.sm(), "R1RRR", nullptr, 4.0f, true);
    // The fake transmitter now returns -1 for every submit, so the requester is heard but the
    // result cannot air.
    a.tx.refuse = true;
    LogSince log;
    relay_pending_sweep(a.st.loop, t0 + 100);
    EXPECT_EQ(a.pending().size(), 1u) << "put back";
    // This sweep runs exactly at the deadline, which already counts as expired. The transmitter
    // still refuses, so the row ends by time alone.
    relay_pending_sweep(a.st.loop, t0 + 5000);
    EXPECT_TRUE(log.has({"relay_result_hold_expired", "to=R1RRR", "crc16=0x1234"})) << log.dump();
    EXPECT_TRUE(a.pending().empty());
}

TEST_F(RelaySweep, ExpiredRowsEndByTheirKind) {
    const uint32_t chat = row_of_kind("D1DDD", 1);
    const uint32_t mail = row_of_kind("E1EEE", 4);
    const uint32_t waiting = row_of_kind("F1FFF", 4);
    station_manager_relay_pending_seek(a.sm(), 0x1111, "D1DDD", chat, int64_t(t0) + 1000, 0, false, 12, 0);
    station_manager_relay_pending_seek(a.sm(), 0x2222, "E1EEE", mail, int64_t(t0) + 1000, 0, false, 12, 0);
    // The last argument marks a row that waits to hear its destination; it changes the status text
    // the sender gets, as checked below.
    station_manager_relay_pending_seek_ex(a.sm(), 0x3333, "F1FFF", waiting, int64_t(t0) + 1000, 0, false, 12, 0, true);
    LogSince log;
    relay_pending_sweep(a.st.loop, t0 + 1000);

    EXPECT_TRUE(log.has({"chat_gave_up", "dest=D1DDD", "crc16=0x1111", "role=seeking"})) << log.dump();
    // State 6 with its reason: the chat row is closed for good, and its pending row is gone too,
    // since only the two mails remain below.
    EXPECT_EQ(a.row(chat), "6|chat message not delivered: no answer within its lifetime; not retried");
    const std::string note = a.wait_event("notifications", "tx_expired");
    EXPECT_NE(note.find("Not delivered to D1DDD: 'message body'"), std::string::npos) << note;
    EXPECT_NE(note.find("Send as mail?"), std::string::npos) << note;

    // One line for each mail; the chat line ends by its own path and does not log as stale.
    EXPECT_EQ(log.count({"relay_lifetime_stale", "role=seeking"}), 2);
    const std::vector<std::string> rows = a.pending();
    ASSERT_EQ(rows.size(), 2u) << "the mails keep trying";
    bool still_seeking = false, waiting_to_hear = false;
    // Statuses are matched by row id, so the order in which the sweep visits the rows does not
    // matter.
    for (const TxStatus &s : g_status) {
        still_seeking |= s.id == mail && s.state == "deferred" && s.text == "still seeking a relay; will keep trying";
        waiting_to_hear |= s.id == waiting && s.state == "deferred" && s.text == "waiting to hear F1FFF; will keep trying";
    }
    EXPECT_TRUE(still_seeking && waiting_to_hear);
    // The rows began with about 1000 ms between creation and deadline. MIN makes both mails prove
    // a renewed lifetime, and the 1000 ms taken off allows for a small gap between the clock
    // readings.
    const auto deadline = a.query("SELECT MIN(deadline_ms - created_ms) FROM relay_pending");
    EXPECT_GE(std::stoll(deadline[0]), int64_t(deferred_lifetime_ms(0, 0)) - 1000) << "a fresh lifetime";
}

TEST_F(RelaySweep, ContentionWithTheDestinationHeardFreezesTheLifetime) {
    const uint32_t chat = row_of_kind("D1DDD", 1);
    station_manager_relay_pending_seek(a.sm(), 0x1111, "D1DDD", chat, int64_t(t0) + 1000, 0, false, 12, 0);
    // The same expired chat row would give up in the case above; the destination on record
    // together with contention noted one second before the sweep keeps it alive.
    station_manager_update(a.sm(), "D1DDD", nullptr, 4.0f, true);
    tx_pacing_note_contention(air_pacing(a.st.loop), t0);
    LogSince log;
    relay_pending_sweep(a.st.loop, t0 + 1000);
    EXPECT_TRUE(log.has({"relay_lifetime_frozen", "dest=D1DDD", "crc16=0x1111", "role=seeking"})) << log.dump();
    EXPECT_FALSE(log.has({"chat_gave_up"}));
    EXPECT_EQ(a.pending().size(), 1u);
}

TEST_F(RelaySweep, AnAiringRowWithoutOwnerGoesBackOnTheSendPath) {
    const uint32_t lost = row_of_kind("D1DDD", 1);
    const uint32_t owned = row_of_kind("E1EEE", 1);
    // Both rows are put in state 2, airing, and differ only in whether something on the loop
    // claims them.
    for (uint32_t id : {lost, owned}) station_manager_outbox_set_state(a.sm(), id, 2, nullptr);
    // Setting the state has just stamped the rows, so they are aged past the watchdog, by 301000
    // ms at its default; younger airing rows would be left alone.
    exec("UPDATE outbox SET updated_ms = updated_ms - " + std::to_string(relay_airing_watchdog_ms() + 1000));
    tx_outstanding &o = (*air_outstanding(a.st.loop));
    // An active exchange naming this id is what makes the row owned, so the sweep must leave it
    // airing.
    o.active = true;
    o.tx_id = owned;
    LogSince log;
    relay_pending_sweep(a.st.loop, t0);
    // The second sweep comes 100 ms later to show that the owned row, still airing, does not log
    // again at once.
    relay_pending_sweep(a.st.loop, t0 + 100);
    EXPECT_TRUE(log.has({"outbox_airing_orphan_reparked", ("tx_id=" + std::to_string(lost)).c_str(), "dst=D1DDD"}))
        << log.dump();
    EXPECT_TRUE(log.has({"airing_orphan_rekey_direct", "dest=D1DDD", "next_step=0", "direct_only=false"}));
    EXPECT_EQ(a.row(lost), "1|NULL") << "pending again";
    EXPECT_EQ(client_queue_used(a.st.loop), 1u) << "the row is queued again";
    EXPECT_EQ(log.count({"outbox_airing_owned", "by=exchange", "dst=E1EEE"}), 1) << "logged once per period";
    // o refers to the loop's own record, so clearing it ends the pretend exchange before the
    // fixture is torn down.
    o = tx_outstanding{};
}

TEST_F(RelaySweep, AFailedRekeyFailsTheOrphanedRow) {
    const uint32_t lost = row_of_kind("D1DDD", 1);
    station_manager_outbox_set_state(a.sm(), lost, 2, nullptr);
    exec("UPDATE outbox SET updated_ms = updated_ms - " + std::to_string(relay_airing_watchdog_ms() + 1000));
    // Named so that it lives through the sweep; with the client queue full, the orphan cannot be
    // queued again.
    const ClientQueueFull full(a.st.loop);
    relay_pending_sweep(a.st.loop, t0);
    // The row ends in state 4 with a reason, so it neither stays airing without an owner nor looks
    // pending while nothing will send it.
    EXPECT_EQ(a.row(lost), "4|transmission owner lost and re-key failed");
}

TEST_F(RelaySweep, ADueSeekAsksAgainAfterItsDrawnSlot) {
    const uint32_t tx = row_of_kind("D1DDD", 1);
    // The deadline lies 9000000 ms ahead, far beyond the cooldown, so expiry cannot end the row
    // before it is due.
    station_manager_relay_pending_seek(a.sm(), 0x2468, "D1DDD", tx, int64_t(t0) + 9000000, 0, false, 12, 0);
    const uint64_t due = t0 + cooldown + 1000;
    // Without a peer heard the seek would wait alone instead of asking.
    peer_heard(due);
    LogSince log;
    // The request does not go out on the first due tick but after a drawn slot, hence a 20000 ms
    // span of ticks instead of one sweep.
    const uint64_t asked = tick_until(due, 20000, {"tx_relay_request_broadcast", "origin=seek_retry"}, log);
    ASSERT_NE(asked, 0u) << log.dump();
    EXPECT_TRUE(log.has({"slot_draw", "tag=0x7273656b", "slots=4"}));
    EXPECT_TRUE(log.has({"relay_seek_redrawn", "dest=D1DDD"}));
    EXPECT_TRUE(log.has({"tx_relay_request_broadcast", "to=D1DDD", "want_fwd=true", "clear_mail=false"}));
    const relay_search &s = a.eng().search;
    EXPECT_TRUE(s.active);
    // The row was stored with status 0; asking again moves it on to 1.
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.tx_id, tx);
    EXPECT_EQ(event_loop_mac_state(a.st.loop), uint32_t(MAC_STATE_RELAY));
    EXPECT_TRUE(a.pending().empty()) << "the row is the open search now";
}

TEST_F(RelaySweep, TheDestinationHeardSendsTheMessageDirect) {
    const uint32_t tx = row_of_kind("D1DDD", 1);
    station_manager_relay_pending_seek(a.sm(), 0x2468, "D1DDD", tx, int64_t(t0) + 9000000, 0, false, 12, 0);
    peer_heard(t0);
    LogSince log;
    // The station record comes first, then the hearing is reported to the relay code, in the order
    // a received frame would need: the direct send relies on the destination being on record.
    station_manager_update(a.sm(), "D1DDD", nullptr, 4.0f, true);
    relay_seek_dest_heard(a.st.loop, "D1DDD", t0 + 10);
    EXPECT_TRUE(log.has({"relay_due_dest_heard", "dest=D1DDD", "row=seek"})) << log.dump();
    // Ticks start only 100 ms after t0, well inside the cooldown, so it is the hearing that made
    // the row due.
    ASSERT_NE(tick_until(t0 + 100, 20000, {"relay_seek_rekey_direct"}, log), 0u) << log.dump();
    EXPECT_TRUE(log.has({"relay_seek_rekey_direct", "dest=D1DDD", "crc16=0x2468", "next_step=1", "by_hearing=true",
                         "direct_only=false"}));
    EXPECT_EQ(a.row(tx), "1|NULL") << "pending again";
    EXPECT_EQ(client_queue_used(a.st.loop), 1u) << "the row is queued again";
    // The engine remembers the step that the direct send came from, here status 1.
    EXPECT_TRUE(a.eng().rekey.set);
    EXPECT_EQ(a.eng().rekey.status, 1);
}

TEST_F(RelaySweep, DeferredRowsGoDirectWhenTheDestinationIsHeardElseAskAgain) {
    const uint32_t heard = row_of_kind("D1DDD", 1);
    const uint32_t unheard = row_of_kind("E1EEE", 1);
    station_manager_update(a.sm(), "D1DDD", nullptr, 4.0f, true);
    // The row is deferred at V1VVV, but D1DDD is already on record, so once due it goes direct
    // instead of asking for a relay.
    station_manager_relay_pending_defer(a.sm(), 0x1111, "V1VVV", "D1DDD", heard, int64_t(t0) + 9000000, 0, false, 12, 0);
    const uint64_t due = t0 + cooldown + 1000;
    peer_heard(due);
    LogSince log;
    ASSERT_NE(tick_until(due, 20000, {"relay_deferred_rekey_direct"}, log), 0u) << log.dump();
    EXPECT_TRUE(log.has({"relay_deferred_redrawn", "dest=D1DDD", "crc16=0x1111"}));
    EXPECT_TRUE(log.has({"relay_deferred_rekey_direct", "dest=D1DDD", "crc16=0x1111", "next_step=1"}));
    EXPECT_EQ(a.row(heard), "1|NULL");
    EXPECT_TRUE(a.pending().empty());

    // Added only after the first row has gone, so the two outcomes cannot mix. E1EEE was never
    // heard, which leaves asking again as the way on.
    station_manager_relay_pending_defer(a.sm(), 0x2222, "V1VVV", "E1EEE", unheard, int64_t(t0) + 9000000, 0, false, 12,
                                        0);
    // Starts where the first span ended. At the default cooldown that is 81000 ms after t0, so the
    // new row is past its 60000 ms as well.
    ASSERT_NE(tick_until(due + 20000, 20000, {"tx_relay_request_broadcast", "origin=deferred_reask"}, log), 0u)
        << log.dump();
    EXPECT_TRUE(log.has({"tx_relay_request_broadcast", "to=E1EEE", "crc16=0x2222"}));
    EXPECT_EQ(a.query("SELECT attempts FROM outbox WHERE id=" + std::to_string(unheard))[0], "1") << "one more attempt";
    EXPECT_EQ(a.eng().search.status, 1);
}

TEST_F(RelaySweep, AReaskThatCannotBeSentPutsTheRowBack) {
    // The destination is not a usable callsign, so the request cannot be built and sent.
    station_manager_relay_pending_seek(a.sm(), 0x2468, "not a call", 0, int64_t(t0) + 9000000, 0, false, 12, 0);
    // Read back from the database because the id is needed to show that the same row survives, not
    // a copy under a new id.
    relay_pending_row row{};
    ASSERT_EQ(station_manager_list_relay_pending(a.sm(), &row, 1), 1);
    EXPECT_FALSE(relay_reask_row(a.st.loop, &row, t0, true, "seek_retry"));
    ASSERT_EQ(a.pending().size(), 1u);
    EXPECT_EQ(a.query("SELECT id, status FROM relay_pending")[0], std::to_string(row.id) + "|0") << "unchanged";
    EXPECT_FALSE(a.eng().search.active);
}

TEST_F(RelaySweep, AloneTheSeekWaitsInsteadOfAsking) {
    const uint32_t tx = row_of_kind("D1DDD", 1);
    // The longer deadline is needed because due lies 3920000 ms ahead at the default cooldown;
    // status 3 is the value that must come back unchanged.
    station_manager_relay_pending_seek(a.sm(), 0x2468, "D1DDD", tx, int64_t(t0) + 90000000, 3, true, 12, 0);
    // A start time of 0 makes the run look long enough to have listened over the whole window; a
    // fresh start could not yet tell that it is alone.
    event_loop_set_run_started_ms(a.st.loop, 0);
    const uint64_t due = t0 + 32 * cooldown + 2000000;  // listened over a whole recent-contact window
    el_rx_route_of(a.st.loop)->last_peer_frame_ms = due;  // a frame heard, but no station on record
    LogSince log;
    ASSERT_NE(tick_until(due, 20000, {"relay_seek_waits_alone"}, log), 0u) << log.dump();
    EXPECT_TRUE(log.has({"relay_seek_waits_alone", "dest=D1DDD", "crc16=0x2468", "status=3"}));
    EXPECT_FALSE(log.has({"tx_relay_request_broadcast"}));
    const std::vector<std::string> rows = a.pending();
    ASSERT_EQ(rows.size(), 1u);
    // The fields follow the query in pending(): role 2, crc16 in decimal (0x2468 is 9320), an
    // empty relay, the destination, the outbox id and status 3.
    EXPECT_EQ(rows[0], "2|" + std::to_string(0x2468) + "||D1DDD|" + std::to_string(tx) + "|3") << "written back as seeking";
    EXPECT_EQ(a.row(tx).substr(0, 2), "5|") << "deferred with the alone note";
}

TEST_F(RelaySweep, ACancelledMessageIsAskedForNoMore) {
    const uint32_t tx = row_of_kind("D1DDD", 1);
    station_manager_relay_pending_seek(a.sm(), 0x2468, "D1DDD", tx, int64_t(t0) + 9000000, 0, false, 12, 0);
    // Only the outbox row changes here; the pending row is still stored and has to be settled when
    // its turn comes.
    station_manager_outbox_set_state(a.sm(), tx, 0, "operator-canceled");
    const uint64_t due = t0 + cooldown + 1000;
    peer_heard(due);
    LogSince log;
    // The span covers the slot at which the seek would have asked, so the missing broadcast below
    // means it was dropped, not just late.
    ASSERT_NE(tick_until(due, 20000, {"relay_dropped_row_settled"}, log), 0u) << log.dump();
    EXPECT_TRUE(log.has({"relay_dropped_row_settled", "crc16=0x2468", "state=draft", "at=seek"}));
    EXPECT_FALSE(log.has({"tx_relay_request_broadcast"}));
    EXPECT_TRUE(a.pending().empty());
    EXPECT_EQ(client_queue_used(a.st.loop), 0u);
}

TEST_F(RelaySweep, NothingDueWritesNothing) {
    // Fifty seeks and fifty held results, all with distant deadlines, so the ticks have rows to
    // look at but nothing to do.
    for (int i = 0; i < 50; i++) {
        const std::string dest = "D" + std::to_string(i) + "DD";
        station_manager_relay_pending_seek(a.sm(), uint16_t(0x100 + i), dest.c_str(), 0, int64_t(t0) + 9000000, 0,
                                           false, 2, 0);
        station_manager_relay_pending_hold(a.sm(), uint16_t(0x100 + i), "R1RRR", 0, int64_t(t0) + 9000000);
    }
    // This writes a station record, so it must come before the first version reading.
    peer_heard(t0);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(a.cs.db.c_str(), &db), SQLITE_OK);
    // SQLite's data_version changes on a connection when another connection commits, and its
    // values compare only within one connection. So this one is separate from the station's and
    // stays open for all the readings.
    auto version = [&] {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &s, nullptr);
        sqlite3_step(s);
        const int64_t v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    };
    const int64_t before = version();
    // Thirty ticks over 3000 ms, far short of the seek cooldown at its default of 60000 ms.
    for (uint64_t t = t0; t < t0 + 3000; t += 100) relay_pending_tick(a.st.loop, t);
    EXPECT_EQ(version(), before) << "an idle tick wrote to the database";
    // The counter-check: a real write must move the version, or the equality above would prove
    // nothing.
    station_manager_relay_pending_hold(a.sm(), 0x7777, "R1RRR", 0, int64_t(t0) + 9000000);
    EXPECT_NE(version(), before) << "a write by the station is seen here";
    sqlite3_close(db);
}

}  // namespace

}  // namespace relay_sweep_test
