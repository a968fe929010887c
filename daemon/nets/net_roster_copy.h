// The roster copy a member sends another member that asked for the roster (payload NET_ROSTER,
// record kind 1): the net, the edition, the owner and up to 127 rows of callsign, number and flags,
// 15 + 8n bytes. The builder writes the record from the net record; the reader checks a copy from
// the air and the merge takes its rows into the roster. Pure functions of their arguments; the
// loop thread calls them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/nets/net_state.h"

constexpr uint8_t NET_ROSTER_COPY_KIND = 1;
constexpr size_t NET_ROSTER_COPY_HEAD = 15;
constexpr size_t NET_ROSTER_COPY_ROW = 8;
constexpr size_t NET_ROSTER_COPY_MAX = NET_ROSTER_COPY_HEAD + NET_ROSTER_COPY_ROW * NET_ROSTER_MAX;
// Row flags that travel in a copy (not-heard, the 0x40 and 0x80 bits stay home).
constexpr uint8_t NET_ROSTER_COPY_FLAGS = 0x3D;

// A copy as read: rows points into the caller's bytes (n rows of 8 bytes).
struct net_roster_copy {
    uint64_t net_packed;
    uint8_t edition;
    uint8_t owner[6];
    uint8_t n;
    const uint8_t *rows;
};

// Writes the copy of the station's roster into out (rows in roster order, a row whose callsign
// does not pack left out); the length, or 0 when cap is below the copy's size.
size_t net_roster_copy_build(const net_state *ns, uint8_t *out, size_t cap, int *rows_out = nullptr);
// Reads a copy; false (nothing kept) when shorter than its head, not record kind 1, more than 127
// rows or shorter than 15 + 8n bytes.
bool net_roster_copy_read(const uint8_t *p, size_t len, net_roster_copy *out);

// What a merge did.
struct net_roster_merge {
    int rows;     // rows in the copy
    int added;    // rows the roster did not hold
    int changed;  // rows that took another number or other flags
};
// Takes the copy's rows into the roster: only missing rows when the station holds a last edition
// that differs from the copy's, else every row that is missing or differs in number or flags
// (the not-heard flag aside); without a held edition the copy's becomes the net's. Rows that do not
// unpack, are reserved, carry number 0 or are own_callsign's are skipped.
net_roster_merge net_roster_copy_merge(net_state *ns, const net_roster_copy *copy, const char *own_callsign);
