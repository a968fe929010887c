// Package reader on arbitrary files (byte 0 even), or the content rules behind a valid frame
// (byte 0 odd: the rest is packed as content first), plus the title, needs, name and path
// scanners on the same bytes.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/payloads/applet_pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t *p = data + 1;
    size_t n = size - 1;
    std::vector<uint8_t> file(p, p + n);
    if (data[0] & 1) {
        file.resize(ZSTD_compressBound(n));
        ZSTD_CCtx *c = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
        size_t z = ZSTD_compress2(c, file.data(), file.size(), p, n);
        ZSTD_freeCCtx(c);
        if (ZSTD_isError(z)) return 0;
        file.resize(z);
    }
    applet_pkg pkg;
    char msg[256];
    if (applet_pkg_read(file.data(), file.size(), &pkg, msg, sizeof msg)) {
        char title[64];
        applet_pkg_title(&pkg, title, sizeof title);
        applet_pkg_needs(&pkg);
        for (int i = 0; i < pkg.count; i++)
            if (!applet_pkg_path_ok(pkg.files[i].path)) __builtin_trap();
        applet_pkg_free(&pkg);
    }
    applet_needs_in_text(reinterpret_cast<const char *>(p), n);
    std::string text(reinterpret_cast<const char *>(p), n);
    applet_pkg_name_ok(text.c_str());
    applet_pkg_path_ok(text.c_str());
    return 0;
}
