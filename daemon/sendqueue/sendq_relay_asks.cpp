/*
 * Forwards the send side's requests to the relay engine through one table shared by all loops,
 * which is why each call passes its loop along. A call fetches the table once and tests both it
 * and the single entry it needs, so an engine may leave entries null.
 */
#include "daemon/sendqueue/sendq_relay_asks.h"

#include "common/lent_table.h"

namespace {

// Counted: each loop's relay engine lends it.
constinit lent_table<sendq_relay_asks> g_asks{.name = "sendq_relay_asks"};

const sendq_relay_asks *asks() { return g_asks.get(); }

}  // namespace

bool sendq_relay_asks_install(const sendq_relay_asks *table) { return g_asks.install_part(table); }
void sendq_relay_asks_uninstall(const sendq_relay_asks *table) { g_asks.uninstall_part(table); }

void sendq_relay_search_clear(event_loop *loop) {
    const sendq_relay_asks *a = asks();
    if (a && a->search_clear) a->search_clear(loop);
}

void sendq_relay_carry_back(event_loop *loop, bool failed, uint64_t now) {
    const sendq_relay_asks *a = asks();
    if (a && a->carry_back) a->carry_back(loop, failed, now);
}

// False means either that the engine said no or that there was nobody to ask; the caller cannot
// tell the two apart.
bool sendq_relay_own_canceled(event_loop *loop, uint32_t tx_id, bool with_search) {
    const sendq_relay_asks *a = asks();
    return a && a->own_canceled && a->own_canceled(loop, tx_id, with_search);
}

bool sendq_relay_result_refused(event_loop *loop, uint64_t seq, uint64_t now) {
    const sendq_relay_asks *a = asks();
    return a && a->result_refused && a->result_refused(loop, seq, now);
}

bool sendq_relay_search_refused(event_loop *loop, uint64_t now) {
    const sendq_relay_asks *a = asks();
    return a && a->search_refused && a->search_refused(loop, now);
}

