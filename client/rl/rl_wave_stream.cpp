// Ogg Vorbis decoded with libvorbisfile (the reference decoder) over the bytes in memory: whole,
// or in pieces, where the decoder's 16-bit frames go into a window that holds the source frames
// the next output frames need; each output frame is made from the two source frames around its
// place, as WaveFormat makes it, and the window forgets what lies behind. A chained file is read
// while its links keep the first link's channels and rate.
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/rl/rl_wave.h"

namespace {

// The decoder's view of the bytes: a file in memory it reads and seeks in.
struct ogg_bytes {
    std::vector<unsigned char> data;
    size_t at = 0;
};

size_t mem_read(void *ptr, size_t size, size_t nmemb, void *src) {
    auto *m = static_cast<ogg_bytes *>(src);
    if (size == 0) return 0;
    const size_t left = m->data.size() - m->at, n = nmemb < left / size ? nmemb : left / size;
    std::memcpy(ptr, m->data.data() + m->at, n * size);
    m->at += n * size;
    return n;
}

int mem_seek(void *src, ogg_int64_t offset, int whence) {
    auto *m = static_cast<ogg_bytes *>(src);
    const ogg_int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? ogg_int64_t(m->at)
                                                  : ogg_int64_t(m->data.size());
    const ogg_int64_t to = base + offset;
    if (to < 0 || to > ogg_int64_t(m->data.size())) return -1;
    m->at = size_t(to);
    return 0;
}

long mem_tell(void *src) { return long(static_cast<ogg_bytes *>(src)->at); }

const ov_callbacks k_mem_callbacks = {mem_read, mem_seek, nullptr, mem_tell};

bool is_ogg(const char *fileType) {
    return fileType && (std::strcmp(fileType, ".ogg") == 0 || std::strcmp(fileType, ".OGG") == 0);
}

}  // namespace

struct rl_wave_stream {
    ogg_bytes bytes;
    OggVorbis_File vf;
    bool open = false;
    int channels = 0;
    long src_rate = 0;
    unsigned rate = 0;
    int64_t src_frames = 0, frames = 0, next = 0;
    std::vector<int16_t> win;  // source frames from win_first on, interleaved
    int64_t win_first = 0;
    bool ended = false;  // the decoder gave all it has
};

namespace {

constexpr int k_decode_frames = 4096;    // source frames asked of the decoder at a time
constexpr int64_t k_keep_behind = 8192;  // source frames kept behind the next one needed

int64_t window_end(const rl_wave_stream *s) { return s->win_first + int64_t(s->win.size()) / s->channels; }

// Up to max source frames appended to the window; how many (0 at the end, or on an error the
// decoder cannot pass, or where a chained link changes the channels or rate).
int decode_more(rl_wave_stream *s, int max) {
    const size_t had = s->win.size();
    s->win.resize(had + size_t(max) * size_t(s->channels));
    char *out = reinterpret_cast<char *>(s->win.data() + had);
    const int bytes = max * s->channels * 2;
    int got = 0;
    for (int tries = 0; got < bytes && tries < 64;) {
        int link = 0;
        const long n = ov_read(&s->vf, out + got, bytes - got, 0, 2, 1, &link);
        if (n == OV_HOLE) {
            tries++;
            continue;
        }
        if (n <= 0) break;
        const vorbis_info *vi = ov_info(&s->vf, link);
        if (!vi || vi->channels != s->channels || vi->rate != s->src_rate) break;
        got += int(n);
    }
    const int frames = got / (s->channels * 2);
    s->win.resize(had + size_t(frames) * size_t(s->channels));
    return frames;
}

// Decodes until source frame f is in the window or the decoder has no more.
void decode_to(rl_wave_stream *s, int64_t f) {
    while (!s->ended && window_end(s) <= f)
        if (decode_more(s, k_decode_frames) == 0) s->ended = true;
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

// Opens the decoder over a copy of the bytes; null when they are no Vorbis stream it reads.
rl_wave_stream *open_stream(const unsigned char *data, int size) {
    if (!data || size <= 0) return nullptr;
    auto *s = new (std::nothrow) rl_wave_stream;
    if (!s) return nullptr;
    s->bytes.data.assign(data, data + size);
    if (ov_open_callbacks(&s->bytes, &s->vf, nullptr, 0, k_mem_callbacks) != 0) {
        delete s;
        return nullptr;
    }
    s->open = true;
    const vorbis_info *vi = ov_info(&s->vf, -1);
    s->channels = vi ? vi->channels : 0;
    s->src_rate = vi ? vi->rate : 0;
    if (s->channels < 1 || s->channels > 2 || s->src_rate <= 0) {
        rl_wave_stream_close(s);
        return nullptr;
    }
    return s;
}

}  // namespace

Wave rl_wave_ogg(const unsigned char *data, int size) {
    rl_wave_stream *s = open_stream(data, size);
    if (!s) return Wave{};
    while (decode_more(s, k_decode_frames * 4) > 0) {}
    const size_t frames = s->win.size() / size_t(s->channels);
    Wave w{};
    if (frames > 0 && frames <= 0xFFFFFFFFu) {
        w.data = std::malloc(s->win.size() * sizeof(int16_t));
        if (w.data) {
            std::memcpy(w.data, s->win.data(), s->win.size() * sizeof(int16_t));
            w = Wave{unsigned(frames), unsigned(s->src_rate), 16, unsigned(s->channels), w.data};
        }
    }
    rl_wave_stream_close(s);
    return w;
}

rl_wave_stream *rl_wave_stream_open(const char *fileType, const unsigned char *data, int size, int rate) {
    if (!is_ogg(fileType) || rate <= 0) return nullptr;
    rl_wave_stream *s = open_stream(data, size);
    if (!s) return nullptr;
    s->rate = unsigned(rate);
    s->src_frames = ov_seekable(&s->vf) ? int64_t(ov_pcm_total(&s->vf, -1)) : 0;
    if (s->src_frames <= 0) {
        rl_wave_stream_close(s);
        return nullptr;
    }
    s->frames = int64_t(uint64_t(s->src_frames) * s->rate / uint64_t(s->src_rate));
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
    if (s->open) ov_clear(&s->vf);
    delete s;
}
