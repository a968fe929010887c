// Applet packages for the road tests: a main.lua that names its title and version, packed into
// the repository's package format, with its SHA-256 and base64 texts. Test code only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base64.h"
#include "common/payloads/applet_pkg.h"
#include "common/payloads/crypto_keyring.h"

namespace applet_packages {

inline std::string main_lua(const std::string &title, int version) {
    return "applet.title = \"" + title + "\"\napplet.width, applet.height = 300, 200\n\nfunction applet.draw(w, h)\n"
           "  ui.label(8, 8, \"" + title + " " + std::to_string(version) + " runs\")\nend\n";
}

// A package of one main.lua; "" when it could not be made.
inline std::string package(const std::string &name, const std::string &main) {
    const applet_pkg_input f {"main.lua", reinterpret_cast<const uint8_t *>(main.data()), main.size()};
    size_t len = 0;
    char msg[200];
    uint8_t *p = applet_pkg_pack(name.c_str(), &f, 1, &len, msg, sizeof msg);
    if (!p) return "";
    std::string out(reinterpret_cast<const char *>(p), len);
    std::free(p);
    return out;
}

inline std::string sha_hex(const std::string &b) {
    char hex[65];
    map_packs_sha256_hex(reinterpret_cast<const uint8_t *>(b.data()), b.size(), hex);
    return hex;
}

inline std::string b64(const std::string &b) {
    std::string out(b.size() * 2 + 8, '\0');
    out.resize(size_t(base64_encode(b.data(), b.size(), out.data(), out.size())));
    return out;
}

}  // namespace applet_packages
