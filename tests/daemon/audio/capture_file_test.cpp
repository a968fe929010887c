// Capture files: what the writer publishes (checked with the zstd program), what it refuses, the
// two readers' limits, the daily upload ledger and the UTC day key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "daemon/audio/capture_file.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

// A failed stat of whatever kind counts as absent. The tests ask about both the final path and
// path + ".tmp", the name a capture has on disk while its writer is open.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The n > 0 guard matters because an empty vector may hand memcpy a null pointer, which is
// undefined even for zero bytes.
std::vector<int16_t> noise(size_t n, uint32_t seed) {
    const auto bytes = test_random_bytes(2 * n, seed);
    std::vector<int16_t> v(n);
    if (n > 0) std::memcpy(v.data(), bytes.data(), 2 * n);
    return v;
}

// The pad member is present even when empty, so each pad character adds exactly one byte to the
// header. The header limit test counts on that. Pad goes in unescaped and must not hold quotes or
// backslashes.
std::string header_of(size_t rx, size_t tx, const std::string &pad = "") {
    return "{\"fmt\":2,\"kind\":\"ring\",\"rate\":12000,\"format\":\"s16le\",\"rx_samples\":" + std::to_string(rx) +
           ",\"tx_samples\":" + std::to_string(tx) + ",\"pad\":\"" + pad + "\"}";
}

// Writes a capture in puts of `step` samples; the file's length, or -1.
int64_t write_capture(const std::string &path, const std::string &header, const std::vector<int16_t> &rx,
                      const std::vector<int16_t> &tx, size_t step = 5000) {
    // The counts reach the writer separately from the header text, so a caller has to keep the two
    // in agreement: the readers take theirs from the header.
    ac_writer *w = ac_writer_open(path.c_str(), header.c_str(), rx.size(), tx.size());
    if (!w) return -1;
    // All rx samples go first, then all tx. With a step of 4096, 20000 samples make four full puts
    // and one of 3616, and an empty side makes no put. The break leaves just the inner loop, so tx
    // is still offered after a refused rx put.
    for (const auto *v : {&rx, &tx})
        for (size_t at = 0; at < v->size(); at += step)
            if (!ac_writer_put(w, v->data() + at, std::min(step, v->size() - at))) break;
    int64_t length = 0;
    // The result of close is not looked at because a failed close sets length to -1, which becomes
    // the return value.
    ac_writer_close(w, &length);
    return length;
}

// The file decompressed by the zstd program, as a user would open it.
std::string zstd_dc(const std::string &dir, const std::string &path) {
    TestChild z;
    TestChildOptions o;
    o.split_stderr = true;
    // A program that does not start or exits non-zero yields "". Callers can tell this from a real
    // capture, since even one without samples holds the magic and a header.
    if (!z.start("/usr/bin/zstd", {"-dc", "-q", path}, dir, o) || z.wait_exit() != 0) return "";
    return z.output();
}

// Raw content compressed as one frame that records its size, for files the writer would not make.
std::string frame_of(const std::string &content) {
    // The buffer starts at zstd's worst-case size and is then cut to what the compressor returned.
    // One-shot ZSTD_compress puts the content size in the frame, which ac_decode requires.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 1));
    return out;
}

