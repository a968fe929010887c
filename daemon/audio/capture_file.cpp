/*
 * Writes one audio capture as a single zstd frame, reads it back, and keeps the daily byte budget.
 * A writer is opened with its sample counts fixed, fed through ac_writer_put, then ended by
 * exactly one ac_writer_close or ac_writer_abort, both of which free it. All output goes to a
 * temporary name and takes the real one in close, after the frame is complete. Both readers look
 * for the same magic and header line, but ac_decode also checks the announced counts against the
 * body, while ac_header_file stops after the first 8192 decoded bytes.
 */
#include "daemon/audio/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"

namespace {

const char kMagic[] = "ZVAC2\n";
constexpr size_t kMagicLen = 6;
constexpr int kLevel = 1;
constexpr int kWindowLog = 17;  // a 128 KiB window
constexpr size_t kStageSamples = 8192;
constexpr uint64_t kMaxContent = 64ull << 20;
// 160 KiB exceeds the largest zstd block (128 KiB), so the first block fits whole together with
// the frame header.
constexpr size_t kHeaderReadBytes = 163840;
// Less the 6 magic bytes and the newline this leaves 8185 bytes of header, which is AC_HEADER_MAX.
constexpr size_t kHeaderOutBytes = 8192;

// A write may take only part of the data, so the loop goes on from where it stopped and retries
// after a signal. A write of 0 bytes counts as failure, otherwise the loop could spin forever.
bool write_all(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The number member key of the header's outermost object; -1 when absent or not a number.
int64_t header_count(const char *header, const char *key) {
    const json_value v = json_member(header, key);
    int64_t n = -1;
    if (v.kind != JSON_KIND_NUMBER || !json_value_int64(v, &n)) return -1;
    return n;
}

}  // namespace

// State of one file being written. Once failed is set it stays set, so a later close cannot
// publish the file. The out buffer is reused for each piece of compressed output.
struct ac_writer {
    std::string path, tmp_path;
    uint64_t expected = 0;
    uint64_t written = 0;
    bool failed = false;
    uint8_t stage[kStageSamples * 2];
    ZSTD_CCtx *cctx = nullptr;
    std::vector<uint8_t> out;
    int fd = -1;

    ~ac_writer() {
        if (fd >= 0) close(fd);
        ZSTD_freeCCtx(cctx);
    }
};

namespace {

// Feeds bytes through the compressor (or ends the frame), writing every output at once.
bool compress_feed(ac_writer *w, const void *data, size_t n, ZSTD_EndDirective mode) {
    // In continue mode the work is done when all input is taken, though zstd may still hold some
    // of it back. In end mode it is done only when zstd reports 0 bytes left to flush, so several
    // rounds may be needed.
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
        ZSTD_outBuffer out{w->out.data(), w->out.size(), 0};
        const size_t left = ZSTD_compressStream2(w->cctx, &out, &in, mode);
        if (ZSTD_isError(left)) return false;
        if (out.pos > 0 && !write_all(w->fd, w->out.data(), out.pos)) return false;
        const bool finished = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        if (finished) return true;
    }
}

// Sets fd to -1 after closing so that the destructor does not close the same descriptor again.
void drop_temporary(ac_writer *w) {
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
    unlink(w->tmp_path.c_str());
}

}  // namespace

// The sample total given here is binding: putting more fails at once, and closing with fewer fails
// too.
ac_writer *ac_writer_open(const char *path, const char *header, uint64_t rx_samples, uint64_t tx_samples) {
    if (!path || !header) return nullptr;
    auto *w = new (std::nothrow) ac_writer;
    if (!w) return nullptr;
    w->path = path;
    w->tmp_path = w->path + ".tmp";
    w->expected = rx_samples + tx_samples;
    const size_t header_len = std::strlen(header);
    w->out.resize(ZSTD_CStreamOutSize());
    w->cctx = ZSTD_createCCtx();
    // O_TRUNC empties a temporary file left under the same name, and O_NOFOLLOW refuses a symbolic
    // link there.
    w->fd = open(w->tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = w->cctx && w->fd >= 0;
    // Parameters and pledged size must be set before the first byte is compressed. The pledge puts
    // the content size into the frame header, where ac_decode requires it. A 100-character header
    // and 12000 samples pledge 6 + 100 + 1 + 24000 = 24107 bytes.
    ok = ok && !ZSTD_isError(ZSTD_CCtx_setParameter(w->cctx, ZSTD_c_compressionLevel, kLevel)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(w->cctx, ZSTD_c_windowLog, kWindowLog)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(w->cctx, ZSTD_c_checksumFlag, 1)) &&
         !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(w->cctx, kMagicLen + header_len + 1 + 2 * w->expected));
    ok = ok && compress_feed(w, kMagic, kMagicLen, ZSTD_e_continue) &&
         compress_feed(w, header, header_len, ZSTD_e_continue) && compress_feed(w, "\n", 1, ZSTD_e_continue);
    if (!ok) {
        if (w->fd < 0)
            log_write(LOG_WARN, LOG_CAT_AUDIO, "capture file %s could not be made: %s", w->tmp_path.c_str(),
                      std::strerror(errno));
        drop_temporary(w);
        delete w;
        return nullptr;
    }
    return w;
}

