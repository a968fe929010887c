// The bridge's protocol layer through its functions: SHA-1, the handshake, headers, frames
// and the same-site rule for browser upgrades.
#include "tools/ws-bridge/ws_proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/ws-bridge/sha1.h"

namespace {

std::string hex(const uint8_t *d, size_t n) {
    static const char h[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += h[d[i] >> 4];
        s += h[d[i] & 15];
    }
    return s;
}

std::string sha1_hex(const std::string &m) {
    uint8_t d[20];
    sha1_oneshot(m.data(), m.size(), d);
    return hex(d, 20);
}

TEST(BridgeSha1, PublishedVectors) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                       "klmnopqrlmnopqrsmnopqrstnopqrstu"),
              "a49b2446a02c645bf419f995b67091253a04a259");
}

TEST(BridgeSha1, MillionAsInUnevenPiecesMatchesOneShot) {
    sha1_ctx c;
    sha1_init(&c);
    std::string chunk(997, 'a');
    size_t left = 1000000;
    while (left) {
        size_t n = left < chunk.size() ? left : chunk.size();
        sha1_update(&c, chunk.data(), n);
        left -= n;
    }
    uint8_t d[20];
    sha1_final(&c, d);
    EXPECT_EQ(hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Lengths around the padding boundary: 55, 56 and 64 bytes.
    EXPECT_EQ(sha1_hex(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
    EXPECT_EQ(sha1_hex(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
    EXPECT_EQ(sha1_hex(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST(BridgeHandshake, Rfc6455ExampleKeyGivesItsAcceptValue) {
    char out[512];
    size_t n = ws_handshake_response("dGhlIHNhbXBsZSBub25jZQ==", out, sizeof out);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(out, n),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(ws_handshake_response("k", out, 255), 0u);  // output below 256 bytes
    EXPECT_EQ(ws_handshake_response(nullptr, out, sizeof out), 0u);
    std::string long_key(124, 'k');  // key plus GUID reaches 160 characters
    EXPECT_EQ(ws_handshake_response(long_key.c_str(), out, sizeof out), 0u);
    EXPECT_GT(ws_handshake_response(std::string(123, 'k').c_str(), out, sizeof out), 0u);
}

TEST(BridgeHandshake, FindHeader) {
    const char req[] = "GET / HTTP/1.1\r\nhOsT:\t 127.0.0.1:8489\r\nX-Sp : no\r\nUpgrade:websocket\r\n\r\n";
    char v[64];
    ASSERT_EQ(find_header(req, strlen(req), "Host", v, sizeof v), 1);
    EXPECT_STREQ(v, "127.0.0.1:8489");
    ASSERT_EQ(find_header(req, strlen(req), "upgrade", v, sizeof v), 1);
    EXPECT_STREQ(v, "websocket");
    EXPECT_EQ(find_header(req, strlen(req), "X-Sp", v, sizeof v), 0);  // blank before the colon
    EXPECT_EQ(find_header(req, strlen(req), "Origin", v, sizeof v), 0);
    char small[5];
    ASSERT_EQ(find_header(req, strlen(req), "Host", small, sizeof small), 1);
    EXPECT_STREQ(small, "127.");
    // A name inside another line is not a header.
    const char inner[] = "GET /Host: HTTP/1.1\r\n\r\n";
    EXPECT_EQ(find_header(inner, strlen(inner), "Host", v, sizeof v), 0);
}

TEST(BridgeHandshake, ParseTable) {
    const std::string good_head =
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: abc==\r\n";
    struct row {
        std::string req;
        int want;
    } rows[] = {
        {good_head + "Sec-WebSocket-Version: 13\r\n\r\n", 0},
        {good_head + "Sec-WebSocket-Version: 13\r\n\r", 1},  // missing the last line feed
        {good_head + "Sec-WebSocket-Version: 13\r\n", 1},
        {good_head + "Sec-WebSocket-Version: 13 \r\n\r\n", -1},
        {good_head + "Sec-WebSocket-Version: 8\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", -1},
        {"GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         -1},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         -1},  // no Connection header
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: x\r\nSec-WebSocket-Key: " +
             std::string(64, 'k') + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         -1},
    };
    for (const auto &r : rows) {
        char key[64] = "";
        EXPECT_EQ(ws_handshake_parse(r.req.data(), r.req.size(), key), r.want) << r.req;
        if (r.want == 0) {
            EXPECT_STREQ(key, "abc==");
        }
    }
    char key[64];
    EXPECT_EQ(ws_handshake_parse(nullptr, 0, key), -1);
}

std::vector<uint8_t> masked(uint8_t b0, const std::string &payload, const uint8_t key[4]) {
    std::vector<uint8_t> f = {b0};
    size_t n = payload.size();
    if (n <= 125) {
        f.push_back((uint8_t)(0x80 | n));
    } else {
        f.push_back(0x80 | 126);
        f.push_back((uint8_t)(n >> 8));
        f.push_back((uint8_t)n);
    }
    f.insert(f.end(), key, key + 4);
    for (size_t i = 0; i < n; i++) f.push_back((uint8_t)payload[i] ^ key[i & 3]);
    return f;
}

TEST(BridgeFrames, ParseMaskedInPlaceAndNeedMore) {
    const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    auto f = masked(0x81, "Hello", key);  // RFC 6455 example of a masked text frame
    EXPECT_EQ(f[1], 0x85);
    ws_frame fr;
    for (size_t n = 0; n < f.size(); n++) EXPECT_EQ(ws_parse_frame(f.data(), n, &fr), 1) << n;
    ASSERT_EQ(ws_parse_frame(f.data(), f.size(), &fr), 0);
    EXPECT_EQ(fr.opcode, 1u);
    EXPECT_EQ(fr.fin, 1);
    EXPECT_EQ(fr.header_len, 6u);
    EXPECT_EQ(fr.payload_len, 5u);
    EXPECT_EQ(fr.total_len, 11u);
    EXPECT_EQ(std::string((char *)f.data() + 6, 5), "Hello");

    std::string big(300, 'x');
    auto g = masked(0x02, big, key);  // not final: reported, not refused
    ASSERT_EQ(ws_parse_frame(g.data(), g.size(), &fr), 0);
    EXPECT_EQ(fr.fin, 0);
    EXPECT_EQ(fr.header_len, 8u);
    EXPECT_EQ(std::string((char *)g.data() + 8, 300), big);

    uint8_t unmasked[] = {0x89, 0x02, 'h', 'i'};
    ASSERT_EQ(ws_parse_frame(unmasked, sizeof unmasked, &fr), 0);
    EXPECT_EQ(fr.opcode, 9u);
    EXPECT_EQ(ws_parse_frame(nullptr, 4, &fr), -1);
}

TEST(BridgeFrames, HugeDeclaredLengthNeverCompletesNorWraps) {
    std::vector<uint8_t> f = {0x82, 0xFF};
    for (int i = 0; i < 8; i++) f.push_back(0xFF);  // 2^64 - 1
    f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ws_frame fr;
    EXPECT_EQ(ws_parse_frame(f.data(), f.size(), &fr), 1);
    std::vector<uint8_t> g = {0x82, 0x7F, 0, 0, 0, 0, 0, 0x40, 0, 0x26};  // cap + 1 bytes declared
    g.resize(g.size() + WS_RX_CAP, 0);
    EXPECT_EQ(ws_parse_frame(g.data(), g.size(), &fr), 1);
}

TEST(BridgeFrames, BuildLengthForms) {
    struct row {
        size_t len;
        size_t header;
        uint8_t second;
    } rows[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const auto &r : rows) {
        std::vector<uint8_t> payload(r.len, 0xAB), out(r.len + 16);
        size_t n = ws_build_frame(2, payload.data(), r.len, out.data(), out.size());
        ASSERT_EQ(n, r.header + r.len) << r.len;
        EXPECT_EQ(out[0], 0x82);
        EXPECT_EQ(out[1], r.second);
        ws_frame fr;
        ASSERT_EQ(ws_parse_frame(out.data(), n, &fr), 0);
        EXPECT_EQ(fr.payload_len, r.len);
    }
    uint8_t out[8];
    EXPECT_EQ(ws_build_frame(8, nullptr, 0, out, sizeof out), 2u);
    EXPECT_EQ(out[0], 0x88);
    EXPECT_EQ(ws_build_frame(2, "abcdefg", 7, out, sizeof out), 0u);  // does not fit
    EXPECT_EQ(ws_build_frame(2, nullptr, 3, out, sizeof out), 0u);
    EXPECT_EQ(ws_build_frame(2, nullptr, 0, out, 1), 0u);
}

TEST(BridgeSameSite, OriginAndHostMustBeThisBridge) {
    const char *own[] = {"127.0.0.1", "localhost"};
    struct row {
        const char *headers;
        int want;
    } rows[] = {
        {"Host: 10.1.1.1:9\r\n", 1},  // no Origin: a program, not a page
        {"Origin: http://127.0.0.1:8489\r\nHost: 127.0.0.1:8489\r\n", 1},
        {"Origin: http://LOCALHOST:8489\r\nHost: localhost:8489\r\n", 1},
        {"Origin: http://evil.example:8489\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://127.0.0.1:8000\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: https://127.0.0.1:8489\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: null\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://127.0.0.1\r\nHost: 127.0.0.1:8489\r\n", 0},              // port 80 implied
        {"Origin: http://127.0.0.1:8489\r\nHost: attacker.example:8489\r\n", 0},  // rebinding
        {"Origin: http://127.0.0.1:8489\r\n", 0},                                 // no Host
        {"Origin: http://127.0.0.1:8489\r\nHost: 127.0.0.1:84890\r\n", 0},
        // Look-alike origins that only start or end like this bridge's own address.
        {"Origin: http://127.0.0.1:8489.evil.example\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://127.0.0.1:8489@evil.example\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://127.0.0.1.evil.example:8489\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://localhost.evil.example:8489\r\nHost: localhost:8489\r\n", 0},
        {"Origin: http://evil.example/http://127.0.0.1:8489\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://127.0.0.1:8489/page\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: \r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://:8489\r\nHost: 127.0.0.1:8489\r\n", 0},
        {"Origin: http://127.0.0.1:8489/\r\nHost: 127.0.0.1:8489\r\n", 1},
    };
    for (const auto &r : rows) {
        std::string req = std::string("GET / HTTP/1.1\r\n") + r.headers + "\r\n";
        EXPECT_EQ(ws_same_site(req.data(), req.size(), own, 2, 8489), r.want) << r.headers;
    }
}

}  // namespace
