#include "daemon/meshcore/mc_ble.h"

#include <cctype>
#include <cstdio>
#include <cstring>

bool mc_ble_address_valid(const char *text) {
    if (!text) return false;
    const size_t n = std::strlen(text);
    if (n == 17) {
        for (size_t i = 0; i < n; i++) {
            const bool colon = i % 3 == 2;
            if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    }
    if (n == 36) {
        for (size_t i = 0; i < n; i++) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    }
    return false;
}

bool mc_ble_port_address(const char *port, char *out, size_t size) {
    if (!port || std::strncmp(port, "ble:", 4) != 0 || !mc_ble_address_valid(port + 4)) return false;
    if (out && size) std::snprintf(out, size, "%s", port + 4);
    return true;
}

bool mc_ble_pin_valid(const char *pin) {
    if (!pin || !pin[0]) return true;
    if (std::strlen(pin) != 6) return false;
    for (int i = 0; i < 6; i++)
        if (pin[i] < '0' || pin[i] > '9') return false;
    return true;
}

bool mc_ble_looks_like_meshcore(const char *name, bool has_service) {
    return has_service || (name && std::strncmp(name, "MeshCore-", 9) == 0);
}

// No Bluetooth backend in this build yet: serial radios still work.
const char *mc_ble_backend() { return ""; }

mc_transport *mc_ble_open(const char *, const char *, const std::atomic<bool> *, char *text, size_t size) {
    if (text && size) std::snprintf(text, size, "this system has no Bluetooth support in Zevra");
    return nullptr;
}
