// Ogg Vorbis decoded in pieces: stb_vorbis's pull decoder gives 16-bit frames into a window that
// holds the source frames the next output frames need; each output frame is made from the two
// source frames around its place, as WaveFormat makes it, and the window forgets what lies behind.
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <cstring>
#include <new>
#include <vector>

#include "client/rl/rl_wave.h"

struct rl_wave_stream {
    std::vector<unsigned char> bytes;
    stb_vorbis *v = nullptr;
    int channels = 0;
    unsigned src_rate = 0, rate = 0;
    int64_t src_frames = 0, frames = 0, next = 0;
    std::vector<int16_t> win;  // source frames from win_first on, interleaved
    int64_t win_first = 0;
    bool ended = false;  // the decoder gave all it has
};

namespace {

constexpr int k_decode_frames = 4096;   // source frames asked of the decoder at a time
constexpr int64_t k_keep_behind = 8192;  // source frames kept behind the next one needed

int64_t window_end(const rl_wave_stream *s) { return s->win_first + int64_t(s->win.size()) / s->channels; }

// Decodes until source frame f is in the window or the decoder has no more.
void decode_to(rl_wave_stream *s, int64_t f) {
    while (!s->ended && window_end(s) <= f) {
        const size_t had = s->win.size();
        s->win.resize(had + size_t(k_decode_frames) * size_t(s->channels));
        const int got = stb_vorbis_get_samples_short_interleaved(s->v, s->channels, s->win.data() + had,
                                                                 k_decode_frames * s->channels);
        s->win.resize(had + size_t(got > 0 ? got : 0) * size_t(s->channels));
        if (got <= 0) s->ended = true;
    }
}

// Channel c of source frame f as WaveFormat reads a 16-bit sample; 0 past what was decoded.
float src(const rl_wave_stream *s, int64_t f, int c) {
    if (f < s->win_first || f >= window_end(s)) return 0;
    return float(s->win[size_t(f - s->win_first) * size_t(s->channels) + size_t(c)]) / 32768.0f;
}

// Forgets the source frames well behind f.
void forget_before(rl_wave_stream *s, int64_t f) {
    if (f - s->win_first <= 2 * k_keep_behind) return;
    const int64_t drop = f - k_keep_behind - s->win_first;
    const size_t n = size_t(drop) * size_t(s->channels);
    if (n >= s->win.size()) {
        s->win.clear();
    } else {
        std::memmove(s->win.data(), s->win.data() + n, (s->win.size() - n) * sizeof(int16_t));
        s->win.resize(s->win.size() - n);
    }
    s->win_first += drop;
}

}  // namespace

rl_wave_stream *rl_wave_stream_open(const char *fileType, const unsigned char *data, int size, int rate) {
    if (!fileType || !data || size <= 0 || rate <= 0 || (std::strcmp(fileType, ".ogg") != 0 && std::strcmp(fileType, ".OGG") != 0))
        return nullptr;
    auto *s = new (std::nothrow) rl_wave_stream;
    if (!s) return nullptr;
    s->bytes.assign(data, data + size);
    int error = 0;
    s->v = stb_vorbis_open_memory(s->bytes.data(), size, &error, nullptr);
    if (!s->v) {
        delete s;
        return nullptr;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(s->v);
    s->channels = info.channels;
    s->src_rate = info.sample_rate;
    s->rate = unsigned(rate);
    s->src_frames = stb_vorbis_stream_length_in_samples(s->v);
    if (s->channels < 1 || s->channels > 2 || s->src_rate == 0 || s->src_frames <= 0) {
        rl_wave_stream_close(s);
        return nullptr;
    }
    s->frames = int64_t(uint64_t(s->src_frames) * s->rate / s->src_rate);
    return s;
}

int64_t rl_wave_stream_frames(const rl_wave_stream *s) { return s ? s->frames : 0; }

int64_t rl_wave_stream_source_frames(const rl_wave_stream *s) { return s ? s->src_frames : 0; }

int rl_wave_stream_read(rl_wave_stream *s, float *out, int max) {
    if (!s || !out || max <= 0) return 0;
    int n = 0;
    for (; n < max && s->next < s->frames; n++, s->next++) {
        // The same steps as WaveFormat: the place in the source, its two frames, the share of each.
        const double at = double(s->next) * double(s->src_rate) / double(s->rate);
        const int64_t f0 = int64_t(at), f1 = f0 + 1 < s->src_frames ? f0 + 1 : f0;
        const float t = float(at - double(f0));
        decode_to(s, f1);
        float v = src(s, f0, 0) * (1 - t) + src(s, f1, 0) * t;
        if (s->channels == 2) v = (v + src(s, f0, 1) * (1 - t) + src(s, f1, 1) * t) / 2;
        out[n] = v < -1 ? -1 : v > 1 ? 1 : v;
        forget_before(s, f0);
    }
    return n;
}

void rl_wave_stream_close(rl_wave_stream *s) {
    if (!s) return;
    if (s->v) stb_vorbis_close(s->v);
    delete s;
}
