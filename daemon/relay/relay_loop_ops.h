// The relay engine behind the event loop's relay calls: the loop's relay frame routing asks the
// engine about its search and the messages it handed on through these. Installed when the receive
// sessions attach to a loop and removed when they detach; loop thread only.
#pragma once

struct event_loop;

void relay_install_loop_ops(event_loop *loop);
void relay_remove_loop_ops(event_loop *loop);
