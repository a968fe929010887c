#include "daemon/rxsessions/rx_asks.h"

#include "common/lent_table.h"

namespace {

// ---- Answers without the part ------------------------------------------------------------------

uint64_t no_holds(event_loop *) { return 0; }
bool no_repair(event_loop *, uint64_t) { return false; }
int none_confirmed(event_loop *, uint32_t) { return 0; }
bool no_busy_replier(event_loop *, const char *, uint64_t, uint64_t *, uint8_t **) { return false; }
bool no_sense(event_loop *, uint64_t) { return false; }

int no_bindings(event_loop *, const mac_input *, uint64_t, const char *) { return 0; }
bool no_relay_for(event_loop *, int32_t, const uint8_t *, uint64_t, uint8_t *, uint16_t *) { return false; }
void no_series(event_loop *, const uint8_t *) {}

bool not_delivered(event_loop *, const ota_rx_payload *, const uint8_t *, const char *, const char *, int32_t,
                   uint16_t) {
    return false;
}
void not_recorded(event_loop *, const ota_rx_payload *, const char *, const char *, int32_t, uint16_t) {}

const rx_send_side_ops k_no_send_side = {.holds_until = no_holds,
                                         .bcast_repair_collecting = no_repair,
                                         .own_mail_confirmed = none_confirmed,
                                         .cts_replier_busy = no_busy_replier,
                                         .frame_sense = no_sense,
                                         .fm_voice_hold = no_sense};
const rx_relay_ops k_no_relay = {
    .opener_heard = no_bindings, .for_take = no_relay_for, .series_superseded = no_series};
const rx_receive_ops k_no_receive = {.deliver = not_delivered, .record_overheard = not_recorded};

// ---- Installed tables --------------------------------------------------------------------------

// Counted: each loop's part installs the same table.
constinit lent_table<rx_send_side_ops> g_send_side{.name = "rx_send_side_ops"};
constinit lent_table<rx_relay_ops> g_relay{.name = "rx_relay_ops"};
constinit lent_table<rx_receive_ops> g_receive{.name = "rx_receive_ops"};

template <typename T>
const T &current(const lent_table<T> &slot, const T &absent) {
    const T *ops = slot.get();
    return ops ? *ops : absent;
}

}  // namespace

bool rx_send_side_install(const rx_send_side_ops *ops) { return g_send_side.install_part(ops); }
void rx_send_side_uninstall(const rx_send_side_ops *ops) { g_send_side.uninstall_part(ops); }
bool rx_relay_install(const rx_relay_ops *ops) { return g_relay.install_part(ops); }
void rx_relay_uninstall(const rx_relay_ops *ops) { g_relay.uninstall_part(ops); }
bool rx_receive_install(const rx_receive_ops *ops) { return g_receive.install_part(ops); }
void rx_receive_uninstall(const rx_receive_ops *ops) { g_receive.uninstall_part(ops); }

const rx_send_side_ops &rx_send_side() { return current(g_send_side, k_no_send_side); }
const rx_relay_ops &rx_relay() { return current(g_relay, k_no_relay); }
const rx_receive_ops &rx_receive() { return current(g_receive, k_no_receive); }
