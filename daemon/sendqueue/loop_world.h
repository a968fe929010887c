// The event loop's world table (el_world_ops) as far as the parts of this daemon answer it: the
// send queue's segmented send, the receive sessions' overhear listen hold and the relay engine's
// result listen hold. The slots of parts not built (tune, emergency, nets, mail roles) stay empty.
// Installed by the daemon after the send queue and the receive sessions; loop thread only.
#pragma once

struct sendq;

void sendq_world_install(sendq *sq);
void sendq_world_remove(sendq *sq);