TEST(CaptureFile, WriterOutputOpensWithZstdAndReadsBack) {
    TestTempDir dir;
    // Covers no samples, one side empty each way, and sides longer than a single put of 4096.
    struct Case {
        size_t rx, tx;
    } cases[] = {{0, 0}, {5, 0}, {0, 3}, {20000, 9000}};
    for (const Case &c : cases) {
        // Both counts go into the name so that each case gets its own file; a finished capture
        // does not replace an existing one.
        const std::string path = dir.path + "/c" + std::to_string(c.rx) + "_" + std::to_string(c.tx) + ".zvac.zst";
        const auto rx = noise(c.rx, 1), tx = noise(c.tx, 2);
        const std::string header = header_of(c.rx, c.tx);
        const int64_t length = write_capture(path, header, rx, tx, 4096);
        ASSERT_GT(length, 0) << c.rx;
        // The reported length is that of the compressed file on disk, not of the samples.
        EXPECT_EQ(length, static_cast<int64_t>(test_read_file(path).size()));
        EXPECT_FALSE(exists(path + ".tmp"));
        const std::string content = zstd_dc(dir.path, path);
        // Seven is the six bytes of magic plus the line feed after the header, and a sample takes
        // two bytes: {5, 0} gives 7 + header + 10. This must be an ASSERT, as the substr and
        // memcmp below rely on the size.
        ASSERT_EQ(content.size(), 7 + header.size() + 2 * (c.rx + c.tx)) << c.rx;
        EXPECT_EQ(content.substr(0, 6), "ZVAC2\n");
        EXPECT_EQ(content.substr(6, header.size() + 1), header + "\n");
        if (c.rx > 0) {
            EXPECT_EQ(std::memcmp(content.data() + 7 + header.size(), rx.data(), 2 * c.rx), 0);
        }

        ac_decoded d{};
        ASSERT_TRUE(ac_decode_file(path.c_str(), &d));
        EXPECT_EQ(std::string(d.header), header);
        // The samples are copied out here because d owns them and ac_decoded_free ends their life.
        EXPECT_EQ(std::vector<int16_t>(d.rx, d.rx + d.rx_count), rx);
        EXPECT_EQ(std::vector<int16_t>(d.tx, d.tx + d.tx_count), tx);
        ac_decoded_free(&d);
        EXPECT_EQ(d.header, nullptr);
        char *h = nullptr;
        ASSERT_TRUE(ac_header_file(path.c_str(), &h));
        EXPECT_EQ(std::string(h), header);
        // The header text belongs to the caller and is released with free, unlike the decoded
        // struct, which has its own release function.
        std::free(h);
    }
}

TEST(CaptureFile, WrongCountsLeaveNoFile) {
    TestTempDir dir;
    const auto x = noise(11, 3);
    const std::string path = dir.path + "/x.zvac.zst";
    // One sample more than announced poisons the writer.
    ac_writer *w = ac_writer_open(path.c_str(), header_of(10, 0).c_str(), 10, 0);
    ASSERT_TRUE(w);
    // Ten samples are announced. Six fit, five more would make eleven and are refused, and the
    // single sample after that is refused too, although 6 + 1 would fit.
    EXPECT_TRUE(ac_writer_put(w, x.data(), 6));
    EXPECT_FALSE(ac_writer_put(w, x.data(), 5));
    EXPECT_FALSE(ac_writer_put(w, x.data(), 1)) << "a failed writer takes nothing more";
    int64_t length = 0;
    EXPECT_FALSE(ac_writer_close(w, &length));
    EXPECT_EQ(length, -1);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));
    // Fewer than announced.
    w = ac_writer_open(path.c_str(), header_of(10, 2).c_str(), 10, 2);
    ASSERT_TRUE(w);
    // One put of 11 is accepted against 10 rx and 2 tx, so a put may run across the border between
    // the sides. The total is one short of 12, which shows up at close.
    EXPECT_TRUE(ac_writer_put(w, x.data(), 11));
    EXPECT_FALSE(ac_writer_close(w, &length));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));
    // Aborted.
    w = ac_writer_open(path.c_str(), header_of(1, 0).c_str(), 1, 0);
    // The temporary file is there as soon as the writer opens, before any put, so an abort has
    // something to remove even when no sample was written.
    ASSERT_TRUE(exists(path + ".tmp"));
    ac_writer_abort(w);
    EXPECT_FALSE(exists(path + ".tmp"));
    // A folder that does not exist.
    EXPECT_EQ(ac_writer_open((dir.path + "/none/x.zvac.zst").c_str(), "{}", 0, 0), nullptr);
    EXPECT_EQ(ac_writer_open(nullptr, "{}", 0, 0), nullptr);
}

