// The client's clock in ms: the monotonic clock, or a replacement installed for the whole process
// (tests step it). The link's transport and session, the models and the toolkit (through its own
// vui_now_ms) all read it. Any thread.
#pragma once

#include <cstdint>

int64_t zevra_link_now_ms();
void zevra_link_set_clock(int64_t (*clock)());