bool ac_writer_put(ac_writer *w, const int16_t *samples, size_t count) {
    if (!w) return false;
    if (w->failed || (!samples && count > 0) || w->written + count > w->expected) {
        w->failed = true;
        return false;
    }
    while (count > 0) {
        const size_t n = count < kStageSamples ? count : kStageSamples;
        for (size_t i = 0; i < n; i++) {
            // Splitting by shifts gives low byte first on any host: -2 becomes 0xFFFE and is
            // stored as FE, FF.
            const auto v = static_cast<uint16_t>(samples[i]);
            w->stage[2 * i] = static_cast<uint8_t>(v & 0xff);
            w->stage[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (!compress_feed(w, w->stage, 2 * n, ZSTD_e_continue)) {
            w->failed = true;
            return false;
        }
        w->written += n;
        samples += n;
        count -= n;
    }
    return true;
}

bool ac_writer_close(ac_writer *w, int64_t *length) {
    if (length) *length = -1;
    if (!w) return false;
    // Ends the frame only when exactly the announced number of samples was put.
    bool ok = !w->failed && w->written == w->expected && compress_feed(w, nullptr, 0, ZSTD_e_end);
    off_t size = -1;
    if (ok) {
        // The size is read while the descriptor is still open. The close result counts as well,
        // because some write errors are reported only there, and the rename must come after it.
        size = lseek(w->fd, 0, SEEK_END);
        ok = size >= 0;
        const int fd = w->fd;
        w->fd = -1;
        ok = close(fd) == 0 && ok;
    }
    if (ok && !ac_rename_noreplace(w->tmp_path.c_str(), w->path.c_str())) {
        log_write(LOG_WARN, LOG_CAT_AUDIO, "capture file %s was not kept: %s", w->path.c_str(),
                  errno == EEXIST ? "a file of that name exists" : std::strerror(errno));
        ok = false;
    }
    if (!ok) drop_temporary(w);
    if (ok && length) *length = size;
    delete w;
    return ok;
}

void ac_writer_abort(ac_writer *w) {
    if (!w) return;
    drop_temporary(w);
    delete w;
}

void ac_decoded_free(ac_decoded *d) {
    if (!d) return;
    std::free(d->header);
    std::free(d->rx);
    std::free(d->tx);
    *d = ac_decoded{};
}

bool ac_decode(const void *bytes, size_t length, ac_decoded *out) {
    if (!out) return false;
    *out = ac_decoded{};
    if (!bytes || length == 0) return false;
    const unsigned long long content = ZSTD_getFrameContentSize(bytes, length);
    // A frame without a declared size is refused, since the buffer is sized from it.
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR || content < 1 ||
        content > kMaxContent)
        return false;
    std::vector<uint8_t> buf;
    try {
        buf.resize(content);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const size_t got = ZSTD_decompress(buf.data(), buf.size(), bytes, length);
    if (ZSTD_isError(got) || got != content || got <= 5) return false;
    if (got < kMagicLen || std::memcmp(buf.data(), kMagic, kMagicLen) != 0) return false;
    const auto *lf = static_cast<const uint8_t *>(std::memchr(buf.data() + kMagicLen, '\n', got - kMagicLen));
    if (!lf) return false;
    const size_t h = static_cast<size_t>(lf - buf.data()) - kMagicLen;
    ac_decoded d{};
    d.header = static_cast<char *>(std::malloc(h + 1));
    if (!d.header) return false;
    std::memcpy(d.header, buf.data() + kMagicLen, h);
    d.header[h] = '\0';
    const int64_t rx = header_count(d.header, "rx_samples");
    const int64_t tx = header_count(d.header, "tx_samples");
    // What follows the newline must be exactly two bytes per announced sample. With 24107 bytes
    // and a 100-character header the body is 24000, which fits rx 8000 and tx 4000.
    const uint64_t body = got - h - kMagicLen - 1;
    if (rx < 0 || tx < 0 || 2 * (static_cast<uint64_t>(rx) + static_cast<uint64_t>(tx)) != body) {
        ac_decoded_free(&d);
        return false;
    }
    // The extra element keeps a count of 0 from asking malloc for 0 bytes, which may return null
    // and would look like a failure.
    d.rx = static_cast<int16_t *>(std::malloc((rx + 1) * sizeof(int16_t)));
    d.tx = static_cast<int16_t *>(std::malloc((tx + 1) * sizeof(int16_t)));
    if (!d.rx || !d.tx) {
        ac_decoded_free(&d);
        return false;
    }
    const uint8_t *s = lf + 1;
    for (int64_t i = 0; i < rx; i++, s += 2) d.rx[i] = static_cast<int16_t>(s[0] | (s[1] << 8));
    for (int64_t i = 0; i < tx; i++, s += 2) d.tx[i] = static_cast<int16_t>(s[0] | (s[1] << 8));
    d.rx_count = rx;
    d.tx_count = tx;
    *out = d;
    return true;
}

bool ac_decode_file(const char *path, ac_decoded *out) {
    if (out) *out = ac_decoded{};
    if (!path || !out) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // An empty file is refused here, before a buffer is made.
    ok = size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok && ac_decode(bytes.data(), bytes.size(), out);
}

bool ac_header_file(const char *path, char **header) {
    if (!header) return false;
    *header = nullptr;
    if (!path) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> in(kHeaderReadBytes);
    in.resize(std::fread(in.data(), 1, in.size(), f));
    std::fclose(f);
    if (in.empty()) return false;
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    if (!dctx) return false;
    uint8_t text[kHeaderOutBytes];
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    ZSTD_outBuffer dst{text, sizeof text, 0};
    while (dst.pos < dst.size && src.pos < src.size) {
        const size_t r = ZSTD_decompressStream(dctx, &dst, &src);
        // An error or the end of the frame only stops the loop; the text decoded so far is still
        // searched for the header.
        if (ZSTD_isError(r) || r == 0) break;
    }
    ZSTD_freeDCtx(dctx);
    if (dst.pos <= kMagicLen || std::memcmp(text, kMagic, kMagicLen) != 0) return false;
    const auto *lf = static_cast<const uint8_t *>(std::memchr(text + kMagicLen, '\n', dst.pos - kMagicLen));
    if (!lf) return false;
    const size_t h = static_cast<size_t>(lf - text) - kMagicLen;
    char *copy = static_cast<char *>(std::malloc(h + 1));
    if (!copy) return false;
    std::memcpy(copy, text + kMagicLen, h);
    copy[h] = '\0';
    *header = copy;
    return true;
}

// A filesystem without the no-replace rename gets a hard link and an unlink, which cannot replace either.
bool ac_rename_noreplace(const char *from, const char *to) {
    if (!from || !to) return false;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the flag or the call is unsupported. Others, EEXIST among
    // them, go back to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

// Any change of day resets the sum, even if the request is then refused. Comparing with the
// remainder avoids overflow in a sum: with cap 52428800 and 52000000 spent, 428800 bytes fit and
// 428801 leave the ledger unchanged.
bool ac_ledger_spend(ac_ledger *l, int32_t day, int64_t bytes, int64_t cap) {
    if (!l) return false;
    if (day != l->day) {
        l->day = day;
        l->spent = 0;
    }
    if (bytes < 0 || bytes > cap - l->spent) return false;
    l->spent += bytes;
    return true;
}

int32_t ac_day_of(int64_t wall_ms) {
    // Civil date from days since 1970-01-01 (the proleptic Gregorian calendar, in 400-year eras).
    const int64_t seconds = wall_ms / 1000;
    int64_t days = seconds / 86400;
    // Division truncates toward zero, so a time before 1970 needs one day less: -1000 ms gives day
    // -1, 1969-12-31.
    if (seconds % 86400 < 0) days--;
    // Shifts the count to start at 0000-03-01. With years starting in March the leap day comes
    // last, so month lengths follow one formula.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March. Day 0 gives mp 10, thus January, and the year is raised by one
    // for January and February: 19700101.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return static_cast<int32_t>(year * 10000 + month * 100 + day);
}
