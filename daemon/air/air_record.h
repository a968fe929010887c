// The air folder's own record: the memories of the own exchange that the receive side, the MAC, the
// relay and the mail roles read (recent deliveries, kept partials, message times and the clock
// notice), the APRS beacon's schedule, the hellos' rotation and the pacing of own offers. The loop keeps it for this folder in its EL_RECORD_AIR slot without knowing its shape;
// it is made on first use and freed with the loop. Loop thread, except that the daemon sets the
// clock's confirmation source before the run.
#pragma once
#include <cstdint>

#include "daemon/air/aprs_beacon.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/heard_links.h"
#include "daemon/air/kept_partials.h"
#include "daemon/air/msg_times.h"
#include "daemon/air/pacing.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/air/send_holds.h"

struct event_loop;

struct air_record {
    rx_delivered_recent delivered_recent;
    mail_just_delivered mail_delivered;
    rx_kept_partial kept_bulk[RXKP_SLOTS];  // filled by the receive sessions; own their buffers
    rx_kept_partial kept_sb[RXKP_SLOTS];
    clock_notice clock;
    air_clock_confirmed_fn clock_confirmed;  // null: no confirmations counted
    uint32_t clock_confirmed_seen;
    bool msg_time_seeded;
    air_aprs_state aprs;  // the APRS beacon's schedule and the pending one-shot
    air_hello_state hello;  // the hellos' pace and rotation
    air_distress_holds distress;  // written by the distress channel alone
    tx_pacing pacing;  // the back-off between own paced offers (pacing.h)
    air_channel_sense sense;  // the channel sense and its latest mark (channel_sense.h)
    air_send_holds send_holds;  // written by the send queue alone (send_holds.h)
};

// The loop's air record, made on first use; null without a loop. Aborts (logged) when it cannot be
// made, as the station cannot run without it.
air_record *air_record_of(event_loop *loop);
// Installs the loop handlers of the air folder's messages (the APRS one-shot). Once, before the run.
void air_handlers_install(event_loop *loop);
