// The roster copy: its bytes, the reader and the merge.
#include "daemon/nets/net_roster_copy.h"

#include <cstring>

#include "daemon/frames/callsign.h"

namespace {

// Big-endian: the top byte of the 48 goes first, and bits above 48 are dropped. It must stay the
// mirror of get_packed48.
void put_packed48(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 6; i++) p[i] = uint8_t(v >> (40 - 8 * i));
}

uint64_t get_packed48(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = (v << 8) | p[i];
    return v;
}

}  // namespace

size_t net_roster_copy_build(const net_state *ns, uint8_t *out, size_t cap, int *rows_out) {
    if (rows_out) *rows_out = 0;
    if (!ns || !out || cap < NET_ROSTER_COPY_HEAD) return 0;
    out[0] = NET_ROSTER_COPY_KIND;
    put_packed48(out + 1, ns->net_packed);
    out[7] = uint8_t(ns->edition & 0x0F);
    std::memset(out + 8, 0, 6);
    // A pack that fails may leave bytes behind, so the field is cleared again and the owner goes
    // out as six zero bytes.
    if (ns->owner[0] && !callsign_compress(ns->owner, out + 8)) std::memset(out + 8, 0, 6);
    size_t at = NET_ROSTER_COPY_HEAD;
    int n = 0;
    for (int i = 0; i < ns->roster_count && n < NET_ROSTER_MAX; i++) {
        const net_roster_row &row = ns->roster[i];
        uint8_t packed[6];
        if (!callsign_compress(row.callsign, packed)) continue;
        // A full buffer fails the whole copy instead of cutting it short; rows_out then stays 0.
        if (at + NET_ROSTER_COPY_ROW > cap) return 0;
        std::memcpy(out + at, packed, 6);
        out[at + 6] = row.number;
        out[at + 7] = uint8_t(row.flags & NET_ROSTER_COPY_FLAGS);
        at += NET_ROSTER_COPY_ROW;
        n++;
    }
    // Written last, because rows that do not pack are skipped and the count must match the rows
    // present.
    out[14] = uint8_t(n);
    if (rows_out) *rows_out = n;
    return at;
}

bool net_roster_copy_read(const uint8_t *p, size_t len, net_roster_copy *out) {
    if (!p || !out || len < NET_ROSTER_COPY_HEAD || p[0] != NET_ROSTER_COPY_KIND) return false;
    const uint8_t n = p[14];
    // The length may exceed the need but not fall below it: n = 2 needs 15 + 16 = 31 bytes. The
    // checks come before out is written, so a refusal leaves it untouched.
    if (n > NET_ROSTER_MAX || len < NET_ROSTER_COPY_HEAD + NET_ROSTER_COPY_ROW * size_t(n)) return false;
    out->net_packed = get_packed48(p + 1);
    out->edition = uint8_t(p[7] & 0x0F);
    std::memcpy(out->owner, p + 8, 6);
    out->n = n;
    out->rows = p + NET_ROSTER_COPY_HEAD;
    return true;
}

net_roster_merge net_roster_copy_merge(net_state *ns, const net_roster_copy *copy, const char *own_callsign) {
    net_roster_merge m{};
    if (!ns || !copy) return m;
    m.rows = copy->n;
    // With 3 held and 4 in the copy, rows already on the roster stay as they are and missing ones
    // are still added. A held 0 counts as no edition.
    const bool other_edition = ns->last_edition && ns->last_edition != copy->edition;
    for (int i = 0; i < copy->n; i++) {
        const uint8_t *r = copy->rows + NET_ROSTER_COPY_ROW * size_t(i);
        const uint8_t number = r[6];
        const uint8_t flags = uint8_t(r[7] & 0x3F);
        char cs[16] = "";
        if (callsign_is_reserved(r) || !callsign_decompress(r, cs, sizeof cs) || !callsign_is_valid(cs))
            continue;
        if (number == 0 || number > NET_ROSTER_MAX || net_cs_equal(cs, own_callsign)) continue;
        const net_roster_row *have = net_roster_find_c(ns, cs);
        if (have && other_edition) continue;
        if (have && have->number == number &&
            (have->flags & ~NET_ROW_NOT_HEARD) == (flags & ~NET_ROW_NOT_HEARD))
            continue;
        if (net_roster_take(ns, own_callsign, cs, number, flags, NET_SOURCE_COPY, copy->edition, nullptr) < 0)
            continue;
        // have was looked up before the take, so it still tells whether the row is new.
        if (have)
            m.changed++;
        else
            m.added++;
    }
    // An edition of 0 in the copy leaves the net without one.
    if (!ns->last_edition && copy->edition) {
        ns->last_edition = copy->edition;
        ns->edition = copy->edition;
    }
    return m;
}
