// The probe per format: RIFF WAV chunks, Ogg pages with their CRC (the largest granule position is
// the length), MPEG audio frames with the standard bitrate and rate tables (and the free-format
// length search, bounded), and the QOA file header. Each returns a reason or none; the common
// checks on rate, length and decoded size follow.
#include "client/sound/audio_probe.h"

#include <cstdio>
#include <cstring>

namespace {

// Both ends are allowed. A stored rate past the signed range comes out of stored_rate as
// 2147483647, so it fails the upper bound instead of turning negative.
constexpr int RATE_MIN = 8000, RATE_MAX = 96000;
// 32 MiB. Valid pages do not overlap, so their claimed sizes add up to the file size at most; the
// slack is what false page marks may cost on top of that.
constexpr uint64_t OGG_FALSE_PAGE_SLACK = 33554432;
// A budget for the whole file, not for one frame: each header comparison of the free-format search
// takes one from it.
constexpr uint64_t MP3_FREE_SEARCH_MAX = 16777216;
// With this cap the largest product is 4294967295 * 2 channels * 2 bytes = 17179869180, far inside
// 64 bits.
constexpr uint64_t OGG_GRANULE_CAP = 4294967294ull;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A 32-bit rate as stored: a value past the signed range is taken as the largest one.
int32_t stored_rate(uint32_t v) { return v > 2147483647u ? 2147483647 : int32_t(v); }

// ---- WAV ----

const char *probe_wav(const uint8_t *d, size_t n, audio_probe_info *r) {
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return "not a RIFF WAV file";
    bool have_fmt = false;
    unsigned tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t pos = 12;
    // pos never passes n: it starts at 12 with n at least 12, and next is checked before it is
    // taken. The unsigned n - pos therefore cannot wrap.
    while (n - pos >= 8) {
        const uint8_t *c = d + pos;
        const uint32_t size = le32(c + 4);
        // size is what the chunk declares, in_file what is really there after its header. The fmt
        // reads below need both to be large enough.
        const size_t body = pos + 8, in_file = n - body;
        if (std::memcmp(c, "fmt ", 4) == 0) {
            if (size < 16 || in_file < 16) return "WAV: fmt chunk is cut short";
            tag = le16(d + body);
            channels = le16(d + body + 2);
            rate = le32(d + body + 4);
            bits = le16(d + body + 14);
            // In the extensible form the real format tag is the first two bytes of the sub-format
            // id, 24 bytes into the chunk, so the PCM and float test below works on that.
            if (tag == 0xFFFE) {
                if (size < 40 || in_file < 40) return "WAV: extensible fmt chunk is cut short";
                tag = le16(d + body + 24);
            }
            have_fmt = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            // Sample width and channel count must be known before the data size can be turned into
            // a length.
            if (!have_fmt) return "WAV: data before fmt";
            const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool flt = tag == 3 && (bits == 32 || bits == 64);
            if (!pcm && !flt) return "WAV: only PCM and float samples are supported";
            if (channels != 1 && channels != 2) return "WAV: more than 2 channels";
            r->channels = uint16_t(channels);
            r->sample_rate = stored_rate(rate);
            // Uses the declared size. 176400 bytes of 16-bit stereo are 176400 / (2 * 16 / 8) =
            // 44100 frames. The divisor is at least 1, since channels and bits were checked above.
            r->frames = size / (channels * bits / 8);
            // Two bytes a sample whatever the stored width, so 8-bit input doubles and 32-bit
            // input halves.
            r->decoded_bytes = r->frames * channels * 2;
            return nullptr;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6. The sum is 64-bit
        // because size can be close to 4 GiB, and even an empty chunk moves pos by its 8 header
        // bytes, so the loop ends.
        const uint64_t next = uint64_t(body) + size + (size & 1);
        if (next > n) return "WAV: no data chunk";
        pos = size_t(next);
    }
    return "WAV: no data chunk";
}

// ---- Ogg ----

struct ogg_page {
    // Set as soon as the segment table is readable, even when the body runs past the end or the
    // CRC fails, so the caller can charge false pages for their cost.
    size_t claimed;  // header, segment table and body as the page says
    bool valid;
    int64_t granule;
    size_t body, body_len;
};

// Reads the page at pos: claimed is 0 when no page header starts there.
ogg_page ogg_at(const uint8_t *d, size_t n, size_t pos, const uint32_t *crc) {
    ogg_page p{};
    if (n - pos < 27 || std::memcmp(d + pos, "OggS", 4) != 0 || d[pos + 4] != 0) return p;
    const unsigned segs = d[pos + 26];
    if (n - pos < 27 + size_t(segs)) return p;
    size_t body_len = 0;
    // Each table byte adds 0 to 255, so a body has at most 255 * 255 = 65025 bytes and a page 27 +
    // 255 + 65025 = 65307.
    for (unsigned i = 0; i < segs; i++) body_len += d[pos + 27 + i];
    p.claimed = 27 + segs + body_len;
    if (n - pos < p.claimed) return p;
    uint32_t c = 0;
    for (size_t i = 0; i < p.claimed; i++) {
        // The page's CRC is defined with its own four bytes, 22 to 25, taken as zero.
        const uint8_t b = i >= 22 && i < 26 ? 0 : d[pos + i];
        c = (c << 8) ^ crc[((c >> 24) ^ b) & 0xFF];
    }
    if (c != le32(d + pos + 22)) return p;
    p.valid = true;
    uint64_t g = 0;
    // Little-endian: starts at byte 13 of the page and works down to byte 6.
    for (int i = 7; i >= 0; i--) g = g << 8 | d[pos + 6 + i];
    p.granule = int64_t(g);
    p.body = pos + 27 + segs;
    p.body_len = body_len;
    return p;
}

const char *probe_ogg(const uint8_t *d, size_t n, audio_probe_info *r) {
    uint32_t crc[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
        crc[i] = c;
    }
    const ogg_page first = ogg_at(d, n, 0, crc);
    if (!first.valid) return "not an Ogg file";
    const uint8_t *id = d + first.body;
    // The first page must carry the whole 30-byte Vorbis identification header: packet type 1, the
    // name, then version 0. The length test comes first so the fixed offsets below stay inside the
    // page.
    if (first.body_len < 30 || id[0] != 1 || std::memcmp(id + 1, "vorbis", 6) != 0 || le32(id + 7) != 0)
        return "Ogg: not Vorbis";
    const unsigned channels = id[11];
    const uint32_t rate = le32(id + 12);
    uint64_t tried = 0, longest = 0;
    // last_has_length is overwritten by each valid page, so after the loop it speaks for the final
    // one.
    bool any_length = false, last_has_length = false;
    for (size_t pos = 0; pos < n;) {
        if (d[pos] != 'O') {
            pos++;
            continue;
        }
        const ogg_page p = ogg_at(d, n, pos, crc);
        tried += p.claimed;
        // A false mark moves pos by one byte but can cost a CRC over 65307 bytes. Without this
        // stop, a file full of marks would take time growing with the square of its size.
        if (tried > uint64_t(n) + OGG_FALSE_PAGE_SLACK) return "Ogg: too many false page marks";
        if (!p.valid) {
            pos++;
            continue;
        }
        // A granule position of -1 means that no packet ends on the page, so it carries no length.
        last_has_length = p.granule != -1;
        if (last_has_length) {
            any_length = true;
            // Other negative values become huge as unsigned numbers and end at the cap.
            uint64_t g = uint64_t(p.granule);
            if (g > OGG_GRANULE_CAP) g = OGG_GRANULE_CAP;
            if (g > longest) longest = g;
        }
        pos += p.claimed;
    }
    if (!any_length || !last_has_length) return "Ogg: no last page with a length";
    if (channels != 1 && channels != 2) return "Ogg: more than 2 channels";
    r->channels = uint16_t(channels);
    r->sample_rate = stored_rate(rate);
    r->frames = longest;
    r->decoded_bytes = longest * channels * 2;
    return nullptr;
}

// ---- MP3 ----

// Kilobits per second halved, by [MPEG 1 or not][layer I, II, III][index]: the standard tables.
const uint8_t k_half_kbps[2][3][15] = {
    {{0, 16, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96, 112, 128},
     {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80},
     {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80}},
    {{0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224},
     {0, 16, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192},
     {0, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160}},
};
// MPEG 2 halves these and MPEG 2.5 quarters them: 44100, 22050, 11025.
const unsigned k_mpeg1_hz[3] = {44100, 48000, 32000};

// When ok is false the other fields may be partly filled, so ok has to be tested first.
struct mp3_head {
    bool ok;
    unsigned version;  // 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5
    unsigned layer;    // 1, 2 or 3
    unsigned rate_index, bitrate_index, padding, mode;
    unsigned hz, samples;
};

// Reads four bytes at p; the callers check that they exist.
mp3_head mp3_at(const uint8_t *p) {
    mp3_head h{};
    if (p[0] != 0xFF) return h;
    // The layer bits count backwards, and 0 is reserved. For 0xFB the version bit is 1 (MPEG 1)
    // and the layer bits are 1, giving layer 4 - 1 = 3.
    if (p[1] >= 0xF0 && ((p[1] >> 1) & 3) != 0) {
        h.version = (p[1] >> 3) & 1 ? 3 : 2;
        h.layer = 4 - ((p[1] >> 1) & 3);
    } else if (p[1] == 0xE2 || p[1] == 0xE3) {
        h.version = 0;
        h.layer = 3;
    } else {
        return h;
    }
    h.bitrate_index = p[2] >> 4;
    h.rate_index = (p[2] >> 2) & 3;
    // Both values are invalid in the standard, and refusing them keeps the later lookups inside
    // tables of 15 and 3 entries.
    if (h.bitrate_index == 15 || h.rate_index == 3) return h;
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.hz = k_mpeg1_hz[h.rate_index] >> (h.version == 3 ? 0 : h.version == 2 ? 1 : 2);
    h.samples = h.layer == 1 ? 384 : h.layer == 3 && h.version != 3 ? 576 : 1152;
    h.ok = true;
    return h;
}

// Same stream: version, layer and rate, and both free-format or both not.
bool mp3_match(const mp3_head &a, const mp3_head &b) {
    // The bitrate itself may differ, since variable-bitrate streams change it from frame to frame.
    return a.ok && b.ok && a.version == b.version && a.layer == b.layer && a.rate_index == b.rate_index &&
           (a.bitrate_index == 0) == (b.bitrate_index == 0);
}

// The frame's length in bytes from its header (0 for free format).
size_t mp3_len(const mp3_head &h) {
    if (h.bitrate_index == 0) return 0;
    const unsigned kbps = 2u * k_half_kbps[h.version == 3 ? 1 : 0][h.layer - 1][h.bitrate_index];
    if (h.layer == 1) return (12u * kbps * 1000u / h.hz + h.padding) * 4u;
    // For 128 kbps MPEG 1 layer III at 44100 Hz: 128000 * 1152 / 8 / 44100 = 417, or 418 with
    // padding.
    return size_t(kbps) * 1000u * h.samples / 8u / h.hz + h.padding;
}

const char *probe_mp3(const uint8_t *d, size_t n, audio_probe_info *r) {
    size_t pos = 0;
    if (n >= 10 && std::memcmp(d, "ID3", 3) == 0) {
        uint32_t tag = 0;
        for (int i = 6; i < 10; i++) {
            // The tag size holds 7 bits in each byte, the top bit clear. Bytes 0, 0, 2, 1 mean 2 *
            // 128 + 1 = 257.
            if (d[i] & 0x80) return "MP3: bad ID3 tag size";
            tag = tag << 7 | d[i];
        }
        // The stored size leaves out the 10-byte header and the optional 10-byte footer.
        const uint64_t end = uint64_t(tag) + 10 + (d[5] & 0x10 ? 10 : 0);
        if (end > n) return "MP3: ID3 tag longer than the file";
        pos = size_t(end);
    }
    uint64_t searched = 0, frames = 0;
    bool have_last = false, have_first = false;
    mp3_head last{};
    while (n - pos >= 4) {
        const mp3_head h = mp3_at(d + pos);
        size_t len = h.ok ? mp3_len(h) : 0;
        // The search starts past the header's own four bytes. If no distance is confirmed, len
        // stays 0 and the position is skipped below.
        if (h.ok && h.bitrate_index == 0) {
            // Free format: the distance to a matching header that another one confirms.
            for (size_t k = 4; k <= 2303 && pos + k + 4 <= n; k++) {
                if (++searched > MP3_FREE_SEARCH_MAX) return "MP3: too much free-format searching";
                if (!mp3_match(h, mp3_at(d + pos + k))) continue;
                if (pos + 2 * k + 4 <= n && mp3_match(h, mp3_at(d + pos + 2 * k))) {
                    len = k;
                    break;
                }
            }
        }
        bool take = false;
        // A length of at least 4 guarantees progress, and the upper bound keeps next within the
        // file.
        if (h.ok && len >= 4 && len <= n - pos) {
            const size_t next = pos + len;
            // A sync pattern can turn up by chance, so a frame needs support: the accepted frame
            // just before it, a matching header just after it, or an end of file too near for
            // another header.
            if (have_last && mp3_match(h, last)) take = true;
            else if (n - next >= 4 && mp3_match(h, mp3_at(d + next))) take = true;
            else if (n - next < 4) take = true;
        }
        if (!take) {
            pos++;
            // After a skipped byte the previous frame no longer touches this position, so it
            // cannot vouch for what comes next.
            have_last = false;
            continue;
        }
        if (!have_first) {
            if (h.layer != 3) return "MP3: not layer III";
            have_first = true;
            // Mode 3 is single channel; the other three modes have two.
            r->channels = h.mode == 3 ? 1 : 2;
            r->sample_rate = int32_t(h.hz);
        }
        frames += h.samples;
        last = h;
        have_last = true;
        pos += len;
    }
    if (!have_first) return "MP3: no frames found";
    if (r->channels != 1 && r->channels != 2) return "more than 2 channels";
    r->frames = frames;
    // Decoded MP3 is counted at four bytes a sample.
    r->decoded_bytes = frames * r->channels * 4;
    return nullptr;
}

// ---- QOA ----

const char *probe_qoa(const uint8_t *d, size_t n, audio_probe_info *r) {
    // 16 bytes cover the file header and the first frame's header, where channels and rate are
    // stored.
    if (n < 16 || std::memcmp(d, "qoaf", 4) != 0) return "not a QOA file";
    const unsigned channels = d[8];
    if (channels != 1 && channels != 2) return "QOA: more than 2 channels";
    r->channels = uint16_t(channels);
    r->frames = be32(d + 4);
    r->sample_rate = int32_t(uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11]);
    // Rounds up to whole blocks of 5120 frames: 6000 frames take 2 blocks, 10240 frames, so 20480
    // bytes in mono.
    r->decoded_bytes = (r->frames + 5119) / 5120 * 5120 * channels * 2;
    return nullptr;
}

struct format_row {
    const char *lower, *upper;
    const char *(*probe)(const uint8_t *d, size_t n, audio_probe_info *r);
};
const format_row k_formats[] = {
    {".wav", ".WAV", probe_wav},
    {".ogg", ".OGG", probe_ogg},
    {".mp3", ".MP3", probe_mp3},
    {".qoa", ".QOA", probe_qoa},
};

// Returns false so that a refusal can be returned in one statement. A null or zero-sized reason
// buffer is left alone.
bool refuse(const char *why, char *reason, size_t size) {
    if (reason && size) std::snprintf(reason, size, "%s", why);
    return false;
}

}  // namespace