TEST(CaptureFile, AFinishedFileNeverReplacesAnother) {
    TestTempDir dir;
    const std::string path = dir.path + "/c.zvac.zst";
    ASSERT_TRUE(test_write_file(path, "kept"));
    // The -1 may come from a refused open or from a failed close; write_capture does not tell them
    // apart. What counts is that the old content stays and no temporary file is left.
    EXPECT_EQ(write_capture(path, header_of(3, 0), noise(3, 4), {}), -1);
    EXPECT_EQ(test_read_file(path), "kept");
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(CaptureFile, HeaderReaderStopsAt8192Bytes) {
    TestTempDir dir;
    // Length of the header with an empty pad. A pad of h - base characters then makes it exactly h
    // bytes long.
    const size_t base = header_of(4, 1).size();
    // The limit itself must pass and one byte more must fail, in the header reader alone.
    for (size_t h : {AC_HEADER_MAX, AC_HEADER_MAX + 1}) {
        const std::string header = header_of(4, 1, std::string(h - base, 'p'));
        ASSERT_EQ(header.size(), h);
        const std::string path = dir.path + "/h" + std::to_string(h) + ".zvac.zst";
        ASSERT_GT(write_capture(path, header, noise(4, 5), noise(1, 6)), 0);
        char *got = nullptr;
        EXPECT_EQ(ac_header_file(path.c_str(), &got), h == AC_HEADER_MAX) << h;
        if (got) {
            EXPECT_EQ(std::string(got), header);
        }
        // got stays null when the header was refused, and free accepts null.
        std::free(got);
        ac_decoded d{};
        EXPECT_TRUE(ac_decode_file(path.c_str(), &d)) << "the full reader reads any header";
        ac_decoded_free(&d);
    }
}

TEST(CaptureFile, ReadersRejectBadContent) {
    // Two rx samples and one tx sample make 3 * 2 = 6 bytes, hence the six 'x' of the valid row.
    // The rows with a missing or negative count also add up to three samples (-1 + 4 = 3), so a
    // check of the total alone would let them through.
    const std::string good_header = "{\"rx_samples\":2,\"tx_samples\":1}";
    struct Case {
        const char *name;
        std::string content;
        bool ok;
    } cases[] = {
        {"valid", "ZVAC2\n" + good_header + "\n" + std::string(6, 'x'), true},
        {"one byte short", "ZVAC2\n" + good_header + "\n" + std::string(5, 'x'), false},
        {"one byte long", "ZVAC2\n" + good_header + "\n" + std::string(7, 'x'), false},
        {"no tx_samples", "ZVAC2\n{\"rx_samples\":3}\n" + std::string(6, 'x'), false},
        {"no rx_samples", "ZVAC2\n{\"tx_samples\":3}\n" + std::string(6, 'x'), false},
        {"negative count", "ZVAC2\n{\"rx_samples\":-1,\"tx_samples\":4}\n" + std::string(6, 'x'), false},
        // Only the header's own members count, not those of an object inside it.
        {"nested counts ahead of the header's",
         "ZVAC2\n{\"meta\":{\"rx_samples\":1,\"tx_samples\":1},\"rx_samples\":2,\"tx_samples\":1}\n" +
             std::string(6, 'x'),
         true},
        {"counts only nested",
         "ZVAC2\n{\"meta\":{\"rx_samples\":2,\"tx_samples\":1}}\n" + std::string(6, 'x'), false},
        {"quoted count", "ZVAC2\n{\"rx_samples\":\"2\",\"tx_samples\":1}\n" + std::string(6, 'x'), false},
        {"wrong magic", "ZVAC1\n" + good_header + "\n" + std::string(6, 'x'), false},
        {"no line feed", "ZVAC2\n" + good_header, false},
    };
    TestTempDir dir;
    for (const Case &c : cases) {
        const std::string frame = frame_of(c.content);
        ac_decoded d{};
        EXPECT_EQ(ac_decode(frame.data(), frame.size(), &d), c.ok) << c.name;
        // A refusal must leave the header null, so the free below also runs on a struct that holds
        // nothing.
        EXPECT_EQ(d.header != nullptr, c.ok) << c.name;
        ac_decoded_free(&d);
    }
    ac_decoded d{};
    EXPECT_FALSE(ac_decode("not zstd at all", 15, &d));
    // A frame that does not record its size.
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    // The content is the same as in the valid row. With the size flag off, the missing size is the
    // one reason left for a refusal.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::string stream(256, '\0');
    const std::string content = "ZVAC2\n" + good_header + "\n" + std::string(6, 'x');
    ZSTD_inBuffer in{content.data(), content.size(), 0};
    ZSTD_outBuffer out{stream.data(), stream.size(), 0};
    // The 44 bytes of content fit easily into the 256-byte output, so a single call with
    // ZSTD_e_end completes the frame, and out.pos is its length.
    ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ac_decode(stream.data(), out.pos, &d));
    const std::string empty = dir.path + "/empty.zvac.zst";
    test_write_file(empty, "");
    // Starts as a non-null marker to prove that the reader itself sets the pointer to null on
    // failure.
    char *h = reinterpret_cast<char *>(1);
    EXPECT_FALSE(ac_header_file(empty.c_str(), &h));
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(ac_decode_file(empty.c_str(), &d));
    EXPECT_FALSE(ac_decode_file((dir.path + "/missing").c_str(), &d));
}

