/*
 * Wraps zstd behind calls that return a byte count, or -1 on failure, and adds a stored form that
 * copies the bytes unchanged. Compressing and decompressing pass through call_front first, which
 * settles bad arguments and the stored form, so only real zstd work goes on. Dictionaries are
 * loaded for one direction and must be used in that direction. mail_air_bytes runs the
 * compress-or-store choice on a scratch buffer just to learn the resulting size.
 */
#include "common/compress.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zdict.h>
#include <zstd.h>

#include "common/log.h"

// A loader fills one of the two pointers and leaves the other null; that null is how a dictionary
// used in the wrong direction is noticed.
struct compression_dict {
    ZSTD_CDict *cdict = nullptr;
    ZSTD_DDict *ddict = nullptr;
};

namespace {

// zstd's own error name at debug level, general category.
__attribute__((format(printf, 1, 0))) void compress_log_debug(const char *fmt, const char *name) {
    log_write(LOG_DEBUG, LOG_CAT_GENERAL, fmt, name);
}

// Zero and negative levels all mean 3, so zstd's negative fast levels cannot be chosen through
// these calls.
int effective_level(int level) { return level <= 0 ? 3 : level; }

// A zstd result as a size the callers can take, or -1 (logged) on an error or an absurd size.
int64_t zstd_result(size_t r, const char *what) {
    if (ZSTD_isError(r)) {
        compress_log_debug(what, ZSTD_getErrorName(r));
        return -1;
    }
    if (r > static_cast<size_t>(INT_MAX)) return -1;
    return static_cast<int64_t>(r);
}

// The bytes as they are (no compression): n, or -1 when they do not fit or the size is absurd.
int64_t copy_stored(const void *src, size_t n, void *dst, size_t cap) {
    if (cap < n || n > static_cast<size_t>(INT_MAX)) return -1;
    // memmove allows source and destination to overlap; the test skips the call for an empty
    // source, whose pointer may be null.
    if (n) std::memmove(dst, src, n);
    return static_cast<int64_t>(n);
}

constexpr const char *k_compress_failed = "compression: zstd compress failed: %s";
constexpr const char *k_decompress_failed = "compression: zstd decompress failed: %s";

}  // namespace

const char *compression_algo_name(int32_t algo) {
    switch (algo) {
        case COMPRESSION_NONE:
            return "none";
        case COMPRESSION_ZSTD:
            return "zstd";
        default:
            return "?";
    }
}

size_t compression_bound(int32_t algo, size_t n) {
    if (algo == COMPRESSION_NONE) return n;
    if (algo == COMPRESSION_ZSTD) {
        size_t b = ZSTD_compressBound(n);
        // 0 means no usable bound, either from a zstd error or, below, from an unknown algorithm.
        return ZSTD_isError(b) ? 0 : b;
    }
    return 0;
}

// The front both directions share: argument checks, the stored form, and an empty source
// that zstd still needs a pointer for. True when the call ends here with *result.
static bool call_front(int32_t algo, const void **src, size_t n, void *dst, size_t cap, int64_t *result) {
    // Static, because the caller goes on using the pointer after this function has returned.
    static const char empty = 0;
    if (!dst || (!*src && n > 0) || (algo != COMPRESSION_NONE && algo != COMPRESSION_ZSTD)) {
        *result = -1;
        return true;
    }
    if (algo == COMPRESSION_NONE) {
        *result = copy_stored(*src, n, dst, cap);
        return true;
    }
    if (!*src) *src = &empty;
    return false;
}

int64_t compression_compress(int32_t algo, int level, const compression_dict *dict, const void *src, size_t n,
                             void *dst, size_t cap) {
    int64_t early = 0;
    // The address of src is passed so that a null pointer for an empty source can be replaced.
    if (call_front(algo, &src, n, dst, cap, &early)) return early;
    if (dict) {
        // A decompressing dictionary here is the caller's mistake; compressing without it would
        // make a frame the other end cannot match, so refuse.
        if (!dict->cdict) return -1;
        ZSTD_CCtx *cctx = ZSTD_createCCtx();
        if (!cctx) return -1;
        // The level was fixed when the dictionary was loaded, so the level argument has no effect
        // on this path.
        size_t r = ZSTD_compress_usingCDict(cctx, dst, cap, src, n, dict->cdict);
        ZSTD_freeCCtx(cctx);
        return zstd_result(r, k_compress_failed);
    }
    return zstd_result(ZSTD_compress(dst, cap, src, n, effective_level(level)), k_compress_failed);
}

int64_t compression_decompress(int32_t algo, const compression_dict *dict, const void *src, size_t n,
                               void *dst, size_t cap) {
    int64_t early = 0;
    if (call_front(algo, &src, n, dst, cap, &early)) return early;
    if (dict) {
        if (!dict->ddict) return -1;
        ZSTD_DCtx *dctx = ZSTD_createDCtx();
        if (!dctx) return -1;
        // A result larger than cap is a zstd error and comes back as -1.
        size_t r = ZSTD_decompress_usingDDict(dctx, dst, cap, src, n, dict->ddict);
        ZSTD_freeDCtx(dctx);
        return zstd_result(r, k_decompress_failed);
    }
    return zstd_result(ZSTD_decompress(dst, cap, src, n), k_decompress_failed);
}

