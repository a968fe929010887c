// The held mail's asks of the mail roles: the nets keep what they ask of the send side (arm a
// courier carry, queue a TAKEN notice, close a mailbox copy) while they run, and the code that
// called into them hands the asks on here right after. Loop thread only.
#pragma once

struct event_loop;

// Has the courier, the TAKEN notices and the mailbox copies act on every kept ask, oldest first,
// and gives each outcome back to the held mail, which logs it.
void sendq_mail_held_asks_run(event_loop *loop);
