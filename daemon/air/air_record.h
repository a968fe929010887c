// The air folder's own record: the memories of the own exchange that the receive side, the MAC, the
// relay and the mail roles read (recent deliveries, kept partials, message times and the clock
// notice), the APRS beacon's schedule, the hellos' rotation, the pacing of own offers, the book of
// lanes held, the announce gate, the beacons' holds, the chain-listen windows, the transmit hold,
// the client send queue and the own exchange with its series. The loop keeps it for this folder in its EL_RECORD_AIR slot without knowing its shape;
// it is made on first use and freed with the loop. Loop thread, except that the daemon sets the
// clock's confirmation source before the run.
#pragma once
#include <cstdint>
#include <mutex>

#include "daemon/air/announce_gate.h"
#include "daemon/air/aprs_beacon.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/beacons.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/heard_links.h"
#include "daemon/air/kept_partials.h"
#include "daemon/air/net_holds.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/msg_times.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/pacing.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/send_holds.h"
#include "daemon/air/tx_inhibit.h"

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
    air_net_holds net;            // written by the nets alone
    tx_pacing pacing;  // the back-off between own paced offers (pacing.h)
    air_channel_sense sense;  // the channel sense and its latest mark (channel_sense.h)
    air_send_holds send_holds;  // written by the send queue alone (send_holds.h)
    nav_book nav;  // the lanes others said they hold (nav_book.h)
    announce_gate gate;  // seeded from the callsign when the record is made (announce_gate.h)
    beacon_redraw beacon_redraw_rec;
    air_beacon_state beacons;  // the beacons and the holds on voluntary transmissions (beacons.h)
    air_chain_listen_state chain;  // chain-listen windows (chain_listen.h)
    air_inhibit_state inhibit;  // the transmit hold's record (tx_inhibit.h)
    air_reply_holds replies;  // owed replies and the overheard exchange's listen (reply_holds.h)
    client_send_queue send_queue;  // sends waiting for the gatekeeper; locked by its own functions
    tx_outstanding outstanding;  // the own exchange; owns its buffers (outstanding.h)
    tx_longburst longburst;      // the own long-burst series; owns its buffers
    too_slow_list too_slow;
    air_emit_state emit;  // the emitters' lane draw, reply-to and ARQ grade (mac_emit.h)
    air_presence_token_state presence;  // the token's precision, set from any thread (presence_token.h)
    std::once_flag seeded;  // the gate and the reactive beacon are set up once, by the first user
};

// The loop's air record, made on first use (a reader holding a const loop makes it all the same);
// null without a loop. Aborts (logged) when it cannot be made, as the station cannot run without it.
air_record *air_record_of(const event_loop *loop);
// Installs the loop handlers of the air folder's messages (the APRS and beacon one-shots, the
// operator's beacon-now and transmit-inhibit presses). Once, before the run.
void air_handlers_install(event_loop *loop);
