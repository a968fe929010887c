// Every 11-byte announce unpacker of the relay, burst, geo, internet, APRS, hello and net
// families on arbitrary frames (dispatched on byte 0), with the net name and tally readers; and
// the length-taking readers (dNAK, weather payload, serialised address) on the whole input.
// Whatever unpacks must pack again, and the packed frame must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/frames/burst_frame.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/relay_frame.h"

namespace {

void check(bool ok) {
    // abort() rather than assert(), so the checks also hold in builds with NDEBUG.
    if (!ok) std::abort();
}

// Unpack; when that succeeds, pack, unpack and pack again: both packed frames must agree.
template <typename Rec>
void cycle(const uint8_t *f, int (*unpack)(const uint8_t *, Rec *), int (*pack)(const Rec *, uint8_t *)) {
    // Both records start zeroed, so a field that unpack leaves alone has the same value in each.
    Rec a{}, b{};
    uint8_t p1[11], p2[11];
    // A frame of another kind, or a record that pack refuses, ends the cycle without a failure.
    // Once p1 exists, each later step has to succeed.
    if (unpack(f, &a) != 0 || pack(&a, p1) != 0) return;
    // The comparison is between p1 and p2, not with f: the input may carry bits that the record
    // does not keep, and these are gone after the first pack.
    check(unpack(p1, &b) == 0 && pack(&b, p2) == 0 && std::memcmp(p1, p2, 11) == 0);
}

// The same cycle for functions that take or report a length. Calls look alike for both forms; the
// signatures of the two functions passed select the overload and give Rec.
template <typename Rec>
void cycle(const uint8_t *f, int (*unpack)(const uint8_t *, size_t, Rec *),
           int (*pack)(const Rec *, uint8_t *, size_t *)) {
    Rec a{}, b{};
    uint8_t p1[11], p2[11];
    size_t len = 0;
    if (unpack(f, 11, &a) != 0 || pack(&a, p1, &len) != 0) return;
    check(unpack(p1, 11, &b) == 0 && pack(&b, p2, &len) == 0 && std::memcmp(p1, p2, 11) == 0);
}

// Mail available and mail get: the record is the 11-byte frame itself.
void cycle_frame_record(const uint8_t *f, int (*unpack)(const uint8_t *, uint8_t *),
                        int (*pack)(const uint8_t *, uint8_t *)) {
    uint8_t rec[11], p[11];
    if (unpack(f, rec) != 0) return;
    // Stricter than cycle: an accepted frame has to come back byte for byte as it came in.
    check(pack(rec, p) == 0 && std::memcmp(p, f, 11) == 0);
}

void net_frame(const uint8_t *f) {
    cycle(f, unpack_heartbeat, pack_heartbeat);
    cycle(f, unpack_net_roster, pack_net_roster);
    cycle(f, unpack_net_join, pack_net_join);
    cycle(f, unpack_net_roll, pack_net_roll);
    cycle(f, unpack_net_checkin, pack_net_checkin);
    cycle(f, unpack_net_roster_req, pack_net_roster_req);
    cycle(f, unpack_net_instruct, pack_net_instruct);
    net_tally t{};
    if (unpack_net_tally(f, &t) == 0) {
        // 128 bits in two words. The top bit of set[1] is bit 127, which is member 128 when
        // members count from 1.
        uint64_t set[2] = {0, 0};
        net_tally_missing(&t, f[9], f[10], set);
        check((set[1] >> 63) == 0);  // member 128 is never named
        uint8_t p[11];
        pack_net_tally(&t, p);
    }
    net_heartbeat h{};
    if (unpack_heartbeat(f, &h) == 0) {
        char name[NET_NAME_MAX + 1];
        uint64_t again = 0;
        // An empty name is skipped, and pack may refuse the text. If it does pack, it must give
        // the same 64-bit value that the heartbeat carried.
        if (net_name_unpack(h.name, name, sizeof name) && name[0])
            check(!net_name_pack(name, &again) || again == h.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The length-taking readers see the whole input.
    dnak_frame d;
    // These readers run before the 11-byte test below, so they also meet empty and short inputs.
    deserialize_dnak_frame(data, size, &d);
    inet_weather_header h;
    inet_weather_entry entries[INET_WEATHER_MAX_ENTRIES];
    size_t n = 0;
    if (decode_inet_weather_payload(data, size, &h, entries, &n) == 0) check(n <= INET_WEATHER_MAX_ENTRIES);
    geo_address a;
    const size_t used = deserialize_address(data, size, &a);
    check(used <= size);
    // Zero means no address was read. Otherwise writing the address again must give exactly the
    // bytes consumed, so a second encoding of the same address that the reader accepted would fail
    // here.
    if (used) {
        uint8_t out[GEO_ADDRESS_SERIAL_MAX];
        check(serialize_address(&a, out) == used && std::memcmp(out, data, used) == 0);
    }
    bulk_opener bo;
    unpack_bulk_opener(data, size, &bo);
    if (size < 11) return 0;

    // A copy of exactly 11 bytes, so that a read past the frame does not land unnoticed in the
    // rest of a longer input.
    uint8_t f[11];
    std::memcpy(f, data, 11);
    // The high half of the first byte picks the family: 0x4A goes to case 4. Within a family every
    // unpacker is tried on the frame, whichever kind it really is.
    switch (f[0] >> 4) {
        case 1:
            cycle(f, unpack_relay_request, pack_relay_request);
            cycle(f, unpack_relay_offer, pack_relay_offer);
            cycle(f, unpack_relay_select, pack_relay_select);
            cycle(f, unpack_relay_for, pack_relay_for);
            cycle(f, unpack_relay_result, pack_relay_result);
            cycle(f, unpack_relay_handoff, pack_relay_handoff);
            cycle(f, unpack_mail_taken, pack_mail_taken);
            cycle(f, unpack_mail_qry, pack_mail_qry);
            cycle_frame_record(f, unpack_mail_avail, pack_mail_avail);
            cycle_frame_record(f, unpack_mail_get, pack_mail_get);
            break;
        case 2:
            cycle(f, unpack_bulk_opener, pack_bulk_opener);
            // The record is packed by the plain opener's function but read back by the retx
            // reader, so it has to carry what tells the two forms apart.
            cycle(f, unpack_bulk_retx_opener, pack_bulk_opener);
            cycle(f, unpack_shortburst_opener, pack_shortburst_opener);
            cycle(f, unpack_shortburst_retx_opener, pack_shortburst_opener);
            cycle(f, unpack_longburst_manifest, pack_longburst_manifest);
            cycle(f, unpack_bulk_seg_opener, pack_bulk_seg_opener);
            cycle(f, unpack_bulk_ckpt, pack_bulk_ckpt);
            cycle(f, unpack_bulk_qsl, pack_bulk_qsl);
            cycle(f, unpack_bulk_ask, pack_bulk_ask);
            cycle(f, unpack_bulk_abort, pack_bulk_abort);
            cycle(f, deserialize_dnak_frame, serialize_dnak_frame);
            cycle(f, unpack_inet_req, pack_inet_req);
            break;
        case 4: {
            double lat, lon;
            int32_t course, speed;
            char sym;
            bool has;
            if (unpack_aprs_pos(f, &lat, &lon, &course, &speed, &sym, &has) == 0) {
                // The 0.001 leaves room for rounding at the poles. A NaN latitude fails both
                // comparisons and so aborts too.
                check(course >= 0 && course < 360 && lat >= -90.001 && lat <= 90.001);
                uint8_t p[11];
                // Whatever position was unpacked must be accepted by pack; the bytes are not
                // compared with f.
                check(pack_aprs_pos(lat, lon, course, speed, sym, has, p) == 0);
            }
            break;
        }
        case 5:
            cycle(f, unpack_geo_area, pack_geo_area);
            cycle(f, unpack_geo_geopoll, pack_geo_geopoll);
            break;
        case 6: {
            char call[16];
            bool strong, inet;
            int32_t age, snr;
            // The result is not looked at, so refused frames pass through here as well.
            unpack_hello(f, call, sizeof call, &strong, &inet, &age, &snr);
            hello_is_other_radio(f);
            break;
        }
        // Takes 0, 3 and 7 to 15, so the net unpackers also see frames whose first half-byte
        // belongs to no case above.
        default:
            net_frame(f);
            break;
    }
    return 0;
}
