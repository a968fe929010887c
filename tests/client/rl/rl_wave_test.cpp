// The layer's WAV decoder over float samples of every kind, 32 and 64 bits: NaN is silence,
// infinities and values past full scale stop at it, and what lies between scales to 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client/rl/rl_wave.h"

namespace rl_wave_test {

namespace {

void put(std::string *s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s->push_back(char(v >> (8 * i)));
}

// A mono WAV of IEEE float samples (format tag 3) of the given width.
template <typename F>
std::string float_wav(const std::vector<F> &samples) {
    std::string data;
    for (F f : samples) data.append(reinterpret_cast<const char *>(&f), sizeof f);
    std::string w = "RIFF";
    put(&w, uint32_t(36 + data.size()), 4);
    w += "WAVEfmt ";
    put(&w, 16, 4);
    put(&w, 3, 2);
    put(&w, 1, 2);
    put(&w, 8000, 4);
    put(&w, uint32_t(8000 * sizeof(F)), 4);
    put(&w, uint32_t(sizeof(F)), 2);
    put(&w, uint32_t(8 * sizeof(F)), 2);
    w += "data";
    put(&w, uint32_t(data.size()), 4);
    return w + data;
}

}  // namespace

TEST(RlWave, FloatSamplesOfEveryKindBecomeSixteenBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const std::vector<double> in = {nan, -nan, inf, -inf, 2.0, -2.0, 0.5, 0.0};
    const std::vector<int16_t> want = {0, 0, 32767, -32767, 32767, -32767, 16383, 0};
    std::vector<float> in32(in.begin(), in.end());
    for (const std::string &file : {float_wav(in32), float_wav(in)}) {
        SCOPED_TRACE(file.size());
        Wave w = LoadWaveFromMemory(".wav", reinterpret_cast<const unsigned char *>(file.data()),
                                    int(file.size()));
        ASSERT_EQ(w.frameCount, in.size());
        ASSERT_EQ(w.sampleSize, 16u);
        std::vector<int16_t> got(static_cast<const int16_t *>(w.data),
                                 static_cast<const int16_t *>(w.data) + in.size());
        EXPECT_EQ(got, want);
        UnloadWave(w);
    }
}

}  // namespace rl_wave_test
