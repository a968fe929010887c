/*
 * Gives each event loop one air record and hands out pointers into it. air_record_of asks the loop
 * for the record, passing make_record and destroy_record to build and release it, and seeds it
 * once from the loop's own values. The other accessors go through it, so whichever is called first
 * gets a seeded record.
 */
#include "daemon/air/air_record.h"

#include <cstdlib>
#include <new>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/slot_draw.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"

namespace {

void *make_record(event_loop *) {
    auto *r = new (std::nothrow) air_record{};
    if (!r) return nullptr;
    // Nothing else in the record has been set up yet, so a plain delete is enough here.
    if (!csq_init(&r->send_queue)) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "Failed to initialize client send queue");
        delete r;
        return nullptr;
    }
    rx_delivered_recent_init(&r->delivered_recent);
    mail_just_delivered_init(&r->mail_delivered);
    clock_notice_init(&r->clock);
    return r;
}

void destroy_record(void *rec) {
    auto *r = static_cast<air_record *>(rec);
    csq_destroy(&r->send_queue);
    tx_exchange_reset(&r->outstanding, &r->longburst);
    // Both kept arrays have RXKP_SLOTS entries, and each is cleared before the record that holds
    // them is deleted.
    for (int i = 0; i < RXKP_SLOTS; ++i) {
        rxkpb_clear(&r->kept_bulk[i]);
        rxkpsb_clear(&r->kept_sb[i]);
    }
    delete r;
}

}  // namespace

void air_handlers_install(event_loop *loop) {
    air_record_of(loop);  // made before the run: the control thread reads the lanes and held requests
    event_loop_set_handler(loop, LOOP_MSG_APRS_ONESHOT, handle_aprs_oneshot, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_TX_INHIBIT, handle_tx_inhibit, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_BEACON_NOW, handle_beacon_now, nullptr);
    event_loop_set_handler(loop, LOOP_MSG_BEACON_ONESHOT, handle_beacon_oneshot, nullptr);
}

// Null comes back only for a null loop; a record that cannot be made ends the process.
air_record *air_record_of(const event_loop *cloop) {
    if (!cloop) return nullptr;
    event_loop *loop = const_cast<event_loop *>(cloop);
    void *rec = event_loop_record_of(loop, EL_RECORD_AIR, make_record, destroy_record);
    if (!rec) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "The air record could not be made (out of memory). The station cannot run.");
        std::abort();
    }
    auto *r = static_cast<air_record *>(rec);
    // Callers on several threads may arrive together: one seeds, the others wait until it is done.
    std::call_once(r->seeded, [&] {
        announce_gate_init(&r->gate, slot_draw_seed(event_loop_callsign(loop), 0, slot_tag("gate")));
        mac_reactive_beacon_init(&r->beacons.reactive);
        air_inhibit_seed(loop, &r->inhibit);
        // Set after air_inhibit_seed, so this time is the one that stays.
        r->inhibit.set_ms = event_loop_created_ms(loop);  // the launch hold began with the loop
        const uint32_t entropy = event_loop_entropy_word(loop);
        // A xorshift generator started at 0 yields only zeros, so a fixed non-zero word stands in.
        r->emit.xorshift = entropy ? entropy : 0x9e3779b9u;
        // The convergence's jitter: the loop's creation time over its address entropy.
        r->beacons.conv_jitter_seed =
            uint32_t(event_loop_created_ms(loop)) ^ uint32_t(platform_addr_entropy(loop));
    });
    return r;
}

rx_delivered_recent *air_delivered_recent(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->delivered_recent : nullptr;
}

mail_just_delivered *air_mail_delivered(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->mail_delivered : nullptr;
}

// Points at the first of RXKP_SLOTS entries, not at a single one.
rx_kept_partial *air_kept_bulk(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? r->kept_bulk : nullptr;
}

rx_kept_partial *air_kept_sb(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? r->kept_sb : nullptr;
}
