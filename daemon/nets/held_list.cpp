/*
 * Packs the held-mail list into bytes, checks and unpacks it, and chooses the custodian. The
 * layout is kind, net in 6 bytes high byte first, packed custodian, entry count at byte 13, then
 * 14-byte entries of addressee, author and CRC low byte first. Build and parse must keep to the
 * same offsets, because receivers compare a tag computed over these bytes.
 */
#include "daemon/nets/held_list.h"

#include <cstring>
#include <strings.h>

#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/nets/net_state.h"

namespace {

constexpr int64_t k_custodian_heard_ms = 120000;

void put_net(uint64_t packed, uint8_t *out) {
    for (int i = 0; i < 6; i++) out[1 + i] = uint8_t(packed >> (8 * (5 - i)));
}

// A candidate may not be the addressee of a listed row, since custody exists to reach that station
// later.
bool eligible(const held_custodian_member &m, const char *own, const held_list_entry *rows, int row_count) {
    if (!m.callsign || !*m.callsign || (m.flags & NET_ROW_LEFT) || net_cs_equal(m.callsign, own))
        return false;
    for (int i = 0; i < row_count; i++)
        if (net_cs_equal(rows[i].addressee, m.callsign)) return false;
    return true;
}

}  // namespace

size_t held_list_build(uint64_t net_packed, const char *custodian, const held_list_entry *rows, int n,
                       uint8_t *out) {
    std::memset(out, 0, HELD_LIST_HEAD);
    out[0] = HELD_LIST_KIND;
    put_net(net_packed, out);
    // A custodian that does not pack becomes six zero bytes, and the list is still built.
    if (custodian && *custodian && !callsign_compress(custodian, out + 7)) std::memset(out + 7, 0, 6);
    int count = 0;
    for (int i = 0; i < n && count < HELD_LIST_MAX_ENTRIES; i++) {
        uint8_t *e = out + HELD_LIST_HEAD + HELD_LIST_ENTRY * size_t(count);
        // A skipped row does not advance count, so the next row overwrites its half-written entry.
        if (!callsign_compress(rows[i].addressee, e) || !callsign_compress(rows[i].author, e + 6)) continue;
        e[12] = uint8_t(rows[i].crc16 & 0xFF);
        e[13] = uint8_t(rows[i].crc16 >> 8);
        count++;
    }
    if (!count) return 0;
    out[13] = uint8_t(count);
    return HELD_LIST_HEAD + HELD_LIST_ENTRY * size_t(count);
}

size_t held_list_build_empty(uint64_t net_packed, uint8_t *out) {
    std::memset(out, 0, HELD_LIST_HEAD);
    out[0] = HELD_LIST_KIND;
    put_net(net_packed, out);
    return HELD_LIST_HEAD;
}

bool held_list_valid(const uint8_t *doc, size_t len) {
    return doc && len >= HELD_LIST_HEAD && doc[0] == HELD_LIST_KIND && doc[13] <= HELD_LIST_MAX_ENTRIES &&
           len == HELD_LIST_HEAD + HELD_LIST_ENTRY * doc[13];
}

bool held_list_parse(const uint8_t *doc, size_t len, held_list_doc *out) {
    if (!held_list_valid(doc, len)) return false;
    *out = held_list_doc{};
    for (int i = 0; i < 6; i++) out->net_packed = (out->net_packed << 8) | doc[1 + i];
    if (!callsign_decompress(doc + 7, out->custodian, sizeof out->custodian)) out->custodian[0] = 0;
    for (int i = 0; i < doc[13]; i++) {
        const uint8_t *e = doc + HELD_LIST_HEAD + HELD_LIST_ENTRY * size_t(i);
        // The entry is written in place and count moves on after both callsigns unpack, so
        // out->count can be lower than doc[13].
        held_list_entry &x = out->entries[out->count];
        if (!callsign_decompress(e, x.addressee, sizeof x.addressee) ||
            !callsign_decompress(e + 6, x.author, sizeof x.author))
            continue;
        x.crc16 = uint16_t(e[12] | (e[13] << 8));
        out->count++;
    }
    return true;
}

uint8_t held_list_tag(const uint8_t *doc, size_t len) {
    if (!doc || !len) return 0;
    return net_crc_fold(crc16(doc, len));
}

bool held_list_names(const held_list_doc *doc, const char *addressee, const char *author, uint16_t crc16) {
    if (!doc) return false;
    for (int i = 0; i < doc->count; i++) {
        const held_list_entry &e = doc->entries[i];
        if (e.crc16 == crc16 && net_cs_equal(e.addressee, addressee) && net_cs_equal(e.author, author))
            return true;
    }
    return false;
}

int held_custodian_pick(const held_custodian_member *members, int n, const char *own, const char *prev,
                        const held_list_entry *rows, int row_count, bool have_db, bool *prev_left) {
    int x = -1;
    if (prev && *prev)
        for (int i = 0; i < n && x < 0; i++)
            if (members[i].callsign && net_cs_equal(members[i].callsign, prev)) x = i;
    const bool has_prev = prev && *prev;
    bool left = has_prev;
    // A previous custodian that is missing or no longer eligible stays marked as left; an eligible
    // one stays if heard 120000 ms ago or less.
    if (x >= 0 && eligible(members[x], own, rows, row_count))
        left = !have_db || members[x].heard_age_ms < 0 || members[x].heard_age_ms > k_custodian_heard_ms;
    if (prev_left) *prev_left = has_prev && left;
    for (int i = 0; i < n; i++) {
        if (!eligible(members[i], own, rows, row_count) || members[i].alt_rank != 1) continue;
        // When the rank 1 alternate is the previous custodian and counts as gone, the rank gives
        // it no claim and the choice goes by hearing.
        if (i == x && left) break;
        return i;
    }
    if (x >= 0 && !left) return x;
    int best = -1;
    for (int i = 0; i < n; i++) {
        const held_custodian_member &m = members[i];
        if (!eligible(m, own, rows, row_count) || m.heard_age_ms < 0 || !m.heard_counts) continue;
        if (i == x && left) continue;
        // Ages of 5000 and 9000 ms pick the first; equal ages fall to the callsign, so roster
        // order does not decide.
        if (best < 0 || m.heard_age_ms < members[best].heard_age_ms ||
            (m.heard_age_ms == members[best].heard_age_ms &&
             strcasecmp(m.callsign, members[best].callsign) < 0))
            best = i;
    }
    return best;
}
