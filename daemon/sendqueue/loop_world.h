// What the send side answers to the rest of the daemon, in one place: the event loop's world table
// (el_world_ops: segmented send, listen holds, frame sense, FM voice, yield, owed answers), the send
// queue's own world table (sendq_world_ops: adapters on the loop's NAV book, pacing, chain listen,
// receiver, overheard peers, relay engine and transmitter) and the receive sessions' send-side
// slots (bulk opener admission, CTS replier, link estimate, frame sense, yield). The slots of parts
// not built (tune, emergency, nets, mail roles) stay empty. Installed by the daemon after the send
// queue and the receive sessions; loop thread only.
#pragma once

struct event_loop;
struct sendq;

void sendq_world_install(sendq *sq);
void sendq_world_remove(sendq *sq);
