// A screenshot of one window on a test's X server, as the operator would see it: xwininfo finds
// the window by its title, xwd dumps it, and the dump (32 bits per pixel, either byte order) is
// decoded into 0xRRGGBB pixels. For the client's tests under Xvfb.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

struct XwdShot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB, top row first
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

namespace xwd_detail {

inline std::string run(const std::string &program, const std::vector<std::string> &args, const std::string &display,
                       const std::string &dir) {
    TestChild c;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display};
    o.split_stderr = true;
    if (!c.start(program, args, dir, o)) return "";
    c.wait_exit();
    return c.output();
}

inline uint32_t be32(const std::string &d, size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint8_t(d[at + 3]);
}

}  // namespace xwd_detail

// The window titled `title` on `display` now; false when it is not there or the dump is not one
// this reader knows (it needs 32 bits per pixel with 8-bit channels).
inline bool xwd_window_shot(const std::string &display, const std::string &title, const std::string &dir,
                            XwdShot *out) {
    using xwd_detail::be32;
    const std::string info = xwd_detail::run("/usr/bin/xwininfo", {"-name", title}, display, dir);
    const size_t at = info.find("Window id: ");
    if (at == std::string::npos) return false;
    const std::string id = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
    const std::string file = dir + "/shot.xwd";
    xwd_detail::run("/usr/bin/xwd", {"-silent", "-id", id, "-out", file}, display, dir);
    const std::string d = test_read_file(file);
    if (d.size() < 100) return false;
    // The header: 25 big-endian words, then the window name, then the colour map (12 bytes an
    // entry; a true- or direct-colour window keeps its channels in the pixels themselves).
    const uint32_t header = be32(d, 0), depth_bpp = be32(d, 44), line = be32(d, 48), ncolors = be32(d, 76);
    const uint32_t w = be32(d, 16), h = be32(d, 20), byte_order = be32(d, 28);
    const uint32_t rmask = be32(d, 56), gmask = be32(d, 60), bmask = be32(d, 64);
    const size_t pixels = size_t(header) + size_t(ncolors) * 12;
    if (depth_bpp != 32 || d.size() < pixels + size_t(line) * h) return false;
    auto shift_of = [](uint32_t mask) {
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, s++;
        return s;
    };
    const int rs = shift_of(rmask), gs = shift_of(gmask), bs = shift_of(bmask);
    out->w = int(w);
    out->h = int(h);
    out->px.assign(size_t(w) * h, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const size_t p = pixels + size_t(y) * line + size_t(x) * 4;
            const uint32_t b0 = uint8_t(d[p]), b1 = uint8_t(d[p + 1]), b2 = uint8_t(d[p + 2]), b3 = uint8_t(d[p + 3]);
            const uint32_t v = byte_order == 0 ? (b3 << 24 | b2 << 16 | b1 << 8 | b0) : (b0 << 24 | b1 << 16 | b2 << 8 | b3);
            out->px[size_t(y) * w + x] = ((v & rmask) >> rs) << 16 | ((v & gmask) >> gs) << 8 | ((v & bmask) >> bs);
        }
    return true;
}
