// How many entries of the operator's own lists the station and the client keep: one figure per
// list for both programs, so a list the client holds whole is one the station keeps whole, and a
// save of more is refused with the reason instead of being cut. Header only, no state.
#pragma once

inline constexpr int LIST_QSOS_MAX = 2000;        // logbook contacts
inline constexpr int LIST_BEACONS_MAX = 16;       // beacon slots
inline constexpr int LIST_FRIENDS_MAX = 32;       // friends
inline constexpr int LIST_MAP_OBJECTS_MAX = 256;  // map objects
