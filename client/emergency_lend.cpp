/*
 * Connects windows to actions: one call passes the emergency window a constant table of functions,
 * the desktop icons a tab-focusing function, and the nets window the compose action.
 */
#include "client/emergency_lend.h"

#include "client/actions/act_compose.h"
#include "client/actions/act_emergency.h"
#include "client/desktop/vdicons.h"
#include "client/windows/emergency_window.h"
#include "client/windows/nets_window.h"

namespace {

// Filled by position, so the order must match the fields of emergency_window_acts.
const emergency_window_acts k_emergency_acts = {
    act_emergency_send_form, act_emergency_all_clear, act_emergency_cancel, act_acknowledge_emergency,
    act_set_emergency_autorelay, act_emergency_answer,
};

}  // namespace

void client_emergency_window_lend() {
    emergency_window_lend(&k_emergency_acts);
    vdi_lend_emergency_tab(emergency_focus_tab);
    nets_window_lend_compose(act_compose_to);
}
