// The send side's tests' fixture: a real event loop (not running: the test thread dispatches its
// messages), a station database on a fresh file, the send queue's record routing through the
// station's own MAC table (watched, so a test sees what the MAC was asked and which sends it
// took), the sample clock, captured structured events and captured tx_status events. Holds on the
// air (pacing, NAV book, busy peers, receptions) are made in the loop's own records. Without a
// transmitter the MAC takes an admitted send and drops it ("tx_drop_no_transmitter").
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/mqueue.h"
#include "common/platform.h"
#include "daemon/air/air_record.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/send_submit.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/beacons.h"
#include "daemon/air/kept_partials.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/pacing.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/send_queue.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/tx/mac_input.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_playback.h"
#include "daemon/stationdb/station_manager.h"
#include "common/json.h"
#include "tests/support/log_events.h"
#include "tests/support/loop_lent.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

// Bytes the envelope cannot shrink, from a seed, so a send keeps its size on the air.
inline std::string sendq_noise(size_t n, uint32_t seed) {
    const std::vector<uint8_t> b = test_random_bytes(n, seed);
    return std::string(b.begin(), b.end());
}
inline size_t ev_count(const char *event) { return log_events_named(event).size(); }
inline std::string ev_last(const char *event) {
    auto all = log_events_named(event);
    return all.empty() ? std::string() : all.back();
}
// Whether some event with that word has every field equal to the given text.
inline bool ev_seen(const char *event, std::initializer_list<std::pair<const char *, std::string>> fields) {
    for (const std::string &json : log_events_named(event)) {
        bool all = true;
        for (const auto &f : fields) all = all && log_event_field(json, f.first) == f.second;
        if (all) return true;
    }
    return false;
}

static const int g_sendq_sample_clock = (setenv("ZEVRA_SAMPLE_CLOCK", "1", 1), 0);

struct tx_status_seen {
    uint64_t id;
    std::string state, error;
};

// What the MAC router was asked, seen through its decision table (the real one decides).
struct mac_watch {
    bool take_sends = true;             // false: the table has no row for a client send, so none is taken
    int routed = 0;                     // client sends offered to the MAC
    std::vector<mac_facts> facts;       // every event decided, in order
    std::vector<send_request *> taken;  // copies of the sends offered, freed by the fixture
    sendq *sq = nullptr;
};

class SendqTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_events_start();
        sm = station_manager_create((dir.path + "/s.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        event_loop_config cfg{.callsign = "N0CALL", .grid = "FN42", .main_queue_capacity = 64,
                              .decoder_queue_capacity = 0};
        loop = event_loop_create(&cfg);
        ASSERT_NE(loop, nullptr);
        air_handlers_install(loop);
        mac_attach(loop);
        el_calibration_attach(loop);
        el_nets_attach(loop);
        event_loop_set_station_manager(loop, sm);
        event_loop_set_tx_status_publisher(loop, on_status, this);
        sq = sendq_create(loop);
        ASSERT_NE(sq, nullptr);
        sendq_install(sq);
        relay_send_side_install(sq);
        mac.sq = sq;
        watched = &mac;
        const mac_tables tables{.mac_decide = watch_decide, .chain_step = nullptr};
        mac_set_tables(loop, &tables);
        set_inhibit(false);
        // Past any start-up hold.
        advance_ms(5000);
        log_events_clear();
    }
    void TearDown() override {
        if (tx) {
            event_loop_set_transmitter(loop, nullptr);
            transmitter_destroy(tx);
            tx = nullptr;
        }
        relay_send_side_uninstall(sq);
        sendq_uninstall(sq);
        sendq_destroy(sq);
        if (rx_sessions_of(loop)) rx_sessions_detach(loop);
        event_loop_destroy(loop);
        station_manager_destroy(sm);
        for (send_request *s : mac.taken) send_request_free(s);
        watched = nullptr;
    }

    // The MAC's own decision, noting what it was asked; a client send is copied as it is offered.
    static inline mac_watch *watched = nullptr;
    static uint32_t watch_decide(uint32_t state, const mac_facts *f, uint32_t *next, uint32_t *row) {
        mac_watch *w = watched;
        if (w) w->facts.push_back(*f);
        if (w && f->event == MAC_EV_CLIENT_SEND) {
            w->routed++;
            if (const send_request *s = w->sq->pending) {
                auto *copy = static_cast<send_request *>(std::malloc(sizeof(send_request) + s->body_len));
                std::memcpy(copy, s, sizeof(send_request) + s->body_len);
                w->taken.push_back(copy);
            }
            if (!w->take_sends) {
                *next = state;
                *row = 0;
                return MAC_ACT_NONE;
            }
        }
        return mac_sm_decide(state, f, next, row);
    }
    // The times the MAC was offered a send it did not take, in order.
    static std::vector<uint64_t> refused_offer_times() {
        std::vector<uint64_t> at;
        for (const std::string &e : log_events_named("tx_send_queue_not_consumed"))
            at.push_back(uint64_t(log_event_int(e, "offered_ms")));
        return at;
    }
    static void on_status(void *ctx, uint64_t id, const char *state, const char *error) {
        static_cast<SendqTest *>(ctx)->statuses.push_back({id, state, error ? error : ""});
    }

    // A real transmitter on the loop (its audio-thread calls made by the test).
    bool attach_transmitter() {
        transmitter_config cfg{};
        tx = transmitter_create(loop, &cfg);
        if (!tx) return false;
        event_loop_set_transmitter(loop, tx);
        return true;
    }

    // Waits (bounded) for the encoder to finish the ready burst.
    bool wait_ready() {
        for (int i = 0; i < 4000; i++) {
            if (transmitter_burst_ready(tx)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits (bounded) until the transmitter has completed everything submitted (an aborted burst
    // included: the encoder takes the abort on its own thread), then takes what it posted.
    bool wait_tx_idle() {
        bool idle = false;
        for (int i = 0; i < test_wait_ms(4000) && !(idle = !transmitter_tx_pending(tx)); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pump();
        return idle;
    }
    // Plays the ready burst as the audio thread would.
    void air_ready_burst() {
        ASSERT_TRUE(wait_ready());
        ASSERT_TRUE(transmitter_begin_burst(tx));
        std::vector<float> buf(4096);
        bool done = false;
        for (int i = 0; i < 100000 && !done; i++) transmitter_pull(tx, buf.data(), buf.size(), &done);
        transmitter_end_burst(tx);
    }

    void set_inhibit(bool on) { air_inhibit_hold_at_once(loop, on); }
    static void advance_ms(uint64_t ms) { platform_sample_clock_advance_us(ms * 1000); }
    // The pacing gate shut until reopened, or open again with no back-off.
    void shut_pacing(bool shut) {
        tx_pacing_init(air_pacing(loop));
        if (shut) air_pacing(loop)->hold_until_ms = UINT64_MAX;
    }
    // The bulk lane held by another station's burst until released.
    void hold_bulk_lane(bool held) {
        if (held)
            nav_apply_bulk(air_nav(loop), UINT64_MAX);
        else
            nav_release_bulk(air_nav(loop));
    }
    // The receive sessions, attached on first use (detached by TearDown).
    rx_sessions *sessions() {
        if (!rx_sessions_of(loop)) rx_sessions_attach(loop);
        return rx_sessions_of(loop);
    }
    // The relay engine's record, with the receive sessions attached as above.
    relay_engine *relay() {
        sessions();
        return relay_engine_of(loop);
    }
    // That station was overheard taking part in a bulk exchange still running for a minute.
    void overhear_busy_peer(const char *callsign) {
        overhear_abandoned &a = sessions()->abandoned;
        a = overhear_abandoned{};
        a.until_ms = platform_time_ms() + 60000;
        snprintf(a.sender_text, sizeof a.sender_text, "%s", callsign);
    }

    // Hands one loop message to its handler as the loop would (freed when none takes it).
    void dispatch(loop_message *msg) {
        if (!event_loop_call_handler(loop, msg)) loop_message_free_payload(msg);
    }
    // Dispatches what waits in the main queue as the loop would, then runs the gatekeeper.
    void pump() {
        loop_message msg;
        while (mqueue_recv_timeout(event_loop_get_main_queue(loop), &msg, 0) == 0) {
            dispatch(&msg);
            run_pass();
        }
    }
    // One gatekeeper pass.
    void run_pass() { mac_drain_client_sends(loop, nullptr); }
    int64_t submit(const char *dst, const std::string &body, uint32_t kind = 1, bool op = true,
                   uint32_t corr = 0) {
        int64_t id = -1;
        const auto *p = reinterpret_cast<const uint8_t *>(body.data());
        int rc = op ? air_submit_operator_send_id(loop, dst, p, body.size(), 0, corr, kind, nullptr, &id)
                    : air_submit_client_send_id(loop, dst, p, body.size(), 0, corr, kind, nullptr, &id);
        return rc == 0 ? id : -1;
    }
    int32_t row_state(int64_t id, std::string *error = nullptr) {
        arena *a = arena_create(4096);
        outbox_item item{};
        int32_t state = station_manager_outbox_get(sm, id, a, &item) == 1 ? item.state : -1;
        if (error) *error = item.error ? item.error : "";
        arena_destroy(a);
        return state;
    }
    size_t depth() { return csq_depth(air_client_send_queue(loop)); }
    bool status_seen(uint64_t id, const char *state, const char *error = nullptr) {
        for (const auto &s : statuses)
            if (s.id == id && s.state == state && (!error || s.error == error)) return true;
        return false;
    }

    TestTempDir dir{"zevra-sendq"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    sendq *sq = nullptr;
    transmitter *tx = nullptr;
    mac_watch mac;
    std::vector<tx_status_seen> statuses;
    std::vector<send_request *> &taken = mac.taken;
};
