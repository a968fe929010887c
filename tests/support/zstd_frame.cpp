#include "tests/support/zstd_frame.h"

#include <zstd.h>

std::string test_zstd_frame(const std::string &content, bool checksum, bool size, int level) {
    std::string out(ZSTD_compressBound(content.size()) + 32, '\0');
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, size ? 1 : 0);
    size_t n;
    if (size) {
        n = ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size());
    } else {
        ZSTD_inBuffer in{content.data(), content.size(), 0};
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        n = ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
        n = ZSTD_isError(n) ? n : o.pos;
    }
    ZSTD_freeCCtx(c);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}
