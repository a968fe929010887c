/*
 * Checks the way a payload becomes an on-air envelope and back: a header byte, an optional tick
 * byte, then the kind byte and body, compressed when that makes them smaller. Received bytes pass
 * through the same layers in reverse, and every malformed form in the refusal table must fail with
 * its own log line or silently, as listed. An uncompressed body points into the received bytes,
 * while a decompressed one is held in owned and must be released. The log history and the two
 * dictionary handles are shared by the whole process. Encryption has a header codec here, but
 * sealing and opening always refuse.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "daemon/frames/crypto_envelope.h"
#include "daemon/frames/ota_dicts.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace ota_envelope_test {

namespace {

using bytes = std::vector<uint8_t>;

// Takes the characters without a terminating zero, so sizes match the text.
bytes B(const std::string &s) { return bytes(s.begin(), s.end()); }

// Wraps and hands back the envelope as a vector; empty with ok=false on failure.
bytes wrap(uint32_t kind, const bytes &body, const ota_tx_opts *opts, bool *ok = nullptr, bool dict = true) {
    // Deliberately wrong start values: a refused wrap must overwrite both, and an untouched output
    // would be noticed below.
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t len = 99;
    int rc = ota_envelope_wrap_with(kind, body.data(), body.size(), opts, dict, &out, &len);
    if (ok) *ok = rc == 0;
    if (rc != 0) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
        return {};
    }
    bytes v(out, out + len);
    // The envelope comes from the C heap and belongs to the caller, so it is copied and freed
    // here.
    std::free(out);
    return v;
}

// The text of the newest log record at warn or above ("" when none), and forgets it.
std::string last_warning() {
    // The logger is started on the first call, so tests that never look at the log do not touch
    // it.
    static bool started = false;
    if (!started) {
        log_init(0);
        log_set_stdout_suppressed(true);
        started = true;
    }
    log_record rec[1];
    std::string text = log_get_history(rec, 1, LOG_WARN) ? rec[0].text : "";
    // Leaves a marker as the newest record. The next call returns "-" if nothing was logged in
    // between, which is how a silent refusal can be told from an old message.
    log_write(LOG_WARN, LOG_CAT_GENERAL, "-");
    return text;
}

// Traffic text close to what the dictionary contains. Several tests need it to come out as a
// dictionary frame, so an edit here can change the expected header byte.
const std::string k_mail =
    "Subject: Status report 1800Z\n"
    "STATUS KD7ABC 1800Z: on battery 12.4V, solar 2.1A, IC-7300 at 50W into EFHW, all OK\n"
    "WX 1800Z Riverton CN85: temp 12C, wind SW 14kt gust 25, light rain, pressure 1004 hPa falling\n"
    "Evening net check-ins so far: K7ABC, W7XYZ, N7QRS and KF7TUV.\n"
    "73 de KD7ABC";

}  // namespace

TEST(PayloadKind, NamesTicksAndCodec) {
    // One row per kind: its log name, whether its messages carry a tick, and the dictionary for
    // its body, 0 for none. Unassigned numbers share the name UNKNOWN and get neither tick nor
    // dictionary.
    struct {
        uint32_t kind;
        const char *name;
        bool tick;
        uint32_t dict;
    } rows[] = {
        {0, "RESERVED", false, 0},    {1, "TEXT", true, 1},          {2, "OPAQUE", true, 0},
        {3, "INET_RESP", false, 0},   {4, "MAIL", false, 1},         {5, "UNKNOWN", false, 0},
        {6, "OVERLAY", true, 0},      {7, "MAILCTL", false, 0},      {9, "MAIL_BUNDLE", false, 0},
        {10, "NET_ROSTER", false, 0}, {11, "NET_BULLETIN", true, 1}, {12, "NET_ORDERS", false, 1},
        {13, "UNKNOWN", false, 0},    {16, "APPLET", true, 0},       {200, "UNKNOWN", false, 0},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(payload_kind_name(r.kind), r.name) << r.kind;
        EXPECT_EQ(payload_kind_carries_tick(r.kind), r.tick) << r.kind;
        EXPECT_EQ(ota_dicts_id_for_kind(r.kind), r.dict) << r.kind;
    }
    uint8_t out[4];
    const uint8_t body[3] = {7, 8, 9};
    // The kind takes one byte in front of the body, so 3 bytes need room for 4.
    EXPECT_EQ(payload_kind_encode(4, body, 3, out, 4), 4);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(payload_kind_encode(4, body, 3, out, 3), -1);
    EXPECT_EQ(payload_kind_encode(4, nullptr, 3, out, 4), -1);
    uint8_t kind = 0;
    const uint8_t *b = nullptr;
    size_t bl = 0;
    // Without a single byte there is no kind; with just one byte the kind is valid and the body
    // empty.
    EXPECT_EQ(payload_kind_decode(out, 0, &kind, &b, &bl), -1);
    EXPECT_EQ(payload_kind_decode(out, 1, &kind, &b, &bl), 0);
    EXPECT_EQ(bl, 0u);
    // The first byte decides: 2 is recognised and returned, while 3 or an empty buffer gives 0.
    const uint8_t roster[] = {2, 5}, other[] = {3};
    EXPECT_EQ(net_roster_record(roster, 2), 2);
    EXPECT_EQ(net_roster_record(other, 1), 0);
    EXPECT_EQ(net_roster_record(nullptr, 0), 0);
}

TEST(MessageMeta, HeaderBitsAndCodec) {
    message_meta m{1, 1, 1, 3, 1};
    // Compressed is 0x01, text 0x04, tick 0x08, dictionary number 3 is 0x60 and the extension bit
    // 0x80, together 0xED. The two bits left over, 0x02 and 0x10, have no field.
    EXPECT_EQ(message_meta_pack(&m), 0xED);
    EXPECT_EQ(message_meta_pack(nullptr), 0);
    message_meta u{};
    message_meta_unpack(0xFF, &u);  // bits 1 and 4 are ignored
    EXPECT_EQ(message_meta_pack(&u), 0xED);

    uint8_t out[8];
    m = {0, 1, 1, 0, 0};
    EXPECT_EQ(message_envelope_encode(&m, 7, nullptr, 0, out, 2), 2);
    EXPECT_EQ(out[0], 0x0C);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(message_envelope_encode(&m, 7, nullptr, 0, out, 1), -1);
    // Without a meta record the header is 0, so the tick of 7 is not written and one byte is
    // enough.
    EXPECT_EQ(message_envelope_encode(nullptr, 7, nullptr, 0, out, 1), 1);
    EXPECT_EQ(out[0], 0);

    const uint8_t *body = nullptr;
    size_t bl = 0;
    uint8_t tick = 9;
    // The header promises a tick byte that is not there.
    const uint8_t lone_tick[] = {0x08};
    EXPECT_EQ(message_envelope_decode(lone_tick, 1, &u, &tick, &body, &bl), -1);
    EXPECT_EQ(message_envelope_decode(lone_tick, 0, &u, &tick, &body, &bl), -1);
    const uint8_t plain[] = {0x00, 0x02};
    EXPECT_EQ(message_envelope_decode(plain, 2, &u, &tick, &body, &bl), 0);
    // The tick is reset to 0 when the header has none, so the 9 from before cannot be taken for a
    // received one.
    EXPECT_EQ(tick, 0);
    // At this layer the kind byte still counts as body; it is split off in a later step.
    EXPECT_EQ(bl, 1u);
}

TEST(OtaEnvelope, ExactBytesOfSmallMessages) {
    ota_tx_opts t7{1, 7};
    // Text is marked by a header bit and saves the kind byte. Any other kind needs one, as the
    // opaque envelope below shows with its second byte, 0x02.
    EXPECT_EQ(wrap(PAYLOAD_KIND_TEXT, {}, nullptr), bytes({0x04}));
    EXPECT_EQ(wrap(PAYLOAD_KIND_TEXT, {}, &t7), bytes({0x0C, 0x07}));
    EXPECT_EQ(wrap(PAYLOAD_KIND_OPAQUE, {}, nullptr), bytes({0x00, 0x02}));
    // The tick value is ignored while its flag is 0.
    ota_tx_opts no_tick{0, 7};
    EXPECT_EQ(wrap(PAYLOAD_KIND_OPAQUE, {}, &no_tick), bytes({0x00, 0x02}));

    bytes hello = wrap(PAYLOAD_KIND_TEXT, B("hello"), &t7);
    // Compression would not shorten five characters, so the text goes out as it is.
    EXPECT_EQ(hello, bytes({0x0C, 0x07, 'h', 'e', 'l', 'l', 'o'}));
    ota_rx_payload r;
    ASSERT_EQ(ota_envelope_unwrap_rx(hello.data(), hello.size(), &r), 0);
    EXPECT_EQ(r.kind, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.body), r.body_len), "hello");
    EXPECT_EQ(r.has_tick, 1);
    EXPECT_EQ(r.tick, 7);
    // Nothing was decompressed, so nothing is owned; hello must stay alive while r.body is used.
    EXPECT_EQ(r.owned, nullptr);
    EXPECT_EQ(r.body, hello.data() + 2);  // points into the received bytes

    bytes opaque = {0x00, 0x02};
    ASSERT_EQ(ota_envelope_unwrap_rx(opaque.data(), opaque.size(), &r), 0);
    EXPECT_EQ(r.kind, 2u);
    EXPECT_EQ(r.body_len, 0u);
}

TEST(OtaEnvelope, CompressionChoices) {
    // A compressible OPAQUE body: plain zstd, never the dictionary.
    bytes rep(400, 'A');
    ota_tx_opts t9{1, 9};
    bytes e = wrap(PAYLOAD_KIND_OPAQUE, rep, nullptr);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0], 0x01);
    EXPECT_LT(e.size(), 40u);
    e = wrap(PAYLOAD_KIND_OPAQUE, rep, &t9);
    // 0x09 is compressed plus tick. The tick stays outside the compressed part, so it can be read
    // without decompressing.
    EXPECT_EQ(e[0], 0x09);
    EXPECT_EQ(e[1], 9);

    // A mail of everyday traffic goes out with the dictionary, naming it in the frame.
    bytes mail = B(k_mail);
    bytes dm = wrap(PAYLOAD_KIND_MAIL, mail, nullptr);
    ASSERT_FALSE(dm.empty());
    EXPECT_EQ(dm[0], 0x21);
    // With no tick the zstd frame starts right after the header byte. The id inside the frame is
    // zstd's own, not the small number in the header.
    EXPECT_EQ(ZSTD_getDictID_fromFrame(dm.data() + 1, dm.size() - 1), OTA_DICT_TEXT1_ZSTD_ID);
    // The last argument switches the dictionary off, which gives a plain envelope of the same mail
    // to compare sizes with.
    bytes pm = wrap(PAYLOAD_KIND_MAIL, mail, nullptr, nullptr, false);
    EXPECT_EQ(pm[0], 0x01);
    EXPECT_LT(dm.size(), pm.size());
    // The receiver is told nothing about how the mail was packed; the header alone has to lead it
    // to the right decoder.
    for (const bytes *env : {&dm, &pm}) {
        ota_rx_payload r;
        ASSERT_EQ(ota_envelope_unwrap_rx(env->data(), env->size(), &r), 0);
        EXPECT_EQ(r.kind, 4u);
        EXPECT_EQ(bytes(r.body, r.body + r.body_len), mail);
        // A decompressed body lives in a new buffer, which the release below gives back.
        EXPECT_NE(r.owned, nullptr);
        ota_rx_payload_release(&r);
    }

    // A short chat line that the dictionary shrinks: text bit and dictionary, no kind byte.
    bytes line = B("WX 1830Z Riverton CN85: temp 12C, wind SW 14kt, light rain, pressure 1004 hPa falling");
    bytes dl = wrap(PAYLOAD_KIND_TEXT, line, nullptr);
    // 0x25 is compressed 0x01, text 0x04 and dictionary 1 as 0x20.
    EXPECT_EQ(dl[0], 0x25);
    // Plain zstd does not shrink that line, yet the dictionary is still tried on the cleartext.
    bytes plain_line = wrap(PAYLOAD_KIND_TEXT, line, nullptr, nullptr, false);
    bytes expected_plain = {0x04};
    expected_plain.insert(expected_plain.end(), line.begin(), line.end());
    EXPECT_EQ(plain_line, expected_plain);
    EXPECT_LT(dl.size(), plain_line.size());
    ota_rx_payload r;
    ASSERT_EQ(ota_envelope_unwrap_rx(dl.data(), dl.size(), &r), 0);
    EXPECT_EQ(r.kind, 1u);
    EXPECT_EQ(bytes(r.body, r.body + r.body_len), line);
    ota_rx_payload_release(&r);

    // Random bytes stay as they are, whatever the kind.
    std::mt19937 rng(5);
    bytes rnd(64);
    // The generator has a fixed seed, so the bytes are the same on every run.
    for (auto &b : rnd) b = uint8_t(rng());
    bytes re = wrap(PAYLOAD_KIND_MAIL, rnd, nullptr);
    EXPECT_EQ(re[0], 0x00);
    // Header, kind byte and the 64 bytes themselves: compression that does not help costs nothing
    // on air.
    EXPECT_EQ(re.size(), 66u);
    EXPECT_EQ(re[1], 4);
}

TEST(OtaEnvelope, PlainZstdDecodesTheDictionaryFrame) {
    bytes mail = B(k_mail);
    bytes dm = wrap(PAYLOAD_KIND_MAIL, mail, nullptr);
    ASSERT_EQ(dm[0], 0x21);
    std::vector<uint8_t> out(4096);
    // Goes straight to the zstd library with the raw dictionary bytes, so it proves that a station
    // with other software can read the frame if it has the same dictionary.
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    size_t n = ZSTD_decompress_usingDict(dctx, out.data(), out.size(), dm.data() + 1, dm.size() - 1,
                                         ota_dict_text1, ota_dict_text1_len);
    // Freed before the ASSERT, which would leave the test and leak the context. The result n is a
    // plain number and stays valid.
    ZSTD_freeDCtx(dctx);
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    // One byte more than the mail: the kind byte is compressed together with the body.
    ASSERT_EQ(n, mail.size() + 1);
    EXPECT_EQ(out[0], PAYLOAD_KIND_MAIL);
    EXPECT_EQ(0, std::memcmp(out.data() + 1, mail.data(), mail.size()));
    // Without the dictionary the library refuses the frame.
    EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(out.data(), out.size(), dm.data() + 1, dm.size() - 1)));
}

TEST(OtaEnvelope, TheTextDictionaryConstant) {
    ASSERT_EQ(ota_dict_text1_len, 8192u);
    // A zstd dictionary starts with a 4-byte magic number and then its id, little-endian; the next
    // check reads that id through the library.
    const uint8_t head[8] = {0x37, 0xA4, 0x30, 0xEC, 0x07, 0x0B, 0x3B, 0x30};
    EXPECT_EQ(0, std::memcmp(ota_dict_text1, head, 8));
    EXPECT_EQ(ZSTD_getDictID_fromDict(ota_dict_text1, ota_dict_text1_len), OTA_DICT_TEXT1_ZSTD_ID);
    EXPECT_NE(ota_dicts_cdict(1, 22), nullptr);
    EXPECT_NE(ota_dicts_ddict(1), nullptr);
    // 1 is the one dictionary tested here that exists. Ids 0 and 2 give null, so callers have to
    // test the handle.
    EXPECT_EQ(ota_dicts_cdict(2, 22), nullptr);
    EXPECT_EQ(ota_dicts_ddict(0), nullptr);
    // The content is traffic text: callsigns, times in UTC, reports.
    std::string content(reinterpret_cast<const char *>(ota_dict_text1) + 200, ota_dict_text1_len - 200);
    // The search starts 200 bytes in, past the entropy tables, so a match comes from the text and
    // not from table bytes.
    EXPECT_NE(content.find("Z"), std::string::npos);
    EXPECT_NE(content.find("WX"), std::string::npos);
    EXPECT_NE(content.find("net"), std::string::npos);
}

// The dictionary is an on-air constant: a retrained or edited copy would make this station's
// dictionary frames unreadable to every other station, so its exact bytes are pinned.
TEST(OtaEnvelope, TheTextDictionaryBytesArePinned) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    for (size_t i = 0; i < ota_dict_text1_len; i++) {
        // XOR first, then multiply; the other order is FNV-1 and gives a different hash. The
        // product wraps modulo 2^64, which is defined for unsigned values.
        h ^= ota_dict_text1[i];
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(h, 0x5c77bdd53241dd92ull);
    // The entropy tables end with the repeat offsets 1, 4 and 8 (little-endian), then the content.
    const uint8_t reps[12] = {1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0};
    // 138 + 12 = 150, so the text content begins at byte 150.
    EXPECT_EQ(0, std::memcmp(ota_dict_text1 + 138, reps, sizeof reps));
}

TEST(OtaEnvelope, ThreadsShareTheDictionaries) {
    // Whichever thread comes first builds each dictionary once; all see the same handles.
    const compression_dict *seen[8] = {};
    std::vector<std::thread> threads;
    bytes line = B("QNI K7RDX Dave CN94 no traffic, battery 12.4V, 73");
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] {
            // Each thread writes its own slot, so no lock is needed. Odd threads ask for the
            // decompression handle and even ones for the compression handle, so both are first
            // requested under contention.
            seen[i] = (i % 2) ? ota_dicts_ddict(1) : ota_dicts_cdict(1, 22);
            bytes e = wrap(PAYLOAD_KIND_TEXT, line, nullptr);
            ota_rx_payload r;
            EXPECT_EQ(ota_envelope_unwrap_rx(e.data(), e.size(), &r), 0);
            EXPECT_EQ(bytes(r.body, r.body + r.body_len), line);
            ota_rx_payload_release(&r);
        });
    // All threads must be finished before seen is read, and before it and line go out of scope.
    for (auto &t : threads) t.join();
    // Slots 0 and 1 are the references: even slots must equal the first, odd ones the second.
    for (int i = 2; i < 8; i++) EXPECT_EQ(seen[i], seen[i % 2]);
    EXPECT_NE(seen[0], seen[1]);
}

TEST(OtaEnvelope, WrapRefusals) {
    bool ok = true;
    // Puts the marker in place, so older warnings cannot be mistaken for one from this test.
    last_warning();
    wrap(PAYLOAD_KIND_RESERVED, B("x"), nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(last_warning(), "ota_envelope: PAYLOAD_KIND_RESERVED (0) cannot be transmitted");
    // The kind is a single byte on air; 300 would be cut to 44 and arrive as another kind.
    wrap(300, B("x"), nullptr, &ok);
    EXPECT_FALSE(ok);
    uint8_t *out = nullptr;
    size_t len = 0;
    EXPECT_EQ(ota_envelope_wrap_for_tx(1, nullptr, 5, nullptr, &out, &len), -1);
    EXPECT_EQ(ota_envelope_wrap_for_tx(1, nullptr, 0, nullptr, nullptr, &len), -1);
    // Unassigned kinds pass through.
    bytes e = wrap(5, B("abc"), nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(e, bytes({0x00, 5, 'a', 'b', 'c'}));
}

namespace {

// Builds a plain zstd frame without going through the envelope code, so the tests can pack
// contents that wrapping would refuse.
bytes zstd_frame(const bytes &content) {
    bytes z(ZSTD_compressBound(content.size()));
    size_t n = ZSTD_compress(z.data(), z.size(), content.data(), content.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    // The buffer was sized for the worst case; what follows the real frame would count as trailing
    // bytes.
    z.resize(n);
    return z;
}

// Joins pieces into one envelope, mostly a hand-written header byte and a frame.
bytes cat(std::initializer_list<bytes> parts) {
    bytes v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

}  // namespace

TEST(OtaEnvelope, UnwrapRefusals) {
    // Kind 2 and six characters; the accepted case further down expects exactly those six as its
    // body.
    bytes kinded = {2, 'h', 'i', 'h', 'i', 'h', 'i'};
    bytes frame = zstd_frame(kinded);
    // A valid skippable frame: magic number, length 1 and one byte. The zstd library passes over
    // such frames, and it also decodes several frames in a row, so the unwrapper has to insist on
    // a single data frame itself.
    bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 0x01, 0x00, 0x00, 0x00, 0xAA};
    bytes dict_env = wrap(PAYLOAD_KIND_MAIL, B(k_mail), nullptr);
    EXPECT_EQ(dict_env[0], 0x21);
    // 2 MiB of zeros shrink to very little, so the limit has to apply to the expanded size; the
    // received size would not give it away.
    bytes big(2 * 1024 * 1024, 0);
    big[0] = 2;
    const std::string ext = "ota_envelope: rx ext bit set (continuation byte not implemented); dropping";
    const std::string reserved = "ota_envelope: rx payload kind = RESERVED (0); dropping";
    // The logged size is that of the compressed part, without the header byte.
    auto failed = [](size_t n) {
        return "ota_envelope: rx zstd decompress failed (in=" + std::to_string(n) + " B)";
    };
    bytes two = cat({frame, frame}), trailing = cat({frame, {0x00}}), cut(frame.begin(), frame.end() - 1);
    // The header byte is removed here so that the table can put one without a dictionary number in
    // front.
    bytes dict_body(dict_env.begin() + 1, dict_env.end()), big_frame = zstd_frame(big);
    last_warning();
    // An empty log text means the refusal must be silent. The messages are compared in full, so
    // changing a wording in the envelope code means changing it here.
    struct {
        const char *what;
        bytes env;
        std::string log;
    } refused[] = {
        {"empty", {}, ""},
        {"tick bit without tick", {0x08}, ""},
        {"extension bit", {0x80, 0x02}, ext},
        {"extension bit on a compressed body", cat({{0x81}, frame}), ext},
        {"RESERVED kind", {0x00, 0x00}, reserved},
        {"empty kinded cleartext", {0x00}, "ota_envelope: rx payload-kind decode failed (cleartext=0 B)"},
        {"unknown dictionary 2",
         {0x41, 0x28, 0xB5, 0x2F, 0xFD},
         "ota_envelope: rx unknown compression dict id 2; dropping"},
        {"unknown dictionary 3", cat({{0x61}, frame}),
         "ota_envelope: rx unknown compression dict id 3; dropping"},
        {"not a zstd frame", {0x01, 'h', 'e', 'l', 'l', 'o'}, failed(5)},
        {"two frames", cat({{0x01}, two}), failed(two.size())},
        {"frame and trailing bytes", cat({{0x01}, trailing}), failed(trailing.size())},
        {"cut frame", cat({{0x01}, cut}), failed(cut.size())},
        {"skippable frame", cat({{0x01}, skippable}), failed(skippable.size())},
        {"dictionary frame without the dictionary bit", cat({{0x01}, dict_body}), failed(dict_body.size())},
        {"expands past 1 MiB + 1", cat({{0x01}, big_frame}), failed(big_frame.size())},
        {"compressed RESERVED", cat({{0x01}, zstd_frame({0, 1, 2})}), reserved},
        {"compressed empty kinded cleartext", cat({{0x01}, zstd_frame({})}),
         "ota_envelope: rx payload-kind decode failed (cleartext=0 B)"},
    };
    for (auto &c : refused) {
        ota_rx_payload r;
        EXPECT_EQ(ota_envelope_unwrap_rx(c.env.data(), c.env.size(), &r), -1) << c.what;
        // r is not initialised, so the null must come from the call itself; a caller may then
        // release the record after a refusal too.
        EXPECT_EQ(r.owned, nullptr) << c.what;
        std::string logged = last_warning();
        // The marker from the previous round is what shows up when nothing was logged.
        EXPECT_EQ(logged, c.log.empty() ? "-" : c.log) << c.what;
    }
    EXPECT_EQ(ota_envelope_unwrap_rx(frame.data(), frame.size(), nullptr), -1);

    // Accepted oddities: a dictionary id on an uncompressed body is ignored; any kind but 0 passes.
    bytes with_id = {0x20, 200, 'x'};
    // 0x20 names dictionary 1 without the compressed bit, and the body is read as it stands.
    ota_rx_payload r;
    ASSERT_EQ(ota_envelope_unwrap_rx(with_id.data(), with_id.size(), &r), 0);
    EXPECT_EQ(r.kind, 200u);
    EXPECT_STREQ(payload_kind_name(r.kind), "UNKNOWN");
    bytes ok = cat({{0x01}, frame});
    ASSERT_EQ(ota_envelope_unwrap_rx(ok.data(), ok.size(), &r), 0);
    EXPECT_EQ(r.kind, 2u);
    // Seven bytes were compressed; the kind byte is taken off the front.
    EXPECT_EQ(r.body_len, 6u);
    ota_rx_payload_release(&r);
    // Release clears the pointer as well as freeing the buffer.
    EXPECT_EQ(r.owned, nullptr);

    // Exactly the limit still decodes.
    bytes limit(OTA_RX_MAX_CLEARTEXT, 'a');
    // The first byte of the cleartext is the kind, so it must be valid; the limit counts that
    // byte, which is why the body is one shorter.
    limit[0] = 2;
    bytes at_limit = cat({{0x01}, zstd_frame(limit)});
    ASSERT_EQ(ota_envelope_unwrap_rx(at_limit.data(), at_limit.size(), &r), 0);
    EXPECT_EQ(r.body_len, OTA_RX_MAX_CLEARTEXT - 1);
    ota_rx_payload_release(&r);
}

TEST(OtaEnvelope, SealAndOpenAlwaysRefuse) {
    // The requested mode, 2, must appear in the refusal message.
    ota_seal_opts so{2};
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t len = 5;
    const uint8_t body[] = {1, 2};
    last_warning();
    EXPECT_EQ(ota_envelope_seal(1, body, 2, &so, nullptr, nullptr, &out, &len), -1);
    EXPECT_EQ(last_warning(),
              "ota_envelope: tx refused: encryption is not available in this build (mode 2 requested)");
    // Both outputs were set to junk above and have to be cleared, so the caller cannot send or
    // free anything left over.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(ota_envelope_seal(0, body, 2, &so, nullptr, nullptr, &out, &len), -1);
    EXPECT_EQ(ota_envelope_seal(1, body, 2, nullptr, nullptr, nullptr, &out, &len), -1);
    // 0x0D has the compressed, text and tick bits set. The record reports compressed alone, as the
    // checks on r.meta show.
    const uint8_t raw[] = {0x0D, 0x05, 0xAA};
    ota_rx_payload r;
    EXPECT_EQ(ota_envelope_open(raw, 3, nullptr, "K7ABC", &r), -1);
    EXPECT_EQ(last_warning(),
              "rx_encrypted_unreadable from=K7ABC why=\"encryption is not available in this build\"");
    EXPECT_EQ(r.meta.compressed, 1);
    EXPECT_EQ(r.meta.text, 0);
    EXPECT_EQ(r.meta.has_tick, 0);
    // Null bytes and a null sender name are refused in the same way, without a crash.
    EXPECT_EQ(ota_envelope_open(nullptr, 3, nullptr, nullptr, &r), -1);
    EXPECT_STREQ(zevra_build_marker_transport_crypto, "zevra-build:transport_crypto=0");
}

TEST(CryptoEnvelope, HeaderCodec) {
    crypto_envelope_header h{};
    h.mode = 3;
    h.key_id = 0x0102;
    // Rising values from 0xA0, so the start of the nonce can be recognised in the output.
    for (int i = 0; i < 12; i++) h.nonce[i] = uint8_t(0xA0 + i);
    h.counter = 5;
    uint8_t out[32];
    // Mode 3 writes a 2-byte key id, the 12-byte nonce and a 4-byte counter, 18 bytes in all; the
    // two numbers go high byte first.
    ASSERT_EQ(crypto_envelope_encode(&h, out, sizeof out), 18);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0xA0);
    EXPECT_EQ(0, std::memcmp(out + 14, "\x00\x00\x00\x05", 4));
    crypto_envelope_header back;
    size_t used = 0;
    // The mode is not in these bytes, so the decoder has to be given the one used for encoding.
    ASSERT_EQ(crypto_envelope_decode(3, out, 18, &back, &used), 0);
    EXPECT_EQ(used, 18u);
    EXPECT_EQ(back.key_id, 0x0102);
    EXPECT_EQ(back.counter, 5u);
    // One byte short of the header for mode 3.
    EXPECT_EQ(crypto_envelope_decode(3, out, 17, &back, &used), -1);

    h.mode = 2;
    // Mode 2 has the nonce alone, so it starts at the first byte.
    ASSERT_EQ(crypto_envelope_encode(&h, out, sizeof out), 12);
    EXPECT_EQ(out[0], 0xA0);
    h.mode = 0;
    // Mode 0 has no header: a capacity of 0 is enough, and decoding below accepts a null pointer.
    EXPECT_EQ(crypto_envelope_encode(&h, out, 0), 0);
    h.mode = 4;
    EXPECT_EQ(crypto_envelope_encode(&h, out, sizeof out), -1);
    h.mode = 1;
    EXPECT_EQ(crypto_envelope_encode(&h, out, 13), -1);
    // 14 is mode 3 without the 4-byte counter, which is why the 13 bytes offered above were too
    // few.
    EXPECT_EQ(crypto_envelope_header_len(1), 14u);
    // An unknown mode has length 0, the same as mode 0, so the length alone does not tell whether
    // a mode is valid; encode and decode do, with -1.
    EXPECT_EQ(crypto_envelope_header_len(7), 0u);
    ASSERT_EQ(crypto_envelope_decode(0, nullptr, 0, &back, &used), 0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(crypto_envelope_decode(4, out, 32, &back, &used), -1);
}

}  // namespace ota_envelope_test
