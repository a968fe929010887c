/*
 * Makes and frees the loop's MAC record and reaches it through one lookup, which creates it on
 * first use, so an executor or tables can be installed before anything else has touched the MAC.
 */
#include "daemon/mac/mac_record.h"

#include <new>

#include "daemon/loop/event_loop.h"
#include "daemon/loop/mac_word.h"

mac_record *mac_record_create() { return new (std::nothrow) mac_record{}; }

void mac_record_destroy(mac_record *rec) { delete rec; }

mac_record *mac_record_of(event_loop *loop) {
    const auto make = [](event_loop *) -> void * { return mac_record_create(); };
    const auto destroy = [](void *r) { mac_record_destroy(static_cast<mac_record *>(r)); };
    return static_cast<mac_record *>(event_loop_record_of(loop, EL_RECORD_MAC, make, destroy));
}

void mac_set_executor(event_loop *loop, mac_exec_fn fn, void *user) {
    if (mac_record *rec = mac_record_of(loop)) {
        rec->exec = fn;
        rec->exec_user = user;
    }
}

bool mac_exec_installed(event_loop *loop, uint32_t action, uint32_t next, const mac_facts *facts,
                        mac_input *input, uint32_t *reached) {
    const mac_record *rec = mac_record_of(loop);
    // Leaves before *reached is written; exec_action relies on that and presets the value that
    // stands when no executor is in place.
    if (!rec || !rec->exec) return false;
    const uint32_t r = rec->exec(loop, action, next, facts, input, rec->exec_user);
    if (reached) *reached = r;
    return true;
}

void mac_set_tables(event_loop *loop, const mac_tables *tables) {
    if (mac_record *rec = mac_record_of(loop)) rec->tables = tables ? *tables : mac_tables{};
    // The chain step is kept on the loop's word, not only in the record, so both have to change
    // together.
    el_mac_set_chain_table(loop, tables ? tables->chain_step : nullptr);
}