int64_t compression_compress_if_helpful(int32_t algo, int level, const compression_dict *dict,
                                        const void *src, size_t n, void *dst, size_t cap, int *compressed) {
    if (!dst || !compressed || (!src && n > 0)) return -1;
    if (algo == COMPRESSION_ZSTD) {
        int64_t r = compression_compress(algo, level, dict, src, n, dst, cap);
        // Only a strictly smaller result counts. 100 bytes that compress to 100, or a failed
        // compression, fall through to the plain copy, which overwrites dst and needs cap to be at
        // least n.
        if (r > 0 && static_cast<uint64_t>(r) < n) {
            *compressed = 1;
            return r;
        }
    }
    int64_t r = copy_stored(src, n, dst, cap);
    // On failure the flag is left as it was.
    if (r >= 0) *compressed = 0;
    return r;
}

compression_frame_verdict compression_zstd_frame_check(const void *src, size_t n, uint64_t *content_size) {
    constexpr uint32_t kFrameMagic = 0xFD2FB528;
    constexpr uint8_t kChecksumBit = 0x04;  // in the frame header descriptor, the byte after the magic
    const auto *b = static_cast<const uint8_t *>(src);
    // The magic takes four bytes and the descriptor, read as b[4] below, one more; a frame needs
    // something after them.
    if (!b || n <= 5) return COMPRESSION_FRAME_NOT_ONE;
    // Put together byte by byte, so the host's byte order and the alignment of src do not matter.
    uint32_t magic = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    // The frame must end exactly at n, which rules out trailing bytes and a second frame. An error
    // code from zstd is a huge number and fails the same comparison.
    if (magic != kFrameMagic || ZSTD_findFrameCompressedSize(b, n) != n) return COMPRESSION_FRAME_NOT_ONE;
    unsigned long long size = ZSTD_getFrameContentSize(b, n);
    // Tested before the checksum, so a frame lacking both is reported as having no size.
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return COMPRESSION_FRAME_NO_SIZE;
    // Also written when the verdict turns out to be a missing checksum.
    if (content_size) *content_size = size;
    return b[4] & kChecksumBit ? COMPRESSION_FRAME_OK : COMPRESSION_FRAME_NO_CHECKSUM;
}

size_t compression_dict_train(int32_t algo, const void *samples, const size_t *sample_sizes,
                              unsigned sample_count, void *dict_buf, size_t dict_cap) {
    if (algo != COMPRESSION_ZSTD || !samples || !sample_sizes || sample_count == 0 || !dict_buf ||
        dict_cap == 0)
        return 0;
    // The samples lie end to end in one buffer, and sample_sizes tells where each one stops.
    size_t r = ZDICT_trainFromBuffer(dict_buf, dict_cap, samples, sample_sizes, sample_count);
    if (ZDICT_isError(r)) {
        compress_log_debug("compression: ZDICT_trainFromBuffer failed: %s", ZDICT_getErrorName(r));
        return 0;
    }
    return r;
}

compression_dict *compression_cdict_load(int32_t algo, int level, const void *dict_bytes, size_t n) {
    if (algo != COMPRESSION_ZSTD || !dict_bytes || n == 0) return nullptr;
    // zstd keeps its own copy of the bytes, so the caller may release them after loading.
    ZSTD_CDict *c = ZSTD_createCDict(dict_bytes, n, effective_level(level));
    if (!c) return nullptr;
    auto *d = new (std::nothrow) compression_dict;
    if (!d) {
        // Without the wrapper nobody would own the zstd dictionary, so it is freed here.
        ZSTD_freeCDict(c);
        return nullptr;
    }
    d->cdict = c;
    return d;
}

void compression_cdict_free(compression_dict *dict) {
    if (!dict) return;
    // zstd accepts null in both calls, so this one function frees either kind of dictionary.
    ZSTD_freeCDict(dict->cdict);
    ZSTD_freeDDict(dict->ddict);
    delete dict;
}

compression_dict *compression_ddict_load(int32_t algo, const void *dict_bytes, size_t n) {
    if (algo != COMPRESSION_ZSTD || !dict_bytes || n == 0) return nullptr;
    ZSTD_DDict *dd = ZSTD_createDDict(dict_bytes, n);
    if (!dd) return nullptr;
    auto *d = new (std::nothrow) compression_dict;
    if (!d) {
        ZSTD_freeDDict(dd);
        return nullptr;
    }
    d->ddict = dd;
    return d;
}

void compression_ddict_free(compression_dict *dict) { compression_cdict_free(dict); }

size_t mail_air_bytes(const void *body, size_t n, int level) {
    // Every failure in this function answers n + 1, the size of the kind byte and the body
    // uncompressed.
    if (!body && n > 0) return n + 1;
    // The payload of kind 4 (MAIL): the kind byte, then the body.
    std::vector<unsigned char> payload;
    size_t bound = compression_bound(COMPRESSION_ZSTD, n + 1);
    std::vector<unsigned char> out;
    try {
        payload.resize(n + 1);
        // The buffer must also hold the stored form, n + 1 bytes, which is the fallback size when
        // no bound is available.
        out.resize(bound ? bound : n + 1);
    } catch (...) {
        return n + 1;
    }
    payload[0] = 4;
    if (n) std::memcpy(payload.data() + 1, body, n);
    int compressed = 0;
    // The kind byte is compressed together with the body. A 200-byte body whose payload shrinks to
    // 120 gives 120; one that does not shrink gives 201.
    int64_t r = compression_compress_if_helpful(COMPRESSION_ZSTD, level, nullptr, payload.data(),
                                                payload.size(), out.data(), out.size(), &compressed);
    return r > 0 ? static_cast<size_t>(r) : n + 1;
}
