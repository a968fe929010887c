// zevra-fuzz-seeds DIR: writes the seed corpus of the binary fuzz targets, one folder per target
// program under DIR, each seed laid out as its target reads its input (a leading byte that picks
// the entry point included). The frames, payloads, envelopes and audio come from the station's
// own packers, encoders and modulators, so fuzzing starts from what the air really carries.
// The text targets' seeds are written by scripts/make-fuzz-corpus.py. `make fuzz` runs this.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/audio/capture_file.h"
#include "daemon/audio/null_audio.h"
#include "daemon/frames/announce.h"
#include "common/payloads/applet_pkg.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/ota_envelope.h"
#include "common/payloads/payload_applet.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_mailctl.h"
#include "common/payloads/payload_overlay.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/modem/fsk8.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/modem/fzevra_sc.h"
#include "daemon/modem/ofdm.h"

namespace {

using bytes = std::vector<uint8_t>;
using target_seeds = std::map<std::string, bytes>;

// Joins the parts in order; most seeds are built as a short lead plus a body. A braced part such
// as {0} or {1, 1} holds the byte values themselves, since list initialisation prefers the element
// list over a size: cat({{1, 1}, x}) is 1, 1, then x. Parentheses mean something else: bytes(2000,
// 30) is 2000 bytes of value 30.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the string's own length, so no terminating zero ends up in the seed.
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// Copies the elements as they lie in memory, in the byte order of the machine that runs this: four
// bytes a float, so 184 floats become 736 bytes. An empty vector gives an empty seed.
template <typename T>
bytes raw_of(const std::vector<T> &v) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(v.data());
    return bytes(p, p + v.size() * sizeof(T));
}

// Six bytes whatever the callsign: the buffer starts at zero and the packer's result is not looked
// at here, so callers can rely on the length when they lay out a seed.
bytes packed_call(const char *cs) {
    bytes out(6, 0);
    callsign_compress(cs, out.data());
    return out;
}

// Soft values of the bits of bytes, most significant bit first, positive for 0.
std::vector<float> soft_of(const uint8_t *b, size_t n, float level) {
    std::vector<float> out;
    // i / 8 picks the byte and 7 - i % 8 the bit, top bit first. With level 4, the byte 0xA0 (1010
    // 0000) gives -4, 4, -4, and then five times 4.
    for (size_t i = 0; i < n * 8; i++) out.push_back((b[i / 8] >> (7 - i % 8)) & 1 ? -level : level);
    return out;
}

// ---- announce air blocks and 11-byte frames ----

bytes presence(uint8_t type, const char *cs, uint8_t caps, uint32_t grid) {
    // Value initialisation zeroes the fields not set below, so the packed frame depends on nothing
    // but the arguments and is the same in each run.
    presence_frame p{};
    p.type = type;
    callsign_compress(cs, p.sender);
    p.caps = caps;
    p.operator_present = 1;
    p.grid_code = grid;
    bytes f(11);
    pack_presence_frame(&p, f.data());
    return f;
}

// One 11-byte frame per name, shared by several seed builders; the name becomes part of the seed's
// file name. "presence" and "presence_nogrid" are stored without a condition, and callers fetch
// them with at(), which throws on a missing key. The others are stored only when their packer
// returns 0, so a caller must test for them first, as main does for "rts".
std::map<std::string, bytes> frames_11() {
    std::map<std::string, bytes> out;
    out["presence"] = presence(0x00, "K1ABC", 0x40, presence_grid_encode("FN42ab"));
    out["presence_nogrid"] = presence(0x01, "W2XYZ", 0, PRESENCE_GRID_NONE);
    presence_rts rts{};
    rts.type = 0x02;
    callsign_compress("K1ABC", rts.sender);
    rts.to_id = 0x1234;
    rts.frames = 12;
    rts.unit = 0;
    // One buffer serves each packer down to the end; storing it in the map copies it, so the next
    // packer may overwrite it. The length some packers hand back in len is not used: all 11 bytes
    // go into the seed.
    bytes f(11);
    if (pack_presence_rts(&rts, f.data()) == 0) out["rts"] = f;
    bulk_opener bo{};
    bo.type = 0x21;
    callsign_compress("W2XYZ", bo.dest);
    bo.frame_count = 4;
    bo.top_rung = 1;
    bo.msg_crc = 0xBEEF;
    size_t len = 0;
    if (pack_bulk_opener(&bo, f.data(), &len) == 0) out["bulk_opener"] = f;
    shortburst_opener so{};
    so.type = 0x25;
    callsign_compress("W2XYZ", so.dest);
    so.length = 40;
    so.msg_crc = 0x0F0F;
    if (pack_shortburst_opener(&so, f.data(), &len) == 0) out["shortburst_opener"] = f;
    dnak_frame dn{};
    dn.type = 0x2A;
    dn.missing = 0b0100;
    dn.round = 1;
    dn.bulk = 1;
    dn.heard = 2;
    if (serialize_dnak_frame(&dn, f.data(), &len) == 0) out["dnak"] = f;
    relay_request rr{};
    rr.type = 0x10;
    callsign_compress("W2XYZ", rr.dest);
    rr.msg_crc = 0xABCD;
    rr.want_fwd = 1;
    if (pack_relay_request(&rr, f.data()) == 0) out["relay_request"] = f;
    if (pack_aprs_pos(42.36, -71.06, 90, 30, '>', true, f.data()) == 0) out["aprs"] = f;
    if (pack_hello("K1ABC", true, false, 5, -7, f.data()) == 0) out["hello"] = f;
    net_heartbeat hb{};
    hb.period_s = 300;
    hb.roster = 5;
    net_name_pack("EMCOMM", &hb.name);
    if (pack_heartbeat(&hb, f.data()) == 0) out["net_heartbeat"] = f;
    return out;
}

