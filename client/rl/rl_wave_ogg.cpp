// Ogg Vorbis decoded whole with libvorbisfile (the reference decoder) over the bytes in memory,
// into 16-bit frames. A chained file is read while its links keep the first link's channels and
// rate; what follows a link that changes them is left out.
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/rl/rl_wave.h"

namespace {

// The decoder's view of the bytes: a file in memory it reads and seeks in.
struct ogg_bytes {
    const unsigned char *data;
    size_t size, at;
};

size_t mem_read(void *ptr, size_t size, size_t nmemb, void *src) {
    auto *m = static_cast<ogg_bytes *>(src);
    if (size == 0) return 0;
    const size_t left = m->size - m->at, n = nmemb < left / size ? nmemb : left / size;
    std::memcpy(ptr, m->data + m->at, n * size);
    m->at += n * size;
    return n;
}

int mem_seek(void *src, ogg_int64_t offset, int whence) {
    auto *m = static_cast<ogg_bytes *>(src);
    const ogg_int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? ogg_int64_t(m->at)
                                                  : ogg_int64_t(m->size);
    const ogg_int64_t to = base + offset;
    if (to < 0 || to > ogg_int64_t(m->size)) return -1;
    m->at = size_t(to);
    return 0;
}

long mem_tell(void *src) { return long(static_cast<ogg_bytes *>(src)->at); }

const ov_callbacks k_mem_callbacks = {mem_read, mem_seek, nullptr, mem_tell};

constexpr int k_decode_frames = 16384;  // source frames asked of the decoder at a time

// Appends every frame the decoder gives to out; stops at the end, at an error it cannot pass, or
// where a chained link changes the channels or rate.
void decode_all(OggVorbis_File *vf, int channels, long rate, std::vector<int16_t> *out) {
    for (int holes = 0;;) {
        const size_t had = out->size();
        out->resize(had + size_t(k_decode_frames) * size_t(channels));
        char *to = reinterpret_cast<char *>(out->data() + had);
        int link = 0;
        const long n = ov_read(vf, to, k_decode_frames * channels * 2, 0, 2, 1, &link);
        const vorbis_info *vi = n > 0 ? ov_info(vf, link) : nullptr;
        const bool same = vi && vi->channels == channels && vi->rate == rate;
        out->resize(had + (same ? size_t(n) / 2 : 0));
        if (n == OV_HOLE && ++holes < 64) continue;
        if (!same) return;
    }
}

}  // namespace

Wave rl_wave_ogg(const unsigned char *data, int size) {
    if (!data || size <= 0) return Wave{};
    ogg_bytes bytes{data, size_t(size), 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&bytes, &vf, nullptr, 0, k_mem_callbacks) != 0) return Wave{};
    const vorbis_info *vi = ov_info(&vf, -1);
    const int channels = vi ? vi->channels : 0;
    const long rate = vi ? vi->rate : 0;
    std::vector<int16_t> pcm;
    if (channels >= 1 && channels <= 2 && rate > 0) decode_all(&vf, channels, rate, &pcm);
    ov_clear(&vf);
    const size_t frames = channels > 0 ? pcm.size() / size_t(channels) : 0;
    if (frames == 0 || frames > 0xFFFFFFFFu) return Wave{};
    void *samples = std::malloc(frames * size_t(channels) * sizeof(int16_t));
    if (!samples) return Wave{};
    std::memcpy(samples, pcm.data(), frames * size_t(channels) * sizeof(int16_t));
    return Wave{unsigned(frames), unsigned(rate), 16, unsigned(channels), samples};
}
