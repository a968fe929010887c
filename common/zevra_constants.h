// Constants every layer of the program shares: the epoch its on-air times count from and the
// broadcast address. Header only, no state.
#pragma once

#include <cstdint>

// Unix ms of the program's epoch, 2020-04-20 00:00:00 UTC: on-air times are seconds from it,
// and a stored stamp below it came from a clock that was not set.
inline constexpr int64_t ZEVRA_EPOCH_UNIX_MS = 1587340800000LL;

// The broadcast address as text; its packed form is CALLSIGN_BROADCAST_PACKED of
// daemon/frames/callsign.h.
#define CALLSIGN_BROADCAST "0CQCQCQ"