// Turns each frame into its air block and stores that four ways: twice as bytes, once as floats
// and once as one-byte soft values, each behind the two lead bytes of its entry point. The float
// form takes 32 bytes for one byte of the block, the small form 8.
target_seeds announce_seeds(const std::map<std::string, bytes> &frames) {
    target_seeds out;
    for (const auto &[name, f] : frames) {
        bytes air(ANNOUNCE_AIR_LEN);
        // A frame the encoder refuses gives none of its four seeds; the rest go on.
        if (announce_air_encode(f.data(), air.data()) != 0) continue;
        out["hard_" + name] = cat({{0, 0}, air});
        out["soft_" + name] = cat({{1, 1}, raw_of(soft_of(air.data(), air.size(), 4.0f))});
        out["rewrite_" + name] = cat({{4, 0}, air});
        std::vector<float> soft = soft_of(air.data(), air.size(), 1.0f);
        bytes small;
        // The soft values are 1 or -1 here, so this stores 20 or -20, the latter as the byte 236.
        // The cast passes through int8_t because turning a negative float straight into an
        // unsigned type is undefined.
        for (float v : soft) small.push_back((uint8_t)(int8_t)(v * 20.0f));
        out["small_" + name] = cat({{5, 90}, small});
    }
    return out;
}

// ---- payloads ----

bytes mail_bytes(bool attachment) {
    // The record only points at its texts and data, so these must live until payload_mail_encode
    // returns; string literals and the static array do. The lengths are given apart and leave out
    // the terminating zero.
    payload_mail_record m{};
    m.version = 2;
    m.to_count = 1;
    callsign_compress("W2XYZ", m.to[0]);
    m.date_s = 1760000000u;
    const char *subject = "Net tonight", *body = "Meet at 19:00 on the usual frequency.";
    m.subject = subject;
    m.subject_len = std::strlen(subject);
    m.body = reinterpret_cast<const uint8_t *>(body);
    m.body_len = (uint32_t)std::strlen(body);
    // Five bytes are given and the other 35 are zero; sizeof passes all 40 as the attachment's
    // length.
    static const uint8_t data[40] = {1, 2, 3, 4, 5};
    if (attachment) {
        m.attachment_count = 1;
        m.attachments[0] = {"map.png", 7, 3, data, sizeof data};
    }
    // The size is asked for first and must be positive before the cast, since a negative int would
    // become an enormous size_t. The encoder must then write exactly that many bytes, or the
    // caller gets an empty vector instead of a half-filled one.
    const int n = payload_mail_encoded_size(&m);
    if (n <= 0) return {};
    bytes out((size_t)n);
    if (payload_mail_encode(&m, out.data(), out.size()) != n) return {};
    return out;
}

target_seeds mail_seeds() {
    target_seeds out;
    // Both mails stay alive to the end of the function because the bundle encoder below reads them
    // through the pointers in mails. The lead byte is 0 for a single mail and 1 for a bundle.
    const bytes a = mail_bytes(false), b = mail_bytes(true);
    out["mail"] = cat({{0}, a});
    out["mail_attachment"] = cat({{0}, b});
    const uint8_t *mails[2] = {a.data(), b.data()};
    const size_t lens[2] = {a.size(), b.size()};
    const int n = payload_mail_bundle_size(lens, 2);
    if (n > 0) {
        bytes bundle((size_t)n);
        if (payload_mail_bundle_encode(mails, lens, 2, bundle.data(), bundle.size()) > 0)
            out["bundle"] = cat({{1}, bundle});
    }
    return out;
}

target_seeds mailctl_seeds() {
    target_seeds out;
    // Each encoder writes into this same buffer, and its result is copied out before the next one
    // runs. A result of 0 or less leaves that seed out. These seeds carry no lead byte: the
    // encoded message is the whole input.
    uint8_t buf[1024];
    const bytes k1 = packed_call("K1ABC"), w2 = packed_call("W2XYZ");
    int n = payload_mailctl_encode_qry(7, 1, buf, sizeof buf);
    if (n > 0) out["qry"] = bytes(buf, buf + n);
    n = payload_mailctl_encode_avail(3, 12, 1, buf, sizeof buf);
    if (n > 0) out["avail"] = bytes(buf, buf + n);
    n = payload_mailctl_encode_get_one(k1.data(), 0xBEEF, buf, sizeof buf);
    if (n > 0) out["get_one"] = bytes(buf, buf + n);
    n = payload_mailctl_encode_delivered(k1.data(), 0xBEEF, w2.data(), buf, sizeof buf);
    if (n > 0) out["delivered"] = bytes(buf, buf + n);
    n = payload_mailctl_encode_topics_req(buf, sizeof buf);
    if (n > 0) out["topics_req"] = bytes(buf, buf + n);
    return out;
}

