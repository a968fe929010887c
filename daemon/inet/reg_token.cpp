/*
 * Supplies 32 raw token bytes, decoded on each call from a hexadecimal text fixed at compile time
 * unless a test has set replacement bytes, which then win; the mutex covers those bytes together
 * with their flag.
 */
#include "daemon/inet/reg_token.h"

#include <cstring>
#include <mutex>

namespace {

#ifdef ZEVRA_REG_TOKEN_HEX
const char kBuildToken[] = ZEVRA_REG_TOKEN_HEX;
#else
const char kBuildToken[] = "";
#endif

std::mutex g_lock;
bool g_test_set = false;
uint8_t g_test_token[32];

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool zevra_build_reg_token(uint8_t out[32]) {
    if (!out) return false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_test_set) {
            memcpy(out, g_test_token, 32);
            return true;
        }
    }
    // Exactly 64 digits keep the last index read, 2 * 31 + 1 = 63, inside the text.
    if (strlen(kBuildToken) != 64) return false;
    for (int i = 0; i < 32; i++) {
        int hi = nibble(kBuildToken[2 * i]), lo = nibble(kBuildToken[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

void zevra_reg_token_set_for_test(const uint8_t *token32) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_test_set = token32 != nullptr;
    if (token32) memcpy(g_test_token, token32, 32);
}
