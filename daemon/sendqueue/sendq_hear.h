// What the send side hears through the loop's frame router: the verdict on a CTS, checkpoints of
// the own segmented send, the channel holds for others' exchanges and the grant this station gave
// being used. sendq_hear_install installs the send side's one table of answers on the loop
// (el_send_ops, defined here); sendq_hear_uninstall removes it. Loop thread (install before the run).
#pragma once

struct sendq;

void sendq_hear_install(sendq *sq);
void sendq_hear_uninstall(sendq *sq);