target_seeds overlay_seeds() {
    target_seeds out;
    // Zeroed first, so the encoder reads no stray values from fields that a point or a line leaves
    // unset.
    overlay_object objs[2]{};
    objs[0].obj_id = 17;
    objs[0].shape = OVERLAY_POINT;
    objs[0].lat = 42.36;
    objs[0].lon = -71.06;
    objs[0].symbol = 'H';
    std::snprintf(objs[0].label, sizeof objs[0].label, "Shelter");
    objs[1].obj_id = 18;
    objs[1].shape = OVERLAY_LINE;
    objs[1].npts = 3;
    // The loop must fill as many points as npts says. The line runs (42.00, -71.00), (42.01,
    // -71.01), (42.02, -71.02).
    for (int i = 0; i < 3; i++) objs[1].pts[i] = {42.0 + i * 0.01, -71.0 - i * 0.01};
    std::snprintf(objs[1].group, sizeof objs[1].group, "roads");
    uint8_t buf[2048];
    const int n = overlay_encode(objs, 2, buf, sizeof buf);
    // The same encoded objects go out twice, with 63 and with 0 as the lead byte, so the target
    // sees one overlay under two settings.
    if (n > 0) {
        out["two_objects"] = cat({{63}, bytes(buf, buf + n)});
        out["cap_one"] = cat({{0}, bytes(buf, buf + n)});
    }
    return out;
}

target_seeds applet_seeds() {
    target_seeds out;
    applet_msg m{};
    m.id = 0x1234;
    m.flags = APPLET_F_VERSION | APPLET_F_SEQUENCE;
    m.version = 2;
    m.sequence = 9;
    const uint8_t body[] = "{\"move\":\"e4\"}";
    uint8_t buf[256];
    // sizeof counts the literal's terminating zero, so one is taken off: the body is 13 bytes, not
    // 14. A return of 0 means nothing was encoded, and no seed is stored.
    const size_t n = payload_applet_encode(&m, body, sizeof body - 1, buf, sizeof buf);
    if (n) out["move"] = bytes(buf, buf + n);
    return out;
}

target_seeds applet_pkg_seeds() {
    target_seeds out;
    const std::string main_lua = "applet.title = \"Chess\"\nfunction on_message(m) end\n";
    // The entries point into main_lua and a literal, which must outlive the packing. The icon's
    // length is written by hand: "v1 #fff R0" is 10 characters, and a changed text needs a changed
    // number.
    const applet_pkg_input files[] = {
        {"main.lua", reinterpret_cast<const uint8_t *>(main_lua.data()), main_lua.size()},
        {"icon.txt", reinterpret_cast<const uint8_t *>("v1 #fff R0"), 10},
    };
    size_t len = 0;
    char msg[200];
    // The packer returns a heap buffer that this function owns, so it is copied into the seed and
    // freed. On a null result only the "package" seed is missing; "content" below is still made,
    // so the target keeps a seed.
    if (uint8_t *pkg = applet_pkg_pack("chess", files, 2, &len, msg, sizeof msg)) {
        out["package"] = cat({{0}, bytes(pkg, pkg + len)});
        std::free(pkg);
    }
    out["content"] = cat({{1}, text(main_lua)});
    return out;
}

// The first group is wrapped by the station's own transmit path. The second holds a few control
// bytes and a plain text, from which the target builds the frame itself, so it can reach damaged
// frames that the wrapper would not produce.
target_seeds ota_seeds() {
    target_seeds out;
    const std::string chat = "CQ CQ de K1ABC, any station for a quick test? 73";
    const bytes mail = mail_bytes(true);
    // Each item carries the kind its body is wrapped as: 1 for chat text, 3 for an encoded mail.
    // The chat line is 48 bytes, so the long one is 3 * 48 + 1 = 145, with enough repetition to
    // compress.
    struct {
        const char *name;
        uint32_t kind;
        bytes body;
    } items[] = {{"chat", 1, text(chat)}, {"mail", 3, mail}, {"long_chat", 1, text(chat + " " + chat + chat)}};
    for (const auto &it : items) {
        uint8_t *env = nullptr;
        size_t n = 0;
        const ota_tx_opts opts{1, 42};
        // The wrapper allocates the envelope and leaves it to the caller, which copies it into the
        // seed and then frees it. Both happen only when it returned 0.
        if (ota_envelope_wrap_for_tx(it.kind, it.body.data(), it.body.size(), &opts, &env, &n) == 0) {
            out[std::string("wrapped_") + it.name] = cat({{0}, bytes(env, env + n)});
            std::free(env);
        }
    }
    // Made by the target itself: a header byte, a zstd frame of the text, with and without the
    // dictionary, one byte changed or a byte after the frame.
    out["zstd"] = cat({{1, 0x11, 0, 0}, text(chat)});
    out["zstd_dict"] = cat({{5, 0x19, 3, 0x2A}, text(chat)});
    out["zstd_flipped"] = cat({{9, 0x11, 7, 0x40}, text(chat)});
    out["zstd_trailing"] = cat({{17, 0x11, 0, 0x01}, text(chat)});
    return out;
}

// Lays the seed out as 32 bytes of key, 12 of nonce, one byte with the length of the associated
// data, that data (6 bytes, a packed callsign) and then the sealed text, which therefore starts at
// byte 51. Key and nonce are fixed patterns, so each run gives the same bytes; they protect
// nothing.
target_seeds crypto_seeds() {
    target_seeds out;
    bytes key(32), nonce(12);
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 7 + 1);
    for (int i = 0; i < 12; i++) nonce[i] = (uint8_t)(i + 100);
    const bytes ad = packed_call("K1ABC"), plain = text("hello from the other side");
    // Authenticated encryption adds a tag to the text: 25 bytes of plaintext need room for 41. The
    // vector is cut to the length really written before it is used.
    bytes sealed(plain.size() + 16);
    size_t n = 0;
    if (crypto_aead_seal(key.data(), nonce.data(), ad.data(), ad.size(), plain.data(), plain.size(),
                         sealed.data(), sealed.size(), &n) == 0) {
        sealed.resize(n);
        out["sealed"] = cat({key, nonce, {(uint8_t)ad.size()}, ad, sealed});
        bytes forged = sealed;
        // One flipped bit in the last byte is enough for the authentication to fail, so the target
        // starts with an input that opens and one that must be refused.
        forged.back() ^= 1;
        out["forged_tag"] = cat({key, nonce, {(uint8_t)ad.size()}, ad, forged});
    }
    return out;
}

