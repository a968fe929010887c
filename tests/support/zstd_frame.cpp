/*
 * Builds zstd frames in memory, from one string or from repeated runs of bytes. Each call makes
 * its own compression context and frees it before returning, so calls share no state. A
 * compression error comes back as an empty string, which no real frame is.
 */
#include "tests/support/zstd_frame.h"

#include <zstd.h>

#include <algorithm>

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
        // The streaming call returns the bytes still to flush, not the length written, so the
        // length comes from o.pos.
        n = ZSTD_isError(n) ? n : o.pos;
    }
    ZSTD_freeCCtx(c);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

std::string test_zstd_frame_runs(const std::vector<test_zstd_run> &runs, int level) {
    uint64_t total = 0;
    for (const test_zstd_run &r : runs) total += r.piece.size() * r.count;
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    // A stream cannot know its length ahead, so the total is pledged for the header; zstd reports
    // an error if the content adds up to anything else.
    ZSTD_CCtx_setPledgedSrcSize(c, total);
    std::string out, chunk(1 << 16, '\0'), block;
    bool failed = false;
    auto feed = [&](const char *data, size_t n, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{data, n, 0};
        for (;;) {
            ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
            const size_t left = ZSTD_compressStream2(c, &o, &in, mode);
            out.append(chunk.data(), o.pos);
            if (ZSTD_isError(left)) {
                failed = true;
                return;
            }
            // Ending repeats until nothing is left to flush; feeding stops once the input is taken
            // in, as zstd may hold output back.
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
        }
    };
    for (const test_zstd_run &r : runs) {
        // Adds nothing to the total, and would divide by zero below.
        if (r.piece.empty()) continue;
        // Blocks of whole pieces, about 64 KiB each, then the pieces left over.
        const uint64_t per = std::max<uint64_t>(1, (1 << 16) / r.piece.size());
        // A 3-byte piece gives per 21845; a count of 50000 is then two blocks of 65535 bytes and
        // 6310 single pieces.
        block.clear();
        for (uint64_t i = 0; i < per; i++) block += r.piece;
        uint64_t left = r.count;
        for (; left >= per && !failed; left -= per) feed(block.data(), block.size(), ZSTD_e_continue);
        for (; left > 0 && !failed; left--) feed(r.piece.data(), r.piece.size(), ZSTD_e_continue);
    }
    if (!failed) feed(nullptr, 0, ZSTD_e_end);
    ZSTD_freeCCtx(c);
    return failed ? std::string() : out;
}
