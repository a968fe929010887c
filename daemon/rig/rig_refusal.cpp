// The operator's change refused, in the order the reasons weigh.
#include "daemon/rig/rig_settings.h"
#include "daemon/rig/rig_thread.h"

// Picks the first reason that stops an operator's change and returns it as a finished sentence;
// null means the change may go ahead, and a null f also gives null. The order of the tests is the
// priority, so a change with several reasons against it reports just the earliest. It keeps no
// state and returns string literals, so a caller can alter one fact and ask again, and never frees
// the text.
const char *rig_operator_set_refusal(const rig_refusal_facts *f) {
    if (!f) return nullptr;
    // One can_do flag serves all kinds of change, and the kind flags only choose the words. With
    // none of them set the change is taken to be a mode change.
    if (!f->can_do) {
        if (f->control_change) return "This radio's rig file has no controls: use the radio itself.";
        if (f->power_change) return "This radio's rig file cannot set the power in watts: set it on the radio.";
        if (f->freq_change) return "This radio's rig file cannot set the frequency: turn the dial on the radio.";
        return "This radio's rig file cannot set the mode: set it on the radio.";
    }
    if (f->control_change) {
        if (f->no_such_control) return "Not changed: this radio's rig file has no such control or value.";
        if (f->control_transmits && f->cannot_watch)
            return "Not done: this radio's rig file cannot read whether the radio transmits or unkey it, so Zevra "
                   "could not watch it. Use the radio's own button.";
        if (f->control_transmits && f->tune_running) return "Not done: this radio's tune is already running.";
    }
    if (f->port_lost) return "Not changed: the radio is not connected (its port is lost); Zevra reconnects when it is back.";
    // Both holds are tested before plain transmitting, because their cure differs: the operator
    // must go to the radio or wait for receive to be read, not just try again.
    if (f->tx_hold == RIG_TX_HOLD_STUCK)
        return "Not done: the radio is stuck transmitting and Zevra could not release it. Zevra keys and changes "
               "nothing until it reads receive again: stop it at the radio.";
    if (f->tx_hold == RIG_TX_HOLD_FOREIGN)
        return "Not done: the radio transmits and Zevra did not key it. Zevra keys and changes nothing until it "
               "reads receive again.";
    if (f->transmitting) return "Not changed: the radio is transmitting or about to. Try again when it is back on receive.";
    if (f->tune_or_selftest) return "Not changed: Tune or the radio self test is running. Try again when it has finished.";
    if (f->profile_running) return "Not changed: the CAT profile is running. Try again when it has finished.";
    if (f->settings_busy) return "Not changed: Zevra is setting the radio settings you agreed to. Try again in a moment.";
    if (f->power_not_back) return "Not changed: the radio self test has not put the power back yet. Try again in a moment.";
    if (f->read_only) return "Not changed: you said never to this radio's setup, so Zevra sends it nothing but keying.";
    // Tested for each kind of change, not only frequency, so a caller must set freq_covered to
    // true even for power or a control or it gets the refusal below.
    if (f->freq_covered) return nullptr;
    return "Not changed: this rig file covers only other frequencies, so nothing was sent.";
}