// ---- burst tables: one operation per record, as the target reads them ----

target_seeds burst_state_seeds() {
    target_seeds out;
    // bulk: heard opener (4 frames, rung 1), feed frames 0..3, a repair round, tick and close.
    bytes bulk = {0, 0, 0, 4, 1, 7, 0, 2, 4, 0};
    // Adds four records of 45 bytes: a 5-byte head and 40 bytes of payload. The 40 in the head
    // must equal the size of frame, or the bytes after it would be read as the wrong record. The
    // payloads are filled with 0x30 to 0x33, so the frames can be told apart.
    for (uint8_t i = 0; i < 4; i++) {
        const bytes frame(40, (uint8_t)(0x30 + i));
        bulk.insert(bulk.end(), {8, 1, 40, 0, i});
        bulk.insert(bulk.end(), frame.begin(), frame.end());
    }
    // Several records in one list, following the order in the comment above. The bytes 0x10, 0x27,
    // 0, 0 are a little-endian 10000.
    bulk.insert(bulk.end(), {2, 1, 0x04, 0, 0, 0, 0, 0, 0, 0, 1, 9, 5, 0x10, 0x27, 0, 0, 1});
    out["bulk_round"] = bulk;
    // short bursts and a long-burst series of three chunks.
    bytes sb = {6, 0, 50, 20, 0x02, 0};
    // Twenty bytes of payload, matching the 20 in the record head before it; the two must change
    // together.
    sb.insert(sb.end(), 20, 0x41);
    sb.insert(sb.end(), {3, 0x02, 0, 10, 0, 1, 0, 3, 0, 0, 0x10, 0, 0});
    // Three chunks, each a 4-byte head ending in the payload's length, 30, and then 30 times 'a',
    // 'b' or 'c'.
    for (int i = 0; i < 3; i++) {
        sb.insert(sb.end(), {11, 1, 0, 30});
        sb.insert(sb.end(), 30, (uint8_t)('a' + i));
    }
    sb.insert(sb.end(), {12, 5, 0x10, 0x27, 0, 0, 1});
    out["shortburst_series"] = sb;
    out["reassemble"] = {13, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0};
    return out;
}

// ---- codes: channel values of codewords (all-zero words are codewords of every linear code) ----

target_seeds codes_seeds() {
    target_seeds out;
    bytes ldpc(648, 24);
    // Hits the indices 0, 37, ... 629, 18 values in all. Against neighbours of 24 a -6 has the
    // wrong sign but little weight, so the decoder has something to correct and a good chance to
    // do it.
    for (size_t i = 0; i < ldpc.size(); i += 37) ldpc[i] = (uint8_t)(int8_t)-6;  // a few weak flips
    out["ldpc648"] = cat({{0, 0}, ldpc});
    for (uint8_t r = 0; r < 3; r++) out["fec_rate" + std::to_string(r)] = cat({{1, r}, bytes(2000, 30)});
    // The zero word with two wrong bytes, at 3 and 100, so that the decoder has to locate and
    // correct errors instead of passing a clean word through.
    bytes rs(255, 0);
    rs[3] = 0x55;
    rs[100] = 0x21;
    out["rs_errors"] = cat({{2, 85}, rs});
    std::vector<float> soft(184, 3.0f);
    soft[10] = -0.5f;
    out["rs_soft"] = cat({{3, 0x4B}, raw_of(soft)});
    // A 23-byte zero word with one wrong byte, at 4, followed by the erased positions 4 and 17.
    // The first covers the real error; the second marks a byte that is in fact right, which an
    // erasure decoder has to cope with too.
    bytes ea(23, 0);
    ea[4] = 9;
    out["rs_erasures"] = cat({{4, 0}, ea, {4, 17}});
    std::vector<float> spectrum(2048);
    // i / 2 == 300 holds for the indices 600 and 601, so one pair of the 1024 stands at 500 while
    // the rest stay between -1 and 1: a single strong line for the excision to find.
    for (size_t i = 0; i < spectrum.size(); i++) spectrum[i] = (i / 2 == 300) ? 500.0f : std::sin((float)i);
    out["excise"] = cat({{5, 0x23}, raw_of(spectrum)});
    return out;
}

// ---- audio ----

target_seeds fsk8_seeds() {
    target_seeds out;
    fsk_params p;
    nb8fsk_params_init(&p, 12000.0f, nullptr, 0);
    p.samples_per_symbol = 64;  // as the target runs it
    bytes bits(96);
    // A fixed pattern, one bit to a byte, starting 0, 1, 0, 0, 1, 0, 0, 1. It has both values and
    // no randomness, so the seed does not change between runs.
    for (size_t i = 0; i < bits.size(); i++) bits[i] = (uint8_t)((i * 5 + i / 3) & 1);
    // The length depends on samples_per_symbol, so that must be set before this line. The vector
    // is cut afterwards to the samples the modulator reports as written.
    std::vector<cf32> x(fsk_modulated_len(&p, bits.size()));
    const size_t n = fsk_modulate(bits.data(), bits.size(), x.data(), x.size(), &p);
    x.resize(n);
    std::vector<float> iq, re;
    // Two views of one signal: iq interleaves real and imaginary parts for the complex entry, re
    // keeps the real part for the others.
    for (const cf32 &v : x) {
        iq.push_back(v.re);
        iq.push_back(v.im);
        re.push_back(v.re);
    }
    out["tones_iq"] = cat({{0}, raw_of(iq)});
    // The same real samples three times; only the lead byte differs, 1 to 3, since 0 belongs to
    // the complex form above.
    for (uint8_t pick = 1; pick < 4; pick++) out["tones_real_" + std::to_string(pick)] = cat({{pick}, raw_of(re)});
    return out;
}

