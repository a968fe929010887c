// One tick of the mail pickup's work with every table full: four answer slots due while the
// channel is busy (each redrawn), 256 volunteer entries, eight delivery slots, and an own GET
// and query waiting; and the volunteer table's search for a station it does not hold.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/daemon/sendqueue/sendq_bench_station.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/mac/mac_route.h"
#include "daemon/sendqueue/mail_pickup.h"

namespace {

void fill(sendq_pickup &p, uint64_t now) {
    for (int i = 0; i < SENDQ_AVAIL_SLOTS; i++) {
        sendq_avail_answer &a = p.answers[i];
        a.used = true;
        std::snprintf(a.requester, sizeof a.requester, "K%dREQ", i);
        a.due_ms = now;
    }
    for (int i = 0; i < SENDQ_VOLUNTEERS; i++) {
        std::snprintf(p.volunteers[i].callsign, sizeof p.volunteers[i].callsign, "K%dVOL", i);
        p.volunteers[i].last_schedule_ms = now;
        p.volunteers[i].told = 1;
    }
    for (int i = 0; i < SENDQ_DELIVERY_SLOTS; i++) {
        p.deliveries[i].used = true;
        p.deliveries[i].expires_ms = now + 300000;
        p.deliveries[i].tx_id = i + 1;
    }
    p.get_pending = 1;
    text_copy(p.get_gateway, sizeof p.get_gateway, "N0GGG", 10);
    p.get_deadline_ms = now + 60000;
    p.qry_pending = 1;
    p.qry_answer_due_ms = now + 60000;
}

void BM_MailPickupTickTablesFull(benchmark::State &state) {
    sendq_bench_station st;
    sendq_pickup &p = st.sq->mail.pickup;
    // The channel is busy: every due answer is redrawn, none posted.
    el_mac_state_set(st.loop, MAC_STATE_RX_TRANSMISSION, "BENCH", "NONE");
    for (auto _ : state) {
        const uint64_t now = platform_time_ms();
        fill(p, now);
        sendq_mail_pickup_tick(st.sq, now);
        benchmark::DoNotOptimize(p.answers[0].due_ms);
    }
}
BENCHMARK(BM_MailPickupTickTablesFull)->Unit(benchmark::kMicrosecond);

void BM_MailVolunteerPlaceFullTable(benchmark::State &state) {
    sendq_bench_station st;
    sendq_pickup &p = st.sq->mail.pickup;
    fill(p, platform_time_ms());
    uint32_t n = 0;
    for (auto _ : state) {
        char cs[11];
        std::snprintf(cs, sizeof cs, "N%uNEW", n++ % 1000);
        benchmark::DoNotOptimize(sendq_volunteer_place(&p, cs, platform_time_ms()));
    }
}
BENCHMARK(BM_MailVolunteerPlaceFullTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
