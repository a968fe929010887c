// The client's daemon link: a get_status round trip through the link to a real zevrad (p50,
// p99), a 4 MiB fragmented event joined and handed over, and sign-in to the 22nd refresh answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "common/control_datagram.h"
#include "common/text.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

namespace {

// The daemon is started with this password and signed_in offers the same one; if they differed,
// the link would not reach ZC_CONNECTED.
constexpr const char *kPassword = "bench-pass";

// One running zevrad for the whole program.
struct Station {
    // The directory is declared before the daemon and so is removed after it. A daemon that does
    // not start, or does not answer the probe, aborts the program, since no measurement against it
    // would mean anything. Waiting for the help answer keeps the daemon's start-up out of the
    // first sign-in.
    TestTempDir dir{"zevra-client-bench"};
    ZevradChild daemon;
    uint16_t port = test_free_udp_port();
    Station() {
        if (!daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword})) std::abort();
        ControlClient probe(port);
        if (control_wait_for_help(probe).empty()) std::abort();
    }
};

// The daemon starts on the first call, so a run of the fragmented-event benchmark alone, which
// talks to a FakeDaemon, starts none.
Station &station() {
    static Station s;
    return s;
}

// Returns a state the caller must destroy, whether or not the sign-in worked. The wait ends when
// the link leaves ZC_AUTHENTICATING or after 30 seconds, so callers check for ZC_CONNECTED
// themselves. The wake callback is set before connecting, so the first answer can already use it.
client_state *signed_in() {
    client_state *cs = client_state_create();
    zevra_client_set_wake_cb(cs->link, client_wake_cb);
    cs->port = station().port;
    text_copy(cs->password, sizeof cs->password, kPassword);
    zevra_client_connect(cs->link, cs->host, cs->port, cs->password, cs->client_name);
    client_tick_until([&] { client_state_tick(cs); }, [&] { return cs->link_state != ZC_AUTHENTICATING; }, 30000);
    return cs;
}

void BM_GetStatusRoundTrip(benchmark::State &state) {
    client_state *cs = signed_in();
    if (cs->link_state != ZC_CONNECTED) state.SkipWithError("no sign-in");
    std::vector<double> us;
    for (auto _ : state) {
        bool done = false;
        const auto t0 = std::chrono::steady_clock::now();
        zevra_client_call(cs->link, "get_status", nullptr, [](const char *, const char *, void *u) { *static_cast<bool *>(u) = true; },
                          &done);
        client_tick_until([&] { client_state_tick(cs); }, [&] { return done; }, 10000);
        // Each call is timed on its own because the library reports an average over the
        // iterations, and percentiles need the single values.
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    // With the 2,000 iterations set below, the sorted samples run from 0 to 1999; p50 reads index
    // 1000 and p99 index 2000 * 99 / 100 = 1980.
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    client_state_destroy(cs);
}
BENCHMARK(BM_GetStatusRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Shared between the link's frame callback and the waiting benchmark, with mu guarding bytes. A
// value of 0 means that this round's event has not come yet.
struct Joined {
    std::mutex mu;
    std::condition_variable cv;
    size_t bytes = 0;
};

void BM_FragmentedEvent4MiB(benchmark::State &state) {
    FakeDaemon fake;
    Joined j;
    zevra_proto *p = zevra_proto_create("127.0.0.1", fake.port,
                                        [](zevra_proto_frame *f, void *u) {
                                            Joined *jj = static_cast<Joined *>(u);
                                            std::lock_guard<std::mutex> lock(jj->mu);
                                            jj->bytes = f->len;
                                            // The callback owns the frame's data and has to free
                                            // it, or each round would leak a whole 4 MiB event.
                                            // Only the length is kept for the check.
                                            std::free(f->data);
                                            jj->cv.notify_all();
                                        },
                                        &j);
    // The fake daemon has to hear from the client before it can send to it, so one command goes
    // out and is received before the loop. Neither is timed.
    zevra_proto_send_cmd(p, "{}");
    fake.receive(nullptr, 5000);
    const std::string text(UDP_MAX_LOGICAL, 'e');
    uint16_t id = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(j.mu);
            // Cleared before the send and not after it: every event has the same size, so the last
            // round's value would end the wait at once, and a later clear could wipe out an event
            // already joined.
            j.bytes = 0;
        }
        // Each event gets a new id, starting at 1, so its fragments cannot be taken for those of
        // the event before.
        fake.send_fragmented(CTRL_TYPE_EVENT_FRAG, text, ++id);
        std::unique_lock<std::mutex> lock(j.mu);
        // The predicate is tested before sleeping, so an event joined between the send and this
        // line still counts although its notification has already passed.
        if (!j.cv.wait_for(lock, std::chrono::seconds(10), [&] { return j.bytes == text.size(); }))
            state.SkipWithError("not joined");
    }
    // The link's callback holds a pointer to j, so the link is destroyed while j still exists.
    zevra_proto_destroy(p);
}
BENCHMARK(BM_FragmentedEvent4MiB)->Iterations(20)->Unit(benchmark::kMillisecond);

int g_refresh_answers = 0;

void count_answer(client_state *, const char *, const char *) { g_refresh_answers++; }

// One counting row for each handler name the refresh stores.
const cr_row k_refresh_rows[] = {
#define ROW(name) {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = name, .on_answer = count_answer}
    ROW("cs_radio_on_get_status_resp"), ROW("cs_audio_on_get_backends_resp"), ROW("cs_outbox_on_get_outbox_resp"),
    ROW("cs_stations_on_resp"), ROW("cs_links_on_resp"), ROW("cs_net_on_resp"), ROW("cs_messages_on_get_messages_resp"),
    ROW("cs_messages_on_sent_chat_resp"), ROW("cs_mail_on_list_resp"), ROW("cs_mail_on_carried_resp"),
    ROW("cs_poi_on_get_pois_resp"), ROW("cs_radio_on_get_config_resp"), ROW("cs_radio_on_get_fzevra_resp"),
    ROW("cs_radio_on_get_keying_resp"), ROW("cs_crypto_on_status_resp"), ROW("cs_emergency_backfill"),
    ROW("cs_emergency_on_codes_resp"), ROW("cs_overlay_on_list_resp"), ROW("cs_seats_on_claims_resp"),
    ROW("cs_cluster_on_status_resp"), ROW("on_rig_settings"), ROW("on_rig_state_resp"),
#undef ROW
};

void BM_SignInToRefresh(benchmark::State &state) {
    // Clearing the routes first means that the 22 counting rows are the only ones, and each answer
    // costs a single increment and no model's work.
    cr_reset();
    cr_register("refresh counter", k_refresh_rows);
    for (auto _ : state) {
        // The count has to be back at 0 before the sign-in, or the 22 answers of the iteration
        // before would end the wait below at once.
        g_refresh_answers = 0;
        client_state *cs = signed_in();
        if (cs->link_state != ZC_CONNECTED) {
            state.SkipWithError("sign-in refused");
            client_state_destroy(cs);
            break;
        }
        act_install_event_subs(cs);
        act_refresh_all(cs);
        client_tick_until([&] { client_state_tick(cs); }, [&] { return g_refresh_answers >= 22; }, 30000);
        // Taking the client down is not timed; the sign-in, the event subscriptions and the
        // refresh are.
        state.PauseTiming();
        client_state_destroy(cs);
        state.ResumeTiming();
    }
    client_seams_install(nullptr);
}
// The daemon takes five sign-ins from one address in ten seconds; a sixth is refused and would
// measure the refusal, so the runs stay under that with the round-trip benchmark's sign-in.
BENCHMARK(BM_SignInToRefresh)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
