// Waves: copying, cutting, converting and writing the RIFF WAV form.
#include "client/rl/rl_wave.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/rl/rl_files.h"

#include <mpg123.h>

namespace {

// Turns WAV, MP3 and QOA bytes into 16-bit waves, and copies, crops, converts or saves waves
// already in memory. LoadWaveFromMemory picks a decoder by extension and hands Ogg data to
// rl_wave_ogg; a decoder returns either a heap block that the caller frees through UnloadWave, or
// an empty Wave. The functions that take a finished wave pass it through IsWaveValid before
// touching samples, except UnloadWave, which just frees. WaveCrop and WaveFormat fill a new block
// before freeing the old one, so a failed allocation leaves the caller's wave as it was. Nothing
// is kept between calls.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
unsigned le16(const uint8_t *p) { return unsigned(p[0] | p[1] << 8); }

// A float sample as 16 bits: held to -1..1, and silence for a NaN (no conversion out of range).
int16_t unit_sample(double f) {
    // Only a NaN differs from itself. It has to be caught here because the clamp below would let
    // it through to the integer conversion.
    if (!(f == f)) return 0;
    f = f < -1 ? -1 : f > 1 ? 1 : f;
    // Scaling by 32767 keeps both ends in range: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives
    // 16383 because the cast truncates.
    return int16_t(f * 32767.0);
}

// One stored sample of a WAV file as 16 bits.
int16_t wav_sample(const uint8_t *p, unsigned tag, unsigned bits) {
    if (tag == 3 && bits == 32) {
        float f;
        // Copied rather than read through a cast pointer, since a sample may start at any byte
        // offset.
        std::memcpy(&f, p, 4);
        return unit_sample(f);
    }
    if (tag == 3 && bits == 64) {
        double f;
        std::memcpy(&f, p, 8);
        return unit_sample(f);
    }
    switch (bits) {
        // 8-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        case 8: return int16_t((int(p[0]) - 128) << 8);
        case 16: return int16_t(le16(p));
        // The wider integer forms keep their top 16 bits, so the low byte of 24 bits, or the low
        // two of 32 in the default case, are skipped.
        case 24: return int16_t(le16(p + 1));
        default: return int16_t(le16(p + 2));
    }
}

// Walks the RIFF chunks, remembering the last format chunk and decoding at the first data chunk. A
// data chunk that comes before any format finds tag 0 and gives an empty wave.
Wave decode_wav(const uint8_t *d, size_t n) {
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return Wave{};
    unsigned tag = 0, channels = 0, bits = 0, rate = 0;
    // pos never passes n (n is at least 12 here, and the step below stops first), so the unsigned
    // subtraction cannot wrap.
    for (size_t pos = 12; n - pos >= 8;) {
        const uint32_t size = le32(d + pos + 4);
        const size_t body = pos + 8, left = n - body;
        if (std::memcmp(d + pos, "fmt ", 4) == 0 && size >= 16 && left >= 16) {
            tag = le16(d + body), channels = le16(d + body + 2), rate = le32(d + body + 4), bits = le16(d + body + 14);
            // The extensible form keeps the real format tag in the first two bytes of its
            // sub-format field, 24 bytes into the chunk.
            if (tag == 0xFFFE && size >= 40 && left >= 40) tag = le16(d + body + 24);
        } else if (std::memcmp(d + pos, "data", 4) == 0) {
            const bool ok = (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                            (tag == 3 && (bits == 32 || bits == 64));
            if (!ok || channels < 1 || channels > 2 || rate == 0) return Wave{};
            const size_t frame = size_t(channels) * bits / 8;
            // A data size larger than the file is cut to the bytes present, and a partial last
            // frame is dropped: 1000 bytes of 24-bit stereo (6 bytes a frame) give 166 frames.
            const size_t frames = (size < left ? size : left) / frame;
            if (frames == 0) return Wave{};
            auto *out = static_cast<int16_t *>(std::malloc(frames * channels * 2));
            if (!out) return Wave{};
            for (size_t i = 0; i < frames * channels; i++) out[i] = wav_sample(d + body + i * (bits / 8), tag, bits);
            return Wave{unsigned(frames), rate, 16, channels, out};
        }
        // Chunks are padded to an even length, so a 5-byte body at 20 puts the next header at 26.
        // The sum is 64-bit so that a huge size cannot wrap back into the file.
        const uint64_t next = uint64_t(body) + size + (size & 1);
        if (next > n) break;
        pos = size_t(next);
    }
    return Wave{};
}

// Relies on a sample size that is a whole number of bytes, as IsWaveValid ensures.
size_t wave_bytes(const Wave &w) { return size_t(w.frameCount) * w.channels * (w.sampleSize / 8); }

// One sample as a float in -1..1.
float sample_at(const Wave &w, size_t i) {
    switch (w.sampleSize) {
        case 8: return (float(static_cast<const uint8_t *>(w.data)[i]) - 128.0f) / 128.0f;
        case 16: return float(static_cast<const int16_t *>(w.data)[i]) / 32768.0f;
        // Stored floats come back as they are, even beyond -1..1, which is why WaveFormat clamps
        // after mixing.
        case 32: return static_cast<const float *>(w.data)[i];
        default: return 0;
    }
}

void put_le(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

namespace {

// MPEG audio through libmpg123, fed from memory, into 16-bit samples at the stream's rate.
Wave decode_mp3(const unsigned char *data, int size) {
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (!h) return Wave{};
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted output formats so that only the 16-bit mono and stereo ones added below
    // can be delivered.
    mpg123_format_none(h);
    static const long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (long r : rates) mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    Wave w{};
    unsigned char *out = nullptr;
    size_t used = 0, cap = 0;
    long rate = 0;
    int channels = 0, encoding = 0;
    // The whole file is fed at once, so a later request for more data means the end of the input.
    bool ok = mpg123_open_feed(h) == MPG123_OK && mpg123_feed(h, data, size_t(size)) == MPG123_OK;
    unsigned char block[16384];
    while (ok) {
        size_t got = 0;
        const int r = mpg123_read(h, block, sizeof block, &got);
        // The rate and channel count arrive through this result; without it they stay 0 and the
        // wave is refused below.
        if (r == MPG123_NEW_FORMAT) {
            mpg123_getformat(h, &rate, &channels, &encoding);
            continue;
        }
        // Bytes are kept before the result is examined, because the last read can deliver samples
        // along with its end status.
        if (got) {
            if (used + got > cap) {
                // Grows from 1 MiB by doubling, or straight to the needed size if that is larger,
                // so repeated appends stay cheap.
                const size_t grown = (cap ? cap * 2 : 1 << 20) < used + got ? used + got : (cap ? cap * 2 : 1 << 20);
                auto *bigger = static_cast<unsigned char *>(std::realloc(out, grown));
                // A failed realloc leaves the old block in out, and the exit path below frees it.
                if (!bigger) {
                    ok = false;
                    break;
                }
                out = bigger;
                cap = grown;
            }
            std::memcpy(out + used, block, got);
            used += got;
        }
        if (r != MPG123_OK) break;  // the end of what was fed, or an error
    }
    mpg123_delete(h);
    if (!ok || !out || rate <= 0 || (channels != 1 && channels != 2) || used < size_t(channels) * 2) {
        std::free(out);
        return Wave{};
    }
    w = Wave{unsigned(used / (size_t(channels) * 2)), unsigned(rate), 16, unsigned(channels), out};
    return w;
}

// ---- QOA: frames of up to 5120 samples per channel, 20-sample slices predicted by a 4-tap LMS ----

uint64_t be(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}

// Turns a scale index (0 to 15) and a 3-bit code into a residual, rounding halves away from zero.
// Scale 1 gives round(2^2.75) = 7, so code 0 is 5.25, hence 5, and code 2 is 17.5, hence 18.
int qoa_dequant(int scale, int q) {
    static const double steps[8] = {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7};
    const double sf = std::round(std::pow(double(scale + 1), 2.75));
    const double v = sf * steps[q];
    return int(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

Wave decode_qoa(const unsigned char *d, int size) {
    const size_t n = size_t(size);
    if (n < 16 || std::memcmp(d, "qoaf", 4) != 0) return Wave{};
    const uint32_t total = uint32_t(be(d + 4, 4));
    const unsigned channels = d[8];
    const unsigned rate = unsigned(be(d + 9, 3));
    if (total == 0 || (channels != 1 && channels != 2) || rate == 0) return Wave{};
    // Sized from the header's sample count; the wave returned at the end counts just the frames
    // decoded.
    auto *out = static_cast<int16_t *>(std::calloc(size_t(total) * channels, sizeof(int16_t)));
    if (!out) return Wave{};
    int dq[16][8];
    for (int s = 0; s < 16; s++)
        for (int q = 0; q < 8; q++) dq[s][q] = qoa_dequant(s, q);
    // The file header is 8 bytes, so the channels and rate read above already belong to the first
    // frame's header.
    size_t at = 8;
    uint32_t done = 0;
    while (done < total && at + 8 <= n) {
        // Every frame repeats the file's channels and rate; a frame that disagrees ends the decode.
        if (d[at] != channels || be(d + at + 1, 3) != rate) break;
        const uint32_t fsamples = uint32_t(be(d + at + 4, 2));
        const size_t fsize = size_t(be(d + at + 6, 2));
        // A frame needs its 8-byte header plus 16 bytes of predictor state per channel, and must
        // end inside the file.
        if (fsamples == 0 || fsamples > 5120 || fsize < 8 + 16 * channels || at + fsize > n) break;
        // Rounds up so that a short last slice counts: 21 samples take 2 slices. The check below
        // then keeps the slice reads within the frame; a full stereo frame needs 8 + 32 + 256 * 2
        // * 8 = 4136 bytes.
        const size_t slices = (fsamples + 19) / 20;
        if (8 + 16 * channels + slices * channels * 8 > fsize) break;
        int hist[2][4], weights[2][4];
        const unsigned char *p = d + at + 8;
        for (unsigned c = 0; c < channels; c++, p += 16)
            for (int i = 0; i < 4; i++) {
                // Predictor history and weights are reloaded for each frame, as signed 16-bit
                // values, so nothing carries over from the frame before.
                hist[c][i] = int16_t(be(p + i * 2, 2));
                weights[c][i] = int16_t(be(p + 8 + i * 2, 2));
            }
        for (size_t sl = 0; sl < slices; sl++)
            for (unsigned c = 0; c < channels; c++, p += 8) {
                // Slices alternate between channels. Each is 64 bits: a 4-bit scale, then twenty
                // 3-bit codes.
                uint64_t bits = be(p, 8);
                const int scale = int(bits >> 60);
                for (int k = 0; k < 20; k++) {
                    const uint32_t i = uint32_t(sl * 20 + size_t(k));
                    // The code sits just below the scale's four bits; the shift that follows
                    // brings the next one into the same place.
                    const int q = int(bits >> 57) & 7;
                    bits <<= 3;
                    // Skips the padding codes of a short last slice and samples past the file's
                    // total, which would land outside out.
                    if (i >= fsamples || done + i >= total) continue;
                    long long pred = 0;
                    for (int t = 0; t < 4; t++) pred += (long long)hist[c][t] * weights[c][t];
                    const int r = dq[scale][q];
                    long long v = (pred >> 13) + r;
                    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
                    const int delta = r >> 4;
                    // The weights must move before the history shifts, since each one is nudged by
                    // the sign of the sample it was multiplied with. A residual of 18 gives a step
                    // of 1.
                    for (int t = 0; t < 4; t++) weights[c][t] += hist[c][t] < 0 ? -delta : delta;
                    for (int t = 0; t < 3; t++) hist[c][t] = hist[c][t + 1];
                    // The clamped sample, not the raw sum, feeds the next prediction.
                    hist[c][3] = int(v);
                    out[(size_t(done) + i) * channels + c] = int16_t(v);
                }
            }
        // Stops exactly at the total: with 6000 samples, a second frame of 5120 adds only 880.
        done += fsamples < total - done ? fsamples : total - done;
        at += fsize;
    }
    if (done == 0) {
        std::free(out);
        return Wave{};
    }
    return Wave{done, rate, 16, channels, out};
}

}  // namespace

// Only the all-lower and all-upper spellings match, so ".Wav" ends in the warning.
Wave LoadWaveFromMemory(const char *fileType, const unsigned char *fileData, int dataSize) {
    if (!fileType || !fileData || dataSize <= 0) return Wave{};
    if (std::strcmp(fileType, ".wav") == 0 || std::strcmp(fileType, ".WAV") == 0)
        return decode_wav(fileData, size_t(dataSize));
    if (std::strcmp(fileType, ".ogg") == 0 || std::strcmp(fileType, ".OGG") == 0)
        return rl_wave_ogg(fileData, dataSize);
    if (std::strcmp(fileType, ".mp3") == 0 || std::strcmp(fileType, ".MP3") == 0) return decode_mp3(fileData, dataSize);
    if (std::strcmp(fileType, ".qoa") == 0 || std::strcmp(fileType, ".QOA") == 0) return decode_qoa(fileData, dataSize);
    TraceLog(LOG_WARNING, "sound files of type %s are not decoded by this client yet", fileType);
    return Wave{};
}

// Checks the fields only; it cannot tell whether data really holds frameCount frames.
bool IsWaveValid(Wave wave) {
    return wave.data && wave.frameCount > 0 && wave.sampleRate > 0 &&
           (wave.sampleSize == 8 || wave.sampleSize == 16 || wave.sampleSize == 32) &&
           (wave.channels == 1 || wave.channels == 2);
}

// The wave comes by value, so the caller's copy still holds the old pointer afterwards. An empty
// wave is fine, as freeing null does nothing.
void UnloadWave(Wave wave) { std::free(wave.data); }

Wave WaveCopy(Wave wave) {
    if (!IsWaveValid(wave)) return Wave{};
    Wave c = wave;
    c.data = std::malloc(wave_bytes(wave));
    if (!c.data) return Wave{};
    std::memcpy(c.data, wave.data, wave_bytes(wave));
    return c;
}

void WaveCrop(Wave *wave, int initFrame, int finalFrame) {
    if (!wave || !IsWaveValid(*wave) || initFrame < 0 || finalFrame <= initFrame ||
        unsigned(finalFrame) > wave->frameCount)
        return;
    const size_t frame = size_t(wave->channels) * (wave->sampleSize / 8);
    const size_t frames = size_t(finalFrame - initFrame);
    void *d = std::malloc(frames * frame);
    if (!d) return;
    // Frames 100 to 300 of 16-bit stereo (4 bytes a frame) copy 800 bytes from offset 400.
    std::memcpy(d, static_cast<const uint8_t *>(wave->data) + size_t(initFrame) * frame, frames * frame);
    std::free(wave->data);
    wave->data = d;
    wave->frameCount = unsigned(frames);
}

void WaveFormat(Wave *wave, int sampleRate, int sampleSize, int channels) {
    if (!wave || !IsWaveValid(*wave) || sampleRate <= 0 || (channels != 1 && channels != 2) ||
        (sampleSize != 8 && sampleSize != 16 && sampleSize != 32))
        return;
    const Wave w = *wave;
    // Rounded down in 64 bits, so the product cannot overflow; a single frame taken to half the
    // rate gives 0, and the wave is then left unchanged.
    const uint64_t frames = uint64_t(w.frameCount) * unsigned(sampleRate) / w.sampleRate;
    if (frames == 0) return;
    void *d = std::malloc(size_t(frames) * unsigned(channels) * unsigned(sampleSize / 8));
    if (!d) return;
    for (uint64_t f = 0; f < frames; f++) {
        // The source position of this frame and the two frames around it.
        const double at = double(f) * double(w.sampleRate) / double(sampleRate);
        // Going from 22050 to 44100, output frame 3 falls at 1.5, so source frames 1 and 2 are
        // mixed half and half. The last frame is its own neighbour.
        const size_t f0 = size_t(at), f1 = f0 + 1 < w.frameCount ? f0 + 1 : f0;
        const float t = float(at - double(f0));
        for (int c = 0; c < channels; c++) {
            // A mono source feeds both output channels from its only one.
            const unsigned sc = unsigned(c) < w.channels ? unsigned(c) : 0;
            float v = sample_at(w, f0 * w.channels + sc) * (1 - t) + sample_at(w, f1 * w.channels + sc) * t;
            // For stereo to mono, v already holds the left channel's mix, and this averages in the
            // right.
            if (channels == 1 && w.channels == 2)
                v = (v + sample_at(w, f0 * 2 + 1) * (1 - t) + sample_at(w, f1 * 2 + 1) * t) / 2;
            v = v < -1 ? -1 : v > 1 ? 1 : v;
            const size_t i = size_t(f) * unsigned(channels) + unsigned(c);
            // 8-bit output is unsigned: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
            if (sampleSize == 8) static_cast<uint8_t *>(d)[i] = uint8_t(v * 127.0f + 128.0f);
            else if (sampleSize == 16) static_cast<int16_t *>(d)[i] = int16_t(v * 32767.0f);
            else static_cast<float *>(d)[i] = v;
        }
    }
    std::free(wave->data);
    *wave = Wave{unsigned(frames), unsigned(sampleRate), unsigned(sampleSize), unsigned(channels), d};
}

bool ExportWave(Wave wave, const char *fileName) {
    if (!IsWaveValid(wave) || !fileName) return false;
    const size_t data = wave_bytes(wave);
    // The total with the 44-byte header must fit the int that SaveFileData is given.
    if (data > size_t(INT32_MAX) - 44) return false;
    const size_t total = 44 + data;
    auto *out = static_cast<uint8_t *>(std::malloc(total));
    if (!out) return false;
    const unsigned block = wave.channels * (wave.sampleSize / 8);
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes.
    put_le(out + 4, uint32_t(total - 8), 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put_le(out + 16, 16, 4);
    // Format 3 marks IEEE floats, the form 32-bit samples take here, and 1 marks integer PCM.
    put_le(out + 20, wave.sampleSize == 32 ? 3 : 1, 2);
    put_le(out + 22, wave.channels, 2);
    put_le(out + 24, wave.sampleRate, 4);
    put_le(out + 28, wave.sampleRate * block, 4);
    put_le(out + 32, block, 2);
    put_le(out + 34, wave.sampleSize, 2);
    std::memcpy(out + 36, "data", 4);
    put_le(out + 40, uint32_t(data), 4);
    // Samples go out in memory order, which matches WAV on a little-endian machine.
    std::memcpy(out + 44, wave.data, data);
    const bool ok = SaveFileData(fileName, out, int(total));
    std::free(out);
    return ok;
}

float GetMasterVolume() { return 1.0f; }
