// The command station of the catalog tests (internet sources, applets, map packs, the forms
// archive): asking again until an answer holds a part, the lists that ship with the program put
// in a folder named by ZEVRA_RESOURCES_DIR, and the SHA-256 and JSON string of test bytes.
// Single-threaded; the fixture owns its folders and clears the variables it set.
#pragma once

#include <mbedtls/sha256.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/json.h"
#include "tests/daemon/core/command_station.h"
#include "tests/support/inet_fake_run.h"

inline std::string catalog_sha256_hex(const std::string &bytes) {
    unsigned char h[32];
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), h, 0);
    std::string out;
    char two[3];
    for (unsigned char c : h) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// text as a JSON string, quotes included.
inline std::string catalog_quoted(const std::string &text) {
    char *e = json_escape_string(text.c_str());
    const std::string q = "\"" + std::string(e ? e : "") + "\"";
    std::free(e);
    return q;
}

class CatalogStation : public CommandStation {
protected:
    void TearDown() override {
        unsetenv("ZEVRA_RESOURCES_DIR");
        unsetenv("ZEVRA_FORM_LIBRARY_URL");
    }
    // Asks again until the answer holds part; the last answer.
    std::string ask_until(const std::string &request, const std::string &part, int ms = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(ms));
        for (;;) {
            const std::string r = cmd(request);
            if (has(r, part) || std::chrono::steady_clock::now() > end) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Ships a list with the program: catalog/<file> in the folder ZEVRA_RESOURCES_DIR names.
    void ship(const std::string &file, const std::string &text) {
        mkdir((res.path + "/catalog").c_str(), 0755);
        ASSERT_TRUE(fake_write_whole(res.path + "/catalog/" + file, text));
        setenv("ZEVRA_RESOURCES_DIR", res.path.c_str(), 1);
    }
    static bool exists(const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    TestTempDir res{"zevra-res"};
};
