// A station for the relay engine tests: the receiving station of rx_station.h (real loop, station
// database file, control plane with a subscribed client) with a transmitter that keeps every
// control announce it is given, so a test reads back the relay frames the engine put on the air.
// With a send queue and a real transmitter (with_send_path) the sends the relay engine starts go
// through the send queue's real begin onto that transmitter, and the begun send is read back from
// the send queue (begun()). Test thread only.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "daemon/air/client_send_queue.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "tests/daemon/air/client_queue_places.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/loop_lent.h"

struct RelayAired {
    int32_t channel;
    uint64_t at_ms;  // 0: a reply, as soon as possible
    uint32_t tag;  // the kind label: tx_kind index + 1
};

struct RelayTx {
    bool refuse = false;
    std::vector<RelayAired> aired;
};

struct RelayStation : RxStation {
    RelayTx tx;

    explicit RelayStation(const char *own = "A1AAA") : RxStation(own) {
        event_loop_set_transmitter(st.loop, reinterpret_cast<transmitter *>(&tx));
        el_transmitter_ops o{};
        o.submit = [](transmitter *t, const tx_submit_request *q) {
            if (of(t)->refuse || (q->kind != TX_SUBMIT_ANNOUNCE && q->kind != TX_SUBMIT_REPLY)) return -1;
            of(t)->aired.push_back({q->channel, q->at_ms, uint32_t(q->kind_tag)});
            return 0;
        };
        o.last_submit_seq = [](transmitter *t) { return uint64_t(of(t)->aired.size()); };
        event_loop_set_transmitter_ops(st.loop, &o);
        event_loop_set_relay_policy(st.loop, 3);
        air_inhibit_hold_at_once(st.loop, false);
        air_inhibit_set_phase(st.loop, 0);  // the launch hold is over
    }
    ~RelayStation() {
        drop_send_queue();
        event_loop_set_transmitter(st.loop, nullptr);
        if (real_tx) {
            fakes().erase(real_tx);
            transmitter_destroy(real_tx);
        }
    }
    // The announce recorder of a transmitter: the fake itself, or the one standing beside a real one.
    static std::map<transmitter *, RelayTx *> &fakes() {
        static std::map<transmitter *, RelayTx *> m;
        return m;
    }
    static RelayTx *of(transmitter *t) {
        const auto it = fakes().find(t);
        return it != fakes().end() ? it->second : reinterpret_cast<RelayTx *>(t);
    }

    relay_engine &eng() { return *relay_engine_of(st.loop); }
    // A send queue of its own on the loop (only as the loop's send side): the outbox retries start there.
    sendq *sq = nullptr;
    void with_send_queue() {
        sq = sendq_create(st.loop);
        sendq_set_send_side(sq);
        relay_hold_lend(sq, true);
    }
    void drop_send_queue() {
        if (!sq) return;
        sendq_uninstall(sq);
        sendq_destroy(sq);
        sq = nullptr;
    }
    // The send queue and a real transmitter under it (nobody plays its bursts); the control
    // announces are still recorded in tx.
    transmitter *real_tx = nullptr;
    bool with_send_path() {
        with_send_queue();
        transmitter_config cfg{};
        real_tx = transmitter_create(st.loop, &cfg);
        if (!real_tx) return false;
        fakes()[real_tx] = &tx;
        event_loop_set_transmitter(st.loop, real_tx);
        return true;
    }
    // The send the send queue began last (null: none); it stays the send queue's.
    const send_request *begun() const { return sq ? sq->airing : nullptr; }
    station_manager *sm() { return cs.sm; }
    // A text row of the outbox, pending, to dest.
    uint32_t outbox_row(const char *dest, const std::string &text) {
        const bytes b = B(text);
        return uint32_t(station_manager_outbox_add(cs.sm, nullptr, dest, 0, b.data(), b.size(), 1, 1));
    }
    // state|error of an outbox row.
    std::string row(uint32_t id) {
        const auto r = query("SELECT state, error FROM outbox WHERE id=" + std::to_string(id));
        return r.empty() ? "" : r[0];
    }
    std::vector<std::string> pending() {
        return query("SELECT role, crc16, peer_cs, dest_cs, tx_id, status FROM relay_pending ORDER BY id");
    }
};

// A relay request from A1AAA for D1DDD as the frame routing hands it to a volunteer that holds the
// message (allow bulk, the store, the pair held, small, the destination heard by a helper).
inline relay_volunteer_input relay_request_heard(uint16_t crc, uint64_t t, const char *requester = "A1AAA") {
    relay_volunteer_input in{};
    std::strcpy(in.req.requester, requester);
    std::strcpy(in.req.dest, "D1DDD");
    in.req.crc16 = crc;
    in.req.lane = 1;
    in.req.frame_ms = t;
    relay_answer_facts &f = in.facts;
    f.v[RAF_POLICY] = 3;
    f.v[RAF_HAVE_STORE] = 1;
    f.v[RAF_HOLD_PAIR] = 1;
    f.v[RAF_HELD_LEN] = 1;
    f.v[RAF_DEST_HEARD_HELPER] = 1;
    f.v[RAF_DEST_HEARD_120] = 1;
    return in;
}
