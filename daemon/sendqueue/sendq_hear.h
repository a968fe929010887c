// What the send side hears through the loop's frame router: the verdict on a CTS, checkpoints of
// the own segmented send, the channel holds for others' exchanges and the grant this station gave
// being used. sendq_hear_install puts the send side's answers into the loop's send table
// (el_send_ops); sendq_hear_uninstall empties it again. Loop thread (install before the run).
#pragma once

struct sendq;

void sendq_hear_install(sendq *sq);
void sendq_hear_uninstall(sendq *sq);
