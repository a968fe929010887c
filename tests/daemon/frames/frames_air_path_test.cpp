// Every frame family through the real air path: packed, coded into its air block, rendered as
// an announce burst, passed through the channel simulator at +10 dB with an offset, decoded by
// the test receiver, and unpacked back into the same record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk_sync.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace frames_air_path_test {

namespace {

using frame_bytes = std::vector<uint8_t>;

// Packs a record into 11 bytes.
template <typename Rec>
frame_bytes packed(int (*pack)(const Rec *, uint8_t *), const Rec &rec) {
    // The vector starts zeroed, so a byte that a packer leaves alone reads 0 on every packing and
    // cannot make two equal records differ.
    frame_bytes f(11);
    EXPECT_EQ(0, pack(&rec, f.data()));
    return f;
}
template <typename Rec>
frame_bytes packed(int (*pack)(const Rec *, uint8_t *, size_t *), const Rec &rec) {
    frame_bytes f(11);
    // The packer insists on reporting a length, but it is dropped here: the frame stays 11 bytes
    // long, the size that is rendered and the size that comes back from the receiver.
    size_t len = 0;
    EXPECT_EQ(0, pack(&rec, f.data(), &len));
    return f;
}

// A record's bytes: the frame unpacked and the record packed again (or, for frames read into
// separate values, those values as text). Equal results for the sent and the received frame mean
// both unpack to the same record; empty when the unpacker refuses the frame.
template <typename Rec>
std::function<frame_bytes(const frame_bytes &)> repack(int (*unpack)(const uint8_t *, Rec *),
                                                       int (*pack)(const Rec *, uint8_t *)) {
    return [=](const frame_bytes &f) {
        // Value-initialised, so a field the unpacker does not fill is zero for both the sent and
        // the heard frame instead of stack garbage.
        Rec rec{};
        // An empty vector cannot be mistaken for a record, since packed() returns 11 bytes even
        // when the packer fails.
        if (unpack(f.data(), &rec) != 0) return frame_bytes();
        return packed(pack, rec);
    };
}
template <typename Rec>
std::function<frame_bytes(const frame_bytes &)> repack(int (*unpack)(const uint8_t *, size_t, Rec *),
                                                       int (*pack)(const Rec *, uint8_t *, size_t *)) {
    return [=](const frame_bytes &f) {
        Rec rec{};
        // This unpacker takes the frame length as well. It is 11 for the sent frame and for the
        // heard one, so both are read under the same conditions.
        if (unpack(f.data(), f.size(), &rec) != 0) return frame_bytes();
        return packed(pack, rec);
    };
}

// One row of the table. The std::function hides the record type, which lets families with
// unrelated structs and unpackers share one loop; name only labels failures.
struct air_case {
    const char *name;
    frame_bytes frame;
    std::function<frame_bytes(const frame_bytes &)> reread;
};

// Builds the table with EXPECT rather than ASSERT, as ASSERT cannot be used in a function that
// returns a value. A packer that fails is reported and the remaining families are still added.
std::vector<air_case> cases() {
    // Compressed callsigns take 6 bytes. The records hold them as arrays, so the initialisers
    // below leave those members as {} and memcpy fills them before packing.
    uint8_t call[6], dest[6];
    EXPECT_TRUE(callsign_compress("DL1ABC", call));
    EXPECT_TRUE(callsign_compress("W1AW", dest));
    std::vector<air_case> v;

    relay_request rq{RELAY_TYPE_REQUEST, {}, 0xA1B2, 1, 0, 1, 1};
    std::memcpy(rq.dest, dest, 6);
    v.push_back(
        {"relay request", packed(pack_relay_request, rq), repack(unpack_relay_request, pack_relay_request)});
    relay_offer of{RELAY_TYPE_OFFER, 0x1234, -12, 1, 0, 777, 0xC0FFEE11};
    v.push_back({"relay offer", packed(pack_relay_offer, of), repack(unpack_relay_offer, pack_relay_offer)});
    mail_qry mq{MAIL_TYPE_QUERY, 212345678, 1};
    v.push_back({"mail query", packed(pack_mail_qry, mq), repack(unpack_mail_qry, pack_mail_qry)});
    relay_handoff rh{RELAY_TYPE_HANDOFF, {}, 0x7E7E};
    std::memcpy(rh.to, call, 6);
    v.push_back(
        {"relay handoff", packed(pack_relay_handoff, rh), repack(unpack_relay_handoff, pack_relay_handoff)});

    bulk_opener bo{BURST_TYPE_BULK_OPENER, 17, 2, {}, 0xBEEF, 0, 1, 6, 0};
    std::memcpy(bo.dest, dest, 6);
    v.push_back({"bulk opener", packed(pack_bulk_opener, bo), repack(unpack_bulk_opener, pack_bulk_opener)});
    // Shares the struct and packer of the bulk opener, but has its own type and its own unpacker.
    // The mask has bits 47 and 0 set, so it spans a full 48 bits.
    bulk_opener bx{BURST_TYPE_BULK_RETX_OPENER, 40, 1, {}, 0x0F0F, 0x8000F00F0001ull, 0, 2, 1};
    std::memcpy(bx.dest, CALLSIGN_BROADCAST_PACKED, 6);
    v.push_back({"extended retransmit opener", packed(pack_bulk_opener, bx),
                 repack(unpack_bulk_retx_opener, pack_bulk_opener)});
    shortburst_opener so{BURST_TYPE_SB_OPENER, 0x4444, {}, 1, 3, 142};
    std::memcpy(so.dest, call, 6);
    v.push_back({"short-burst opener", packed(pack_shortburst_opener, so),
                 repack(unpack_shortburst_opener, pack_shortburst_opener)});
    // Bits 63, 10, 1 and 0 are set, so the value uses the whole width of a 64-bit field.
    dnak_frame dn{BURST_TYPE_DNAK, 0x8000000000000403ull, 2, 1, 3};
    v.push_back(
        {"dNAK", packed(serialize_dnak_frame, dn), repack(deserialize_dnak_frame, serialize_dnak_frame)});
    bulk_ckpt ck{BURST_TYPE_CKPT, 0, 0x0102030405060708ull, 77};
    v.push_back({"checkpoint", packed(pack_bulk_ckpt, ck), repack(unpack_bulk_ckpt, pack_bulk_ckpt)});
    bulk_ask ask{BURST_TYPE_ASK, 0x5150, {}, 33, 1};
    std::memcpy(ask.callsign, call, 6);
    v.push_back({"bulk ask", packed(pack_bulk_ask, ask), repack(unpack_bulk_ask, pack_bulk_ask)});

    inet_request ir{INET_KIND_WEATHER, 99, 1800, {}};
    // The parameter bytes have a packer of their own, which has to run before the request is
    // packed around them.
    pack_inet_weather_params(-33.86, 151.21, ir.params);
    v.push_back({"internet request", packed(pack_inet_req, ir), repack(unpack_inet_req, pack_inet_req)});
    frame_bytes aprs(11);
    EXPECT_EQ(0, pack_aprs_pos(47.3769, 8.5417, 255, 88, '>', true, aprs.data()));
    // This unpacker writes separate values instead of a record, so they are printed and the text
    // is compared. Nine decimals are far finer than the step of a 24-bit coordinate, about 0.00001
    // degree, so neighbouring positions do not print alike.
    v.push_back({"APRS position", aprs, [](const frame_bytes &f) {
                     double lat, lon;
                     int32_t course, speed;
                     char sym;
                     bool has;
                     if (unpack_aprs_pos(f.data(), &lat, &lon, &course, &speed, &sym, &has) != 0)
                         return frame_bytes();
                     char text[96];
                     int n = std::snprintf(text, sizeof text, "%.9f %.9f %d %d %c %d", lat, lon, course,
                                           speed, sym, has);
                     // The text fits well within the buffer, so n is its true length; the closing
                     // zero is left out.
                     return frame_bytes(text, text + n);
                 }});
    geo_area_frame ga{GEO_TYPE_AREA, geo_address_from_grid("JO62qn", 250)};
    v.push_back({"geo area", packed(pack_geo_area, ga), repack(unpack_geo_area, pack_geo_area)});
    geo_area_frame gp{GEO_TYPE_GEOPOLL, geo_address_from_latlon(51.5, -0.1, 40)};
    v.push_back({"geopoll", packed(pack_geo_geopoll, gp), repack(unpack_geo_geopoll, pack_geo_geopoll)});
    frame_bytes hello(11);
    EXPECT_EQ(0, pack_hello("DL1ABC", true, true, 42, 9, hello.data()));
    // The mark is set on finished frame bytes, so this comes after pack_hello.
    hello_set_other_radio(hello.data());
    v.push_back({"hello", hello, [](const frame_bytes &f) {
                     char cs[16], text[96];
                     bool strong, inet;
                     int32_t age, snr;
                     if (unpack_hello(f.data(), cs, sizeof cs, &strong, &inet, &age, &snr) != 0)
                         return frame_bytes();
                     // unpack_hello has no output for the other-radio mark, so it is read from the
                     // frame and added to the text; otherwise the comparison of records would miss
                     // it.
                     int n = std::snprintf(text, sizeof text, "%s %d %d %d %d %d", cs, strong, inet, age, snr,
                                           hello_is_other_radio(f.data()));
                     return frame_bytes(text, text + n);
                 }});

    // The net name travels as a single integer, so it is converted before the heartbeat is filled
    // in.
    uint64_t name = 0;
    EXPECT_TRUE(net_name_pack("EMCOMM", &name));
    net_heartbeat hb{0, 3, 270, 42, name, 5, 1, 17, 90, 1, 0, 0, 1};
    v.push_back({"net heartbeat", packed(pack_heartbeat, hb), repack(unpack_heartbeat, pack_heartbeat)});
    net_checkin ci{{}, 21, 2, 64, 3, 0x15, 7};
    std::memcpy(ci.callsign, call, 6);
    v.push_back({"net check-in", packed(pack_net_checkin, ci), repack(unpack_net_checkin, pack_net_checkin)});
    // Cleared first because only three places of the list are filled, matching count.
    net_tally tl{};
    tl.kind = NET_TALLY_MISSING_LIST;
    tl.count = 3;
    tl.list[0] = 2, tl.list[1] = 64, tl.list[2] = 127;
    tl.tail_slots = 4;
    v.push_back({"net tally", packed(pack_net_tally, tl), repack(unpack_net_tally, pack_net_tally)});
    net_instruct ni{{}, 9, 4, 12, 0};
    std::memcpy(ni.callsign, call, 6);
    v.push_back(
        {"net instruction", packed(pack_net_instruct, ni), repack(unpack_net_instruct, pack_net_instruct)});
    return v;
}

TEST(FramesAirPath, EveryFamilyComesBackAsTheSameRecord) {
    float carrier = 0.0f;  // the middle announce slot of the FDM plan
    for (int i = 0; i < FDM_PLAN.slot_count; i++)
        if (FDM_PLAN.slots[i].waveform == SLOT_WAVEFORM_ANNOUNCE && FDM_PLAN.slots[i].announce_index == 1)
            carrier = FDM_PLAN.slots[i].center_hz;
    // The carrier stays 0 when the plan has no such slot; stopping here gives a clear failure
    // instead of a burst rendered at 0 Hz.
    ASSERT_GT(carrier, 0.0f);
    int seed = 0;
    for (const air_case &c : cases()) {
        // Read before the channel is involved, so a frame its own unpacker refuses is reported as
        // that and not as a reception failure.
        const frame_bytes sent_record = c.reread(c.frame);
        ASSERT_FALSE(sent_record.empty()) << c.name << ": the unpacker refused what was packed";

        std::vector<float> audio(ANN_BURST_SAMPLES);
        ASSERT_EQ(0, ann_rx_render(c.frame.data(), carrier, audio.data())) << c.name;
        chansim_params p;
        // The increment happens here, so the phase and delay below use the new value. The first
        // case has seed 500, phase 0.7 and delay 917.5 samples; the second has 501, 1.4 and 935.
        // Each case thus meets different noise and timing, yet every run repeats exactly.
        p.seed = 500 + seed++;
        p.snr_db = 10.0;
        p.freq_offset_hz = 3.5;
        p.phase_rad = 0.7 * seed;
        p.delay_samples = 900.0 + 17.5 * seed;
        p.tail_samples = 1200;
        // The length is worked out from p, so its fields must be set before this. The delay and
        // the tail make the output longer than the burst.
        std::vector<float> rx(chansim_output_len(&p, audio.size()));
        ASSERT_GT(chansim_apply(&p, audio.data(), audio.size(), rx.data(), rx.size()), 0u);
        ann_rx_result r;
        // The receiver is given the nominal carrier, so it has to cope with the 3.5 Hz offset
        // without being told of it.
        ASSERT_TRUE(ann_rx_decode(rx.data(), rx.size(), carrier, &r)) << c.name;
        const frame_bytes heard(r.frame, r.frame + 11);
        EXPECT_EQ(c.frame, heard) << c.name;
        // A heard frame that is refused gives an empty vector, which cannot equal sent_record,
        // checked above to be non-empty.
        EXPECT_EQ(sent_record, c.reread(heard)) << c.name;
    }
}

}  // namespace

}  // namespace frames_air_path_test
