/*
 * Dispatches MAC actions and table decisions through functions kept in the loop's receive record.
 * The executor has no default, so until one is set el_mac_exec does nothing and returns false. The
 * decision and chain steps instead fall back to mac_sm_decide and frame_chain_sm_step.
 */
#include "daemon/loop/mac_route.h"

#include "daemon/loop/event_loop_state.h"
#include "daemon/tx/frame_chain.h"
#include "daemon/tx/mac_input.h"
#include "daemon/tx/mac_sm.h"

void event_loop_set_mac_executor(event_loop *loop, el_mac_exec_fn fn, void *user) {
    if (!loop) return;
    loop->rx.mac_exec = fn;
    loop->rx.mac_exec_user = user;
}

bool el_mac_exec(event_loop *loop, uint32_t action, uint32_t next, const mac_facts *facts, mac_input *input,
                 uint32_t *reached) {
    // On false, reached keeps whatever the caller put there.
    if (!loop || !loop->rx.mac_exec) return false;
    uint32_t r = loop->rx.mac_exec(loop, action, next, facts, input, loop->rx.mac_exec_user);
    if (reached) *reached = r;
    return true;
}

void event_loop_set_mac_tables(event_loop *loop, const el_mac_tables *tables) {
    // The table is copied, so the caller's may go away afterwards; null puts both built-in
    // functions back.
    if (loop) loop->rx.tables = tables ? *tables : el_mac_tables{};
}

uint32_t el_mac_decide(event_loop *loop, uint32_t state, const mac_facts *facts, uint32_t *next,
                       uint32_t *row_id) {
    if (loop && loop->rx.tables.mac_decide) return loop->rx.tables.mac_decide(state, facts, next, row_id);
    return mac_sm_decide(state, facts, next, row_id);
}

frame_chain_result el_chain_step(event_loop *loop, uint32_t state, const frame_chain_input *input) {
    if (loop && loop->rx.tables.chain_step) return loop->rx.tables.chain_step(state, input);
    return frame_chain_sm_step(state, input);
}