// ---- a companion radio's bytes: frames ('>' and a little-endian length), pushes, junk ----

bytes radio_frame(const bytes &payload) {
    // The length counts the payload alone, not the three bytes of the head: the payload {0x0A}
    // becomes '>', 1, 0, 0x0A. Two bytes hold it, so a payload may be at most 65535 bytes long.
    bytes out = {'>', uint8_t(payload.size() & 0xFF), uint8_t(payload.size() >> 8)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

target_seeds meshcore_seeds() {
    const bytes channel_text = [] {
        bytes p = {0x11, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x01, 0x78, 0x56, 0x34, 0x12};
        const bytes t = text("N0AAA: net at eight");
        p.insert(p.end(), t.begin(), t.end());
        return p;
    }();
    const bytes contact_text = [] {
        bytes p = {0x07, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
        const bytes t = text("hello from the hill");
        p.insert(p.end(), t.begin(), t.end());
        return p;
    }();
    // The four bytes 0x11 to 0x44 stand in both this message and the confirmation below. They are
    // what ties the pair together, so change them in both.
    const bytes sent = {0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x10, 0x27, 0x00, 0x00};
    const bytes confirmed = {0x82, 0x11, 0x22, 0x33, 0x44, 0x2C, 0x01, 0x00, 0x00};
    target_seeds out;
    out["ok"] = radio_frame({0x00});
    out["channel_text"] = radio_frame(channel_text);
    out["contact_text_old"] = radio_frame(contact_text);
    bytes pair = radio_frame(sent);
    const bytes c = radio_frame(confirmed);
    pair.insert(pair.end(), c.begin(), c.end());
    out["sent_then_confirmed"] = pair;
    // The junk holds no '>', so the first one in the stream is the real frame's start and the
    // reader has to skip everything before it.
    bytes junk = text("boot log line\r\n");
    const bytes ok = radio_frame({0x0A});
    junk.insert(junk.end(), ok.begin(), ok.end());
    out["junk_then_frame"] = junk;
    // A frame cut by a pause (a byte below 8 moves the clock on) and finished later.
    bytes cut = {'>', uint8_t(channel_text.size()), 0x00, 0x11, 0x00, 0x07};
    // The cut frame already holds its head, the first two bytes of channel_text and the 0x07 that
    // makes the pause, so the rest continues at index 2. The length in the head is that of the
    // whole text payload and does not count the pause byte.
    cut.insert(cut.end(), channel_text.begin() + 2, channel_text.end());
    out["frame_across_a_pause"] = cut;
    return out;
}

target_seeds fzevra_sc_seeds() {
    target_seeds out;
    arena *a = arena_create(1 << 22);
    const fzevra_render_params p = {12000.0f, 1200.0f, 1500.0f, 0.0f};
    // Three blocks of 11 bytes. The count 3 is repeated in both renderer calls below and must
    // agree with this size, since the renderer reads the blocks through a bare pointer.
    bytes blocks(3 * 11);
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = (uint8_t)(i * 13);
    std::vector<float> audio(fzevra_carriage_render_samples(3, &p) + 16);
    const size_t n = fzevra_carriage_render(blocks.data(), 3, &p, audio.data(), audio.size(), a);
    audio.resize(n);
    // One rendering serves all four modes, with the mode as the lead byte. When nothing was
    // rendered, n is 0 and the map stays empty, which write_all reports as an error.
    for (uint8_t mode = 0; mode < 4 && n; mode++)
        out["carriage_mode" + std::to_string(mode)] = cat({{mode}, raw_of(audio)});
    arena_destroy(a);
    return out;
}

target_seeds ofdm_seeds() {
    target_seeds out;
    arena *a = arena_create(1 << 22);
    ofdm_params p = ofdm_params_init(12000, 50, 28, a);
    // Has to come before the modulation below, so that the data are laid out with the interleaver
    // on.
    ofdm_enable_bit_interleaver(&p, 9744);
    const size_t sym = p.fft_len + p.cp_len;
    std::vector<cf32> pre(sym * 2);
    const size_t np = ofdm_preamble_generate(&p, pre.data(), pre.size());
    bytes bits(2000);
    for (size_t i = 0; i < bits.size(); i++) bits[i] = (uint8_t)((i * 7 + i / 5) & 1);
    std::vector<cf32> data(ofdm_modulated_len(&p, bits.size()));
    const size_t nd = ofdm_modulate(bits.data(), bits.size(), data.data(), data.size(), &p);
    // Only the samples that were really written are joined, np of the preamble and nd of the data;
    // the vectors themselves may be longer.
    std::vector<cf32> frame(pre.begin(), pre.begin() + (long)np);
    frame.insert(frame.end(), data.begin(), data.begin() + (long)nd);
    // The count has to fit one byte of the seed's head and is held to 239: a frame of 300 symbols
    // would be announced as 239, though all its samples follow. The division drops an unfinished
    // last symbol.
    const uint8_t symbols = (uint8_t)std::min<size_t>(239, frame.size() / sym);
    if (np && nd) out["bulk_frame"] = cat({{0, symbols, 0}, raw_of(frame)});
    // The parameters were set up with this arena, so they are released while it still exists.
    ofdm_params_free(&p);
    arena_destroy(a);
    return out;
}

// A frame of the FZevra OFDM carriage from its renderer, from its preamble on, as the target reads
// it: the rung, the alternative, then complex samples.
target_seeds fzevra_ofdm_seeds() {
    target_seeds out;
    arena *a = arena_create(1 << 23);
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    bytes payload(200);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)(i * 31 + 7);
    // Three arrays in step, one entry for each frame to render: payload, length and rung. The 1
    // passed to the renderer is their common length.
    const uint8_t *payloads[1] = {payload.data()};
    const size_t lengths[1] = {payload.size()};
    const int32_t rungs[1] = {0};
    std::vector<float> audio(fzevra_ofdm_render_samples(rungs, 1, &p) + 16);
    const size_t n = fzevra_ofdm_render(payloads, lengths, rungs, 1, &p, audio.data(), audio.size(), a);
    std::vector<cf32> x;
    // The renderer gives real audio while the target reads complex samples, so each sample gets an
    // imaginary part of zero.
    for (size_t i = 0; i < n; i++) x.push_back(cf32{audio[i], 0.0f});
    if (n) {
        out["rung0"] = cat({{0, 0xFF}, raw_of(x)});
        out["rung0_alt1"] = cat({{0, 1}, raw_of(x)});
    }
    arena_destroy(a);
    return out;
}

// Frames-air records as the receiver's target reads them: a note and the data of a burst on lane 2,
// and a bulk grid armed before them.
target_seeds lair_frames_seeds(const std::map<std::string, bytes> &frames) {
    target_seeds out;
    bytes air(ANNOUNCE_AIR_LEN);
    announce_air_encode(frames.at("presence").data(), air.data());
    // Builds a record of fixed size: kind, lane and flag (3 bytes), offset and value (4 each), a
    // key byte, a 4-byte level, a 2-byte length and 32 bytes of payload, 50 in all. The numbers
    // are copied in the machine's byte order, but the length is written low byte first.
    auto record = [](uint8_t kind, uint8_t lane, int32_t offset, int32_t value, const bytes &payload) {
        bytes r = {kind, lane, 1};
        const uint8_t *o = reinterpret_cast<const uint8_t *>(&offset), *v = reinterpret_cast<const uint8_t *>(&value);
        r.insert(r.end(), o, o + 4);
        r.insert(r.end(), v, v + 4);
        r.push_back(1);  // key
        const float level = 0.0f;
        const uint8_t *l = reinterpret_cast<const uint8_t *>(&level);
        r.insert(r.end(), l, l + 4);
        const uint16_t len = (uint16_t)payload.size();
        r.push_back((uint8_t)len);
        r.push_back((uint8_t)(len >> 8));
        bytes body = payload;
        // Pads a short payload with zeros, or cuts a long one, to 32 bytes so that the next record
        // starts where the reader expects it. The length stored before it is that of the payload
        // as given.
        body.resize(32, 0);
        r.insert(r.end(), body.begin(), body.end());
        return r;
    };
    // The note comes first, with no payload, and then the data with the same lane, offset and
    // value, so that the second record belongs to the burst the first announced.
    out["announce_note_and_data"] = cat({record(1, 2, 100, 7920, {}), record(2, 2, 100, 7920, air)});
    bytes arm = {0xA5, 4};
    // The bound is inclusive: 65 entries of two bytes. 0x30, 0x75 is 0x7530 low byte first, which
    // is 30000.
    for (int i = 0; i <= 64; i++) arm.insert(arm.end(), {0x30, 0x75});  // 30000 apart
    arm.insert(arm.end(), {0, 0x10, 0x27, 1});
    out["armed_bulk"] = cat({arm, record(1, 4, 0, 71808, {}), record(2, 4, 0, 71808, bytes(32, 0x5A))});
    return out;
}

// ---- the simulated air's datagrams, laid out as the hub sends them ----

target_seeds air_seeds(const std::map<std::string, bytes> &frames) {
    target_seeds out;
    bytes audio(LB_HEAD_BYTES + 512 * 4);
    lb_put_head(audio.data(), LB_AIR_AUDIO, 0, 7, 512);
    // A sine of peak 0.3 in place of silence. At 12000 samples a second, 0.26 radians a sample is
    // a tone near 497 Hz. The loop fills exactly the 512 samples that the head and the buffer's
    // size are given.
    for (uint32_t i = 0; i < 512; i++) lb_put_f32(audio.data() + LB_HEAD_BYTES + 4 * i, 0.3f * std::sin(0.26f * i));
    out["air_audio"] = audio;
    bytes hold(LB_HEAD_BYTES);
    lb_put_head(hold.data(), LB_AIR_HOLD, 0, 8, 0);
    out["air_hold"] = hold;
    // A burst found on lane 2 and its data: the note (kind 1) and the payload (kind 2).
    bytes bundle(AIR_FRAMES_HEAD_BYTES);
    lb_put_head(bundle.data(), LB_AIR_FRAMES, 0, 9, 16);
    lb_put_u64(bundle.data() + 20, 8);
    lb_put_u32(bundle.data() + 28, 0);
    lb_put_u32(bundle.data() + 32, 2);
    bytes air(ANNOUNCE_AIR_LEN);
    announce_air_encode(frames.at("presence").data(), air.data());
    // Both records share lane, offset, value and key, which makes them one burst. The note has
    // payload length 0 and adds only its head; the data record's payload must follow its head at
    // once, with the length the head states.
    for (uint8_t kind = 1; kind <= 2; kind++) {
        air_frame rec{};
        rec.kind = kind;
        rec.lane = 2;
        rec.flag = 1;
        rec.offset = 100;
        rec.value = 7920;
        // Puts 2 in the upper half and 1 in the lower. The cast comes before the shift because
        // shifting a 32-bit value by 32 is undefined.
        rec.key = (uint64_t(2) << 32) | 1;
        rec.payload_len = kind == 2 ? (uint16_t)air.size() : 0;
        uint8_t head[AIR_FRAME_HEAD_BYTES];
        lb_put_air_frame_head(head, rec);
        bundle.insert(bundle.end(), head, head + sizeof head);
        if (kind == 2) bundle.insert(bundle.end(), air.begin(), air.end());
    }
    out["air_frames"] = bundle;
    return out;
}

// ---- capture files and USB sound chip descriptors ----

// Capture files as the writer makes them, read back whole.
target_seeds capture_seeds(const std::string &dir) {
    target_seeds out;
    // main calls this while it is still gathering the seeds, before write_all creates the
    // directory, and the scratch file below needs it to exist. A directory that is already there
    // does no harm.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/capture-seed.zvac.zst";
    // Two sizes: a capture with no samples at all, and one of 700 received and 350 sent samples.
    // Both use the same scratch path, which is removed after each has been read back.
    for (const size_t rx : {size_t{0}, size_t{700}}) {
        const size_t tx = rx / 2;
        // The header states the sample counts as text, and the writer is given the same rx and tx
        // below; the two must agree for the file to describe itself truly.
        const std::string header = "{\"fmt\":2,\"kind\":\"ring\",\"rate\":12000,\"format\":\"s16le\",\"rx_samples\":" +
                                   std::to_string(rx) + ",\"tx_samples\":" + std::to_string(tx) + "}";
        std::vector<int16_t> x(rx + tx);
        for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<int16_t>(8000 * std::sin(0.1 * i));
        ac_writer *w = ac_writer_open(path.c_str(), header.c_str(), rx, tx);
        if (!w || !ac_writer_put(w, x.data(), x.size()) || !ac_writer_close(w, nullptr)) continue;
        bytes file;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            uint8_t buf[4096];
            // Reads until fread returns 0, so the file may be larger than the 4096-byte buffer;
            // only the bytes got in each turn are added.
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.insert(file.end(), buf, buf + n);
            std::fclose(f);
        }
        std::remove(path.c_str());
        if (!file.empty()) out["capture_" + std::to_string(rx)] = file;
    }
    return out;
}

// A USB headset's configuration: microphone and speaker paths through two feature units.
target_seeds usb_uac_seeds() {
    const bytes headset = {
        9, 0x02, 0, 0, 0, 0, 0, 0, 0,  9, 0x04, 0, 0, 0, 1, 1, 0, 0,  9, 0x24, 1, 0, 1, 0, 0, 0, 0,
        12, 0x24, 2, 1, 0x01, 0x02, 0, 1, 0, 0, 0, 0,  9, 0x24, 6, 2, 1, 1, 0x03, 0x40, 0,
        9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0,  12, 0x24, 2, 4, 0x01, 0x01, 0, 2, 0, 0, 0, 0,
        10, 0x24, 6, 5, 4, 1, 0x00, 0x02, 0x02, 0,  9, 0x24, 3, 6, 0x01, 0x03, 0, 5, 0,
        9, 0x04, 1, 0, 1, 1, 2, 0, 0};
    return {{"headset", headset}};
}

// Writes DIR/target/name for each seed, replacing files of the same name. The first failure ends
// the run and leaves what was already written. mkdir's result is not looked at, as the folder
// often exists; if it could not be made, the fopen inside it fails and is reported. Only one level
// is created at a time, so DIR's parent must exist.
bool write_all(const std::string &dir, const std::map<std::string, target_seeds> &all) {
    mkdir(dir.c_str(), 0755);
    for (const auto &[target, seeds] : all) {
        const std::string folder = dir + "/" + target;
        mkdir(folder.c_str(), 0755);
        // The builders drop a seed quietly when its encoder fails. This catches the case where a
        // target lost all of them; a target that lost only some passes.
        if (seeds.empty()) {
            std::fprintf(stderr, "zevra-fuzz-seeds: no seed made for %s\n", target.c_str());
            return false;
        }
        for (const auto &[name, data] : seeds) {
            const std::string path = folder + "/" + name;
            FILE *f = std::fopen(path.c_str(), "wb");
            // A failed open is tested first, so fwrite never gets a null file. An empty seed
            // passes: 0 bytes written equals its size.
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
                std::fprintf(stderr, "zevra-fuzz-seeds: cannot write %s\n", path.c_str());
                if (f) std::fclose(f);
                return false;
            }
            std::fclose(f);
        }
    }
    return true;
}

