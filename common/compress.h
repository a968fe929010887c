// Algorithm-numbered compression over zstd: 0 is "none" (a plain copy), 1 is "zstd".
// Formats record the algorithm number; callers never touch the zstd library directly.
// Any thread: every call makes and frees its own zstd context. Dictionary handles are made
// by the *_load functions, owned by the caller (free with the matching *_free) and read-only
// afterwards, so several threads may share one.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t { COMPRESSION_NONE = 0, COMPRESSION_ZSTD = 1 };

// One prepared zstd dictionary: for compressing (level built in) or for decompressing.
struct compression_dict;

// "none", "zstd", or "?" for any other number.
const char *compression_algo_name(int32_t algo);

// Largest output compressing n bytes can give: n for none, zstd's bound for zstd, 0 otherwise.
size_t compression_bound(int32_t algo, size_t n);

// Compresses n bytes into dst (capacity cap); the output size, or -1. Zstd uses the dictionary
// when one is given (its level), else the level (0 or below means 3). Writes one zstd frame.
int64_t compression_compress(int32_t algo, int level, const compression_dict *dict, const void *src, size_t n,
                             void *dst, size_t cap);

// Decompresses into dst (capacity cap); the output size, or -1 (also when it would not fit).
int64_t compression_decompress(int32_t algo, const compression_dict *dict, const void *src, size_t n,
                               void *dst, size_t cap);

// Compresses when the result is strictly smaller than n (*compressed = 1), else copies the
// bytes unchanged (*compressed = 0). The size written, or -1 when dst or compressed is missing,
// src is missing with n > 0, or the unchanged bytes do not fit (cap < n).
int64_t compression_compress_if_helpful(int32_t algo, int level, const compression_dict *dict,
                                        const void *src, size_t n, void *dst, size_t cap, int *compressed);

// What a package reader asks of a zstd file before unpacking it: exactly one zstd frame and
// nothing after it (a skippable frame does not count), that records its content size and
// carries a content checksum (bit 2 of its frame header descriptor). The first rule broken,
// checked in this order; the recorded size goes to *content_size whenever the frame records it
// (also with COMPRESSION_FRAME_NO_CHECKSUM, so a reader can tell a wrong size first).
enum compression_frame_verdict : int {
    COMPRESSION_FRAME_OK = 0,
    COMPRESSION_FRAME_NOT_ONE = 1,
    COMPRESSION_FRAME_NO_SIZE = 2,
    COMPRESSION_FRAME_NO_CHECKSUM = 3,
};
compression_frame_verdict compression_zstd_frame_check(const void *src, size_t n, uint64_t *content_size);

// Trains a zstd dictionary from concatenated samples into dict_buf; its size, or 0.
size_t compression_dict_train(int32_t algo, const void *samples, const size_t *sample_sizes,
                              unsigned sample_count, void *dict_buf, size_t dict_cap);

// A compressing dictionary at the level (0 or below means 3), or null. Free with _cdict_free.
compression_dict *compression_cdict_load(int32_t algo, int level, const void *dict_bytes, size_t n);
void compression_cdict_free(compression_dict *dict);

// A decompressing dictionary, or null. Free with compression_ddict_free.
compression_dict *compression_ddict_load(int32_t algo, const void *dict_bytes, size_t n);
void compression_ddict_free(compression_dict *dict);

// Estimated air size of a mail body: its kind-4 payload (kind byte and body) compressed at
// the level without a dictionary if that helps; n + 1 when nothing better can be had.
size_t mail_air_bytes(const void *body, size_t n, int level);
