// One tick of the mail work with every table full: four answer slots due while the channel is
// busy (each redrawn), 256 volunteer entries, eight delivery slots, an own GET and query waiting,
// eight announces parked, four repeated TAKENs due (redrawn), a held TAKEN answer, eight heard
// requests and an armed custody consideration; and the volunteer table's search for a station
// it does not hold.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/daemon/sendqueue/sendq_bench_station.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/mac_route.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/mail_route.h"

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

void fill_custody(sendq_mail &m, uint64_t now) {
    sendq_custody &c = m.custody;
    for (int i = 0; i < SENDQ_TAKEN_REANSWERS; i++)
        c.reanswers[i] =
            sendq_taken_reanswer{.used = true, .orig = "N0AAA", .crc16 = uint16_t(0x100 + i), .due_ms = now};
    c.hold = sendq_taken_hold{.used = true,
                              .orig = {},
                              .crc16 = 0x200,
                              .status = 0,
                              .place = 1,
                              .since_ms = now,
                              .due_ms = now + 60000,
                              .lane_hint = 1};
    for (int i = 0; i < SENDQ_REQUEST_ANSWERS; i++) {
        c.requests[i] = sendq_request_answer{};
        std::snprintf(c.requests[i].orig, sizeof c.requests[i].orig, "K%dREQ", i);
        c.requests[i].crc16 = uint16_t(0x300 + i);
        c.requests[i].last_ms = now;
    }
    c.cms = sendq_custody_consideration{};
    c.cms.active = true;
    c.cms.crc16 = 0x400;
    c.cms.due_ms = now + 60000;
}

void BM_MailPickupTickTablesFull(benchmark::State &state) {
    sendq_bench_station st;
    sendq_pickup &p = st.sq->mail.pickup;
    // The channel is busy: every due answer is redrawn, none posted.
    el_mac_state_set(st.loop, MAC_STATE_RX_TRANSMISSION, "BENCH", "NONE");
    sendq_mail_park &park = st.sq->mail.park;
    for (int i = 0; i < SENDQ_MAIL_PARK; i++) {
        park.parked[i] = static_cast<sendq_mail_announce *>(std::calloc(1, sizeof(sendq_mail_announce)));
        std::snprintf(park.parked[i]->what, sizeof park.parked[i]->what, "avail");
    }
    park.count = SENDQ_MAIL_PARK;
    for (auto _ : state) {
        const uint64_t now = platform_time_ms();
        fill(p, now);
        fill_custody(st.sq->mail, now);
        sendq_mail_announce_flush(st.sq, now);
        sendq_mail_pickup_tick(st.sq, now);
        benchmark::DoNotOptimize(p.answers[0].due_ms);
    }
    sendq_mail_announce_clear(st.sq);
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
