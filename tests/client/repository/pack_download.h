// What the map pack download tests share: a download started into a store, the done hook's
// record, a real pack of several chunks, and its SHA-256 and base64 texts. Single-threaded.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "client/repository/dist_kinds.h"
#include "common/base64.h"
#include "common/payloads/crypto_keyring.h"
#include "tests/support/map_fixture.h"

// Starts (or queues) the download of a map pack into store.
inline void pack_start(zevra_client *c, const char *pack_id, map_packs *store) {
    const map_pack_install_ctx into{store};
    zvd_fetch_start_pack(dist_kind_map_packs(), c, pack_id, &into, sizeof into);
}

struct pack_done_t {
    int calls = 0;
    bool ok = false;
    std::string id, title, message;
};
inline pack_done_t g_pack_done;

inline void pack_done_record(bool ok, const char *id, const char *title, const char *message) {
    g_pack_done.calls++;
    g_pack_done.ok = ok;
    g_pack_done.id = id;
    g_pack_done.title = title;
    g_pack_done.message = message;
}

inline std::string pack_sha(const std::string &b) {
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(b.data()), b.size(), hex);
    return hex;
}

inline std::string pack_b64(const std::string &bytes) {
    std::string b64(base64_encoded_size(bytes.size()), '\0');
    base64_encode(bytes.data(), bytes.size(), b64.data(), b64.size());
    b64.resize(strlen(b64.c_str()));
    return b64;
}

// A real pack "alps" titled "The Alps" of about 150 KB: roads through scattered points.
inline std::string pack_alps() {
    zvpk_spec s;
    s.id = "alps";
    s.title = "The Alps";
    zvpk_cell c;
    uint32_t x = 99;
    for (int f = 0; f < 600; f++) {
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < 60; i++) {
            x = x * 1103515245u + 12345u;
            const double lat = 46.0 + (x >> 8) % 10000 * 1e-4;
            x = x * 1103515245u + 12345u;
            pts.push_back({lat, 10.0 + (x >> 8) % 10000 * 1e-4});
        }
        c.features.push_back(zvpk_line(0, 3, "", pts));
    }
    s.cells = {c};
    return zvpk_write(s);
}
