/*
 * Keeps the process's one table of send-side functions and hands it to the receive code on
 * request. While none is installed, a built-in table of neutral answers takes its place, so a
 * caller may use every slot without a null test.
 */
#include "daemon/rxsessions/rx_asks.h"

#include "common/lent_table.h"

namespace {

// ---- Answers without the part ------------------------------------------------------------------

uint64_t no_holds(event_loop *) { return 0; }
bool no_repair(event_loop *, uint64_t) { return false; }
int none_confirmed(event_loop *, uint32_t) { return 0; }
// Leaves until_ms and logged unwritten, so they may be read only after a true answer.
bool no_busy_replier(event_loop *, const char *, uint64_t, uint64_t *, uint8_t **) { return false; }
bool no_sense(event_loop *, uint64_t) { return false; }

const rx_send_side_ops k_no_send_side = {.holds_until = no_holds,
                                         .bcast_repair_collecting = no_repair,
                                         .own_mail_confirmed = none_confirmed,
                                         .cts_replier_busy = no_busy_replier,
                                         .frame_sense = no_sense,
                                         .fm_voice_hold = no_sense};

// ---- Installed tables --------------------------------------------------------------------------

// Counted: each loop's part installs the same table.
constinit lent_table<rx_send_side_ops> g_send_side{.name = "rx_send_side_ops"};

// The slot is read anew at each call; a reference kept from an earlier call does not follow a
// later install or uninstall.
template <typename T>
const T &current(const lent_table<T> &slot, const T &absent) {
    const T *ops = slot.get();
    return ops ? *ops : absent;
}

}  // namespace

bool rx_send_side_install(const rx_send_side_ops *ops) { return g_send_side.install_part(ops); }
void rx_send_side_uninstall(const rx_send_side_ops *ops) { g_send_side.uninstall_part(ops); }

const rx_send_side_ops &rx_send_side() { return current(g_send_side, k_no_send_side); }