// Roster copies (record kind 1): the net, the edition, the owner and rows of callsign, number
// and flags; a full one, an empty one and one with a reserved row.
target_seeds roster_copy_seeds() {
    auto copy = [](const std::vector<const char *> &calls, bool reserved_row) {
        // The fixed part is 15 bytes: the kind at 0, the net at 1 to 6, the edition at 7, the
        // owner's packed callsign at 8 to 13 and the number of rows at 14. Each row adds 8 bytes,
        // so the full copy is 39 bytes and the empty one 15.
        bytes b(15, 0);
        uint64_t net = 0;
        net_name_pack("TEST", &net);
        b[0] = 1;
        // Writes the low 48 bits of the net's number, highest byte first: the shifts run 40, 32,
        // ... 0.
        for (int i = 0; i < 6; i++) b[size_t(1 + i)] = uint8_t(net >> (40 - 8 * i));
        b[7] = 5;
        callsign_compress("N0AAA", b.data() + 8);
        uint8_t n = 0;
        for (const char *cs : calls) {
            uint8_t row[8] = {};
            // A callsign the packer refuses is skipped before n moves on, so the count at byte 14
            // always equals the rows present.
            if (!callsign_compress(cs, row)) continue;
            // The callsign fills the first six bytes; here come the row's number, counted from 1,
            // and its flags, which alternate: rows 1 and 3 get 0x20, row 2 gets 0x04.
            row[6] = uint8_t(n + 1);
            row[7] = uint8_t(n % 2 ? 0x04 : 0x20);
            b.insert(b.end(), row, row + 8);
            n++;
        }
        if (reserved_row) {
            uint8_t row[8] = {};
            callsign_compress("0TEST", row);
            row[6] = 9;
            b.insert(b.end(), row, row + 8);
            n++;
        }
        // Filled in last, because only now is it known how many rows went in, the reserved one
        // included.
        b[14] = n;
        return b;
    };
    return {{"three", copy({"N0AAA", "N0BBB", "N0CCC"}, false)},
            {"empty", copy({}, false)},
            {"reserved", copy({"N0AAA"}, true)}};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "zevra-fuzz-seeds: writes the seed inputs of the frame, payload, code and audio fuzz targets\n"
            "into DIR, one folder a target, from the station's own packers, encoders and modulators\n"
            "(`make fuzz` runs it before the fuzzers).\n\nusage: zevra-fuzz-seeds DIR\n");
        return 0;
    }
    // A lone argument that starts with '-' is refused too, so a mistyped option does not become a
    // directory of that name. Wrong usage ends with status 2, a failed write with 1.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: zevra-fuzz-seeds DIR\n");
        return 2;
    }
    // Done before the first packer or modulator runs, so that their log lines do not mix with this
    // tool's own output.
    log_init(0);
    log_set_stdout_suppressed(true);
    const auto frames = frames_11();
    target_seeds unpack, presence_only;
    // The same frames as in announce_seeds, but bare: this target reads the 11 bytes without a
    // lead and without the air encoding.
    for (const auto &[name, f] : frames) unpack[name] = f;
    // Grid locators of different lengths and corners, stored as plain text; each text is also its
    // file's name, so it must be one a file can have.
    for (const char *grid : {"FN42", "FN42ab", "RR99xx", "AA00", "JO"}) presence_only[grid] = text(grid);
    presence_only["presence"] = frames.at("presence");
    presence_only["presence_nogrid"] = frames.at("presence_nogrid");
    if (frames.count("rts")) presence_only["rts"] = frames.at("rts");

    // Each key is both the folder's name and the name of the target program that reads it. In the
    // icon seeds the first byte is a hex escape, which takes in as many hex digits as follow; it
    // ends here because 'v' is not one. A text starting with a digit or a to f would have to be
    // split from the escape.
    const std::map<std::string, target_seeds> all = {
        {"fuzz_frames_announce", announce_seeds(frames)},
        {"fuzz_meshcore_mc_proto", meshcore_seeds()},
        {"fuzz_frames_announce_unpack", unpack},
        {"fuzz_frames_presence_frame", presence_only},
        {"fuzz_frames_applet_icon", {{"shapes", text("\x20v1 #fff R0-12 C0WW1 L01 1111")},
                                     {"plain", text("\x0fv1 Bt")}}},
        {"fuzz_frames_applet_pkg", applet_pkg_seeds()},
        {"fuzz_frames_burst_state", burst_state_seeds()},
        {"fuzz_frames_crypto_keyring", crypto_seeds()},
        {"fuzz_frames_ota_envelope", ota_seeds()},
        {"fuzz_frames_payload_applet", applet_seeds()},
        {"fuzz_frames_payload_mail", mail_seeds()},
        {"fuzz_frames_payload_mailctl", mailctl_seeds()},
        {"fuzz_frames_payload_overlay", overlay_seeds()},
        {"fuzz_frames_zvform_pkg",
         {{"fire_report", text("zvform 1\nname: Fire Report (v2)\n[fields]\nplace: text\n[message]\nbody\n")}}},
        {"fuzz_dsp_codes", codes_seeds()},
        {"fuzz_modem_fsk8", fsk8_seeds()},
        {"fuzz_modem_fzevra_sc", fzevra_sc_seeds()},
        {"fuzz_modem_ofdm", ofdm_seeds()},
        {"fuzz_modem_fzevra_ofdm", fzevra_ofdm_seeds()},
        {"fuzz_receiver_lair_frames", lair_frames_seeds(frames)},
        {"fuzz_stationdb_cluster_apply",
         {{"station", text("{\"cs\":\"K1ABC\",\"snr\":-4.5,\"hage\":-5,\"fhage\":0,\"frames\":0,\"pv\":true,"
                           "\"lat\":1.5,\"lon\":2.5,\"tv\":true,\"batt\":80}")},
          {"link", text("{\"rep\":\"K1ABC\",\"sub\":\"W2XYZ\",\"age\":5,\"rage\":3}")}}},
        {"fuzz_audio_air_datagram", air_seeds(frames)},
        {"fuzz_audio_capture_file", capture_seeds(argv[1])},
        {"fuzz_audio_usb_uac", usb_uac_seeds()},
        {"fuzz_nets_net_roster_copy", roster_copy_seeds()},
    };
    if (!write_all(argv[1], all)) return 1;
    std::printf("zevra-fuzz-seeds: %zu targets under %s\n", all.size(), argv[1]);
    return 0;
}
