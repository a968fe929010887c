// Waves: copying, cutting, converting and writing the RIFF WAV form.
#include "client/rl/rl_wave.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/rl/rl_files.h"

namespace {

size_t wave_bytes(const Wave &w) { return size_t(w.frameCount) * w.channels * (w.sampleSize / 8); }

// One sample as a float in -1..1.
float sample_at(const Wave &w, size_t i) {
    switch (w.sampleSize) {
        case 8: return (float(static_cast<const uint8_t *>(w.data)[i]) - 128.0f) / 128.0f;
        case 16: return float(static_cast<const int16_t *>(w.data)[i]) / 32768.0f;
        case 32: return static_cast<const float *>(w.data)[i];
        default: return 0;
    }
}

void put_le(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool IsWaveValid(Wave wave) {
    return wave.data && wave.frameCount > 0 && wave.sampleRate > 0 &&
           (wave.sampleSize == 8 || wave.sampleSize == 16 || wave.sampleSize == 32) &&
           (wave.channels == 1 || wave.channels == 2);
}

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
    const uint64_t frames = uint64_t(w.frameCount) * unsigned(sampleRate) / w.sampleRate;
    if (frames == 0) return;
    void *d = std::malloc(size_t(frames) * unsigned(channels) * unsigned(sampleSize / 8));
    if (!d) return;
    for (uint64_t f = 0; f < frames; f++) {
        // The source position of this frame and the two frames around it.
        const double at = double(f) * double(w.sampleRate) / double(sampleRate);
        const size_t f0 = size_t(at), f1 = f0 + 1 < w.frameCount ? f0 + 1 : f0;
        const float t = float(at - double(f0));
        for (int c = 0; c < channels; c++) {
            const unsigned sc = unsigned(c) < w.channels ? unsigned(c) : 0;
            float v = sample_at(w, f0 * w.channels + sc) * (1 - t) + sample_at(w, f1 * w.channels + sc) * t;
            if (channels == 1 && w.channels == 2)
                v = (v + sample_at(w, f0 * 2 + 1) * (1 - t) + sample_at(w, f1 * 2 + 1) * t) / 2;
            v = v < -1 ? -1 : v > 1 ? 1 : v;
            const size_t i = size_t(f) * unsigned(channels) + unsigned(c);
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
    if (data > size_t(INT32_MAX) - 44) return false;
    const size_t total = 44 + data;
    auto *out = static_cast<uint8_t *>(std::malloc(total));
    if (!out) return false;
    const unsigned block = wave.channels * (wave.sampleSize / 8);
    std::memcpy(out, "RIFF", 4);
    put_le(out + 4, uint32_t(total - 8), 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put_le(out + 16, 16, 4);
    put_le(out + 20, wave.sampleSize == 32 ? 3 : 1, 2);
    put_le(out + 22, wave.channels, 2);
    put_le(out + 24, wave.sampleRate, 4);
    put_le(out + 28, wave.sampleRate * block, 4);
    put_le(out + 32, block, 2);
    put_le(out + 34, wave.sampleSize, 2);
    std::memcpy(out + 36, "data", 4);
    put_le(out + 40, uint32_t(data), 4);
    std::memcpy(out + 44, wave.data, data);
    const bool ok = SaveFileData(fileName, out, int(total));
    std::free(out);
    return ok;
}

float GetMasterVolume() { return 1.0f; }
