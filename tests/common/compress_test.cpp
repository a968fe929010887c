/*
 * Exercises the compression layer from plain buffers up to trained dictionaries and the check of a
 * single zstd frame. Algorithm 0 copies bytes and algorithm 1 is zstd; other numbers are refused.
 * Sizes come back as signed counts with -1 for failure, so the tests compare exact return values
 * as well as the bytes. The dictionary test has to run its steps in order: train, load one handle
 * for each direction, compress, decompress, free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/compress.h"
#include "common/log.h"
#include "tests/support/zstd_frame.h"

namespace {

// The fixed seed gives the same bytes on every run, which lets callers assert exact sizes for data
// that will not shrink.
std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

}  // namespace

// An unknown algorithm gets the name "?" and a bound of 0, whereas algorithm 0 needs exactly the
// input size, 77 for 77.
TEST(Compress, AlgorithmNamesAndBounds) {
    EXPECT_STREQ(compression_algo_name(0), "none");
    EXPECT_STREQ(compression_algo_name(1), "zstd");
    EXPECT_STREQ(compression_algo_name(2), "?");
    EXPECT_EQ(compression_bound(0, 77), 77u);
    EXPECT_GE(compression_bound(1, 77), 77u);
    EXPECT_EQ(compression_bound(9, 77), 0u);
}

// The flag tells the reader which form was stored: 0 for the unchanged bytes, 1 for a compressed
// frame. Ten random bytes would grow under zstd, so they come back as they were with length 10,
// while 1000 equal bytes must shrink below 100.
TEST(Compress, IfHelpfulKeepsRandomBytesAndShrinksRepeats) {
    auto rnd = random_bytes(10, 1);
    std::vector<unsigned char> out(64);
    int flag = -1;
    EXPECT_EQ(compression_compress_if_helpful(1, 3, nullptr, rnd.data(), 10, out.data(), out.size(), &flag),
              10);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(0, std::memcmp(out.data(), rnd.data(), 10));

    // No room for the unchanged bytes.
    EXPECT_EQ(compression_compress_if_helpful(1, 3, nullptr, rnd.data(), 10, out.data(), 5, &flag), -1);

    std::vector<unsigned char> same(1000, 'x');
    std::vector<unsigned char> big(compression_bound(1, 1000));
    int64_t n = compression_compress_if_helpful(1, 3, nullptr, same.data(), same.size(), big.data(),
                                                big.size(), &flag);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, 100);
    EXPECT_EQ(flag, 1);
    std::vector<unsigned char> back(1000);
    EXPECT_EQ(compression_decompress(1, nullptr, big.data(), n, back.data(), back.size()), 1000);
    EXPECT_EQ(back, same);

    // Missing arguments.
    EXPECT_EQ(compression_compress_if_helpful(1, 3, nullptr, same.data(), 10, nullptr, 10, &flag), -1);
    // The flag pointer is required like the buffers, because without it a caller could not tell
    // raw bytes from compressed ones.
    EXPECT_EQ(compression_compress_if_helpful(1, 3, nullptr, same.data(), 10, big.data(), 10, nullptr), -1);
    EXPECT_EQ(compression_compress_if_helpful(1, 3, nullptr, nullptr, 10, big.data(), 10, &flag), -1);
}

TEST(Compress, CompressAndDecompressRefusals) {
    // The seven elements without an initialiser are zero. As algorithm 0 copies, ten source bytes
    // fit a room of 10 and fail with 9.
    unsigned char src[10] = {1, 2, 3};
    unsigned char dst[16];
    EXPECT_EQ(compression_compress(0, 0, nullptr, src, 10, dst, 9), -1);  // none, too small
    EXPECT_EQ(compression_compress(0, 0, nullptr, src, 10, dst, 10), 10);
    EXPECT_EQ(compression_compress(7, 0, nullptr, src, 10, dst, 16), -1);
    EXPECT_EQ(compression_decompress(7, nullptr, src, 10, dst, 16), -1);
    EXPECT_EQ(compression_compress(1, 0, nullptr, src, 10, nullptr, 16), -1);

    // Corrupt input and output that would not fit.
    unsigned char junk[12] = {0x28, 0xB5, 0x2F, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3};
    log_init(0);
    log_set_stdout_suppressed(true);
    EXPECT_EQ(compression_decompress(1, nullptr, junk, sizeof junk, dst, sizeof dst), -1);
    // A history of one record yields the latest message, so nothing else may log between the
    // failed decompression and this read. The failure is recorded at debug level, and the text
    // after the prefix is left unchecked.
    log_record rec[1];
    ASSERT_EQ(log_get_history(rec, 1, LOG_DEBUG), 1u);
    EXPECT_EQ(rec[0].level, LOG_DEBUG);
    EXPECT_EQ(std::string(rec[0].text).rfind("compression: zstd decompress failed: ", 0), 0u) << rec[0].text;
    std::vector<unsigned char> same(500, 'q');
    std::vector<unsigned char> z(compression_bound(1, 500));
    int64_t n = compression_compress(1, 0, nullptr, same.data(), same.size(), z.data(), z.size());
    ASSERT_GT(n, 0);
    // The frame itself is valid here; it fails because its 500 bytes of content exceed the 16
    // bytes of dst.
    EXPECT_EQ(compression_decompress(1, nullptr, z.data(), n, dst, sizeof dst), -1);
}

TEST(Compress, DictionariesTrainLoadAndRoundTrip) {
    // Samples of a small traffic-like language, so the trainer finds shared pieces.
    std::string all;
    // The trainer takes all samples as one run of bytes, and sizes tells it where each ends. The
    // sizes must therefore be in the order of appending and add up to the length of the run.
    std::vector<size_t> sizes;
    std::mt19937 rng(7);
    const char *words[] = {"net check-in ", "WX 12C wind 5kt ", "grid FN31pr ", "QSL 73 ",
                           "14.078 MHz ",   "battery 12.6V ",   "de W1AW ",     "time 1830Z "};
    for (int i = 0; i < 400; i++) {
        std::string s;
        for (int k = 0; k < 6; k++) s += words[rng() % 8];
        s += std::to_string(rng() % 1000);
        all += s;
        sizes.push_back(s.size());
    }
    // 2048 is the room offered, not the size of the result. The loads below must pass the returned
    // dn, or they would take unused bytes at the end for part of the dictionary.
    std::vector<unsigned char> dict(2048);
    size_t dn = compression_dict_train(1, all.data(), sizes.data(), static_cast<unsigned>(sizes.size()),
                                       dict.data(), dict.size());
    ASSERT_GT(dn, 0u);
    EXPECT_EQ(compression_dict_train(0, all.data(), sizes.data(), 1, dict.data(), dict.size()), 0u);

    EXPECT_EQ(compression_cdict_load(0, 3, dict.data(), dn), nullptr);
    EXPECT_EQ(compression_ddict_load(1, dict.data(), 0), nullptr);
    compression_dict *cd = compression_cdict_load(1, 19, dict.data(), dn);
    compression_dict *dd = compression_ddict_load(1, dict.data(), dn);
    ASSERT_NE(cd, nullptr);
    ASSERT_NE(dd, nullptr);

    const std::string line = "net check-in de W1AW grid FN31pr battery 12.6V time 1830Z QSL 73";
    std::vector<unsigned char> z(compression_bound(1, line.size()));
    int flag = 0;
    int64_t zn =
        compression_compress_if_helpful(1, 19, cd, line.data(), line.size(), z.data(), z.size(), &flag);
    ASSERT_EQ(flag, 1);
    // The eight spare bytes make the returned count meaningful: it has to be the length of the
    // line, not the capacity of the buffer.
    std::vector<char> back(line.size() + 8);
    EXPECT_EQ(compression_decompress(1, dd, z.data(), zn, back.data(), back.size()),
              static_cast<int64_t>(line.size()));
    EXPECT_EQ(std::string(back.data(), line.size()), line);
    // Without the dictionary the frame does not decode.
    EXPECT_EQ(compression_decompress(1, nullptr, z.data(), zn, back.data(), back.size()), -1);
    // A dictionary of the wrong direction is refused rather than silently ignored.
    EXPECT_EQ(compression_compress(1, 3, dd, line.data(), line.size(), z.data(), z.size()), -1);

    compression_cdict_free(cd);
    compression_ddict_free(dd);
    compression_cdict_free(nullptr);
}

TEST(Compress, MailAirBytes) {
    // The result is one byte more than the content when compression does not help: 0 gives 1 and
    // 40 random bytes give 41. Repetitive content is counted at its compressed size.
    EXPECT_EQ(mail_air_bytes(nullptr, 0, 3), 1u);
    auto rnd = random_bytes(40, 3);
    EXPECT_EQ(mail_air_bytes(rnd.data(), rnd.size(), 3), 41u);
    std::string rep(2000, 'a');
    size_t n = mail_air_bytes(rep.data(), rep.size(), 3);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 100u);
}

// The one-frame check every package reader makes, case by case in its order of rules.
TEST(Compress, ZstdFrameCheckTable) {
    using Bytes = std::vector<unsigned char>;
    auto zstd_frame = [](const std::string &content, bool checksum, bool size) {
        const std::string f = test_zstd_frame(content, checksum, size);
        return Bytes(f.begin(), f.end());
    };
    const std::string text(3000, 'z');
    const Bytes good = zstd_frame(text, true, true);
    Bytes two = good;
    two.insert(two.end(), good.begin(), good.end());
    Bytes trailing = good;
    trailing.push_back(0);
    // A skippable frame is legal zstd but carries no compressed content, so it does not count as
    // the one frame wanted.
    const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 'h', 'i'};
    Bytes cut(good.begin(), good.end() - 1);
    // No size and no checksum together: the size rule comes first.
    const Bytes bare = zstd_frame(text, false, false);
    struct Case {
        const char *name;
        Bytes bytes;
        compression_frame_verdict want;
    };
    const Case cases[] = {
        {"one frame with size and checksum", good, COMPRESSION_FRAME_OK},
        {"empty", Bytes(), COMPRESSION_FRAME_NOT_ONE},
        {"five bytes", Bytes(good.begin(), good.begin() + 5), COMPRESSION_FRAME_NOT_ONE},
        {"two frames", two, COMPRESSION_FRAME_NOT_ONE},
        {"a byte after the frame", trailing, COMPRESSION_FRAME_NOT_ONE},
        {"cut short", cut, COMPRESSION_FRAME_NOT_ONE},
        {"skippable frame", skippable, COMPRESSION_FRAME_NOT_ONE},
        {"no size", zstd_frame(text, true, false), COMPRESSION_FRAME_NO_SIZE},
        {"no checksum", zstd_frame(text, false, true), COMPRESSION_FRAME_NO_CHECKSUM},
        {"neither", bare, COMPRESSION_FRAME_NO_SIZE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 77 is a marker that shows whether the check wrote to size. The content size is recorded
        // once it has been found, even when the checksum rule then refuses the frame; the earlier
        // refusals leave the marker alone.
        uint64_t size = 77;
        EXPECT_EQ(compression_zstd_frame_check(c.bytes.data(), c.bytes.size(), &size), c.want);
        const bool recorded = c.want == COMPRESSION_FRAME_OK || c.want == COMPRESSION_FRAME_NO_CHECKSUM;
        EXPECT_EQ(size, recorded ? text.size() : 77u);
    }
    // Null data is refused despite the claimed length of 10, while a null size pointer just means
    // that the caller does not want the size.
    EXPECT_EQ(compression_zstd_frame_check(nullptr, 10, nullptr), COMPRESSION_FRAME_NOT_ONE);
    EXPECT_EQ(compression_zstd_frame_check(good.data(), good.size(), nullptr), COMPRESSION_FRAME_OK);
}