bool audio_probe(const char *type, const uint8_t *bytes, size_t size, uint64_t limit, audio_probe_info *out,
                 char *reason, size_t reason_size) {
    audio_probe_info r{};
    // The caller's record is cleared up front and written again only on success. The probes fill
    // the local one, so a half-filled result does not leak out on refusal.
    if (out) *out = r;
    if (!type || !bytes || size == 0) return refuse("no sound data", reason, reason_size);
    const format_row *f = nullptr;
    for (const format_row &row : k_formats)
        if (std::strcmp(type, row.lower) == 0 || std::strcmp(type, row.upper) == 0) f = &row;
    if (!f) return refuse("sound files must be WAV, OGG, MP3 or QOA", reason, reason_size);
    // The format's own reason wins; the common checks below rely on the fields a successful probe
    // has filled.
    if (const char *why = f->probe(bytes, size, &r)) return refuse(why, reason, reason_size);
    if (r.sample_rate < RATE_MIN || r.sample_rate > RATE_MAX)
        return refuse("sample rate outside 8000 to 96000 Hz", reason, reason_size);
    // Catches a WAV data chunk of size 0, an Ogg length of 0 and a QOA header that gives no frame
    // count.
    if (r.frames == 0) return refuse("the sound is empty", reason, reason_size);
    if (r.decoded_bytes > limit) return refuse("the sound would decode to too much memory", reason, reason_size);
    if (out) *out = r;
    return true;
}