TEST(CaptureFile, LedgerSpendsTheDailyCap) {
    ac_ledger l{};
    const int32_t day = 20261214;
    // The rows share one ledger, so their order matters. A refused spend leaves the sum alone, and
    // zero bytes pass even at the full cap. A new day starts from 0 even if its first request, -5,
    // is refused. Then 1000 + (cap - 1000) hits the cap exactly. Adding INT64_MAX to the sum would
    // overflow int64_t, yet it must come back as a plain refusal.
    struct Step {
        int32_t day;
        int64_t bytes;
        bool ok;
        int64_t spent;
    } steps[] = {
        {day, AC_UPLOAD_CAP_BYTES, true, AC_UPLOAD_CAP_BYTES},
        {day, 1, false, AC_UPLOAD_CAP_BYTES},
        {day, 0, true, AC_UPLOAD_CAP_BYTES},
        {day + 1, -5, false, 0},
        {day + 1, 1000, true, 1000},
        {day + 1, AC_UPLOAD_CAP_BYTES - 1000, true, AC_UPLOAD_CAP_BYTES},
        {day + 1, INT64_MAX, false, AC_UPLOAD_CAP_BYTES},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(ac_ledger_spend(&l, s.day, s.bytes, AC_UPLOAD_CAP_BYTES), s.ok) << s.day << " " << s.bytes;
        EXPECT_EQ(l.spent, s.spent);
        EXPECT_EQ(l.day, s.day);
    }
}

TEST(CaptureFile, DayKeyTurnsAtUtcMidnight) {
    // The -1000 row needs rounding down: one second before the epoch is still 1969-12-31, while
    // division towards zero would give 19700101. The other rows sit on either side of a midnight,
    // at a year's end and around 29 February, including that of 2000, a century year that is a
    // leap year.
    struct Case {
        int64_t ms;
        int32_t day;
    } cases[] = {
        {0, 19700101},
        {-1000, 19691231},
        {1767225599999, 20251231},
        {1767225600000, 20260101},
        {951782400000, 20000229},
        {1709251200000 - 1, 20240229},
        {1709251200000, 20240301},
    };
    for (const Case &c : cases) EXPECT_EQ(ac_day_of(c.ms), c.day) << c.ms;
}

}  // namespace
