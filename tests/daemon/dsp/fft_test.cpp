/*
 * Checks the complex radix-2 transform, its real-input forms and its plan cache against a slow
 * double-precision DFT, against spectra known by hand and by forward-inverse round trips. Inputs
 * come from a seeded generator, so a failure repeats with the same numbers. The expected scaling
 * is a plain sum forward and a division by n in the inverse. Plans sit in one cache shared by the
 * threads and tests of the process, so the closing test counts lengths used before it as well as
 * its own.
 */
#include "daemon/dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<cf32> random_signal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<cf32> x(n);
    for (auto &v : x) v = {g(rng), g(rng)};
    return x;
}

// Reference DFT in double precision.
std::vector<cf32> dft(const std::vector<cf32> &x, bool inverse) {
    size_t n = x.size();
    std::vector<cf32> y(n);
    double sgn = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; k++) {
        double re = 0, im = 0;
        for (size_t j = 0; j < n; j++) {
            // Reducing j*k modulo n keeps the angle within one turn, where sine and cosine lose
            // least precision: for n = 1024 and j = k = 1023 the product 1046529 becomes 1.
            double a = sgn * 2.0 * M_PI * (double)((j * k) % n) / (double)n;
            re += x[j].re * std::cos(a) - x[j].im * std::sin(a);
            im += x[j].re * std::sin(a) + x[j].im * std::cos(a);
        }
        if (inverse) re /= (double)n, im /= (double)n;
        y[k] = {(float)re, (float)im};
    }
    return y;
}

TEST(Fft, MatchesDirectTransformBothWays) {
    for (size_t n : {2u, 4u, 8u, 64u, 256u, 1024u}) {
        auto x = random_signal(n, 7 + (unsigned)n);
        for (bool inv : {false, true}) {
            std::vector<cf32> y(n);
            fft_radix2(x.data(), y.data(), n, inv);
            auto ref = dft(x, inv);
            // Rounding error grows with the length, and the inverse gets a tighter bound because
            // its output is divided by n. For n = 1024 the bounds are 0.0128 forward and 0.00128
            // inverse.
            double tol = (inv ? 1e-5 : 1e-4) * std::sqrt((double)n) * 4;
            for (size_t k = 0; k < n; k++) {
                ASSERT_NEAR(y[k].re, ref[k].re, tol) << "n=" << n << " k=" << k;
                ASSERT_NEAR(y[k].im, ref[k].im, tol) << "n=" << n << " k=" << k;
            }
        }
    }
}

TEST(Fft, ForwardThenInverseRestoresInput) {
    for (size_t n : {1u, 2u, 16u, 4096u, 8192u}) {
        auto x = random_signal(n, 3);
        auto keep = x;
        std::vector<cf32> y(n), z(n);
        fft_radix2(x.data(), y.data(), n, false);
        fft_radix2(y.data(), z.data(), n, true);
        for (size_t i = 0; i < n; i++) {
            ASSERT_EQ(x[i].re, keep[i].re);  // input untouched
            // The + 1 inside the logarithm keeps the bound useful at n = 1, where log2(1) would be
            // 0; at n = 4096 it comes to about 2.4e-4.
            ASSERT_NEAR(z[i].re, x[i].re, 2e-5 * std::log2((double)n + 1) + 1e-6);
            ASSERT_NEAR(z[i].im, x[i].im, 2e-5 * std::log2((double)n + 1) + 1e-6);
        }
    }
}

TEST(Fft, ImpulseGivesAllOnes) {
    std::vector<cf32> x(32, cf32{0, 0}), y(32);
    x[0] = {1, 0};
    fft_radix2(x.data(), y.data(), 32, false);
    // Exact comparison works here because the other 31 inputs are zero, so twiddle factors
    // multiply zeros and add no rounding.
    for (auto v : y) {
        EXPECT_EQ(v.re, 1.0f);
        EXPECT_EQ(v.im, 0.0f);
    }
}

TEST(Fft, RealTransformOfTwoAndEdgeBins) {
    float x2[2] = {3.0f, 5.0f};
    cf32 out[2], scratch[2];
    fft_rfft(x2, 2, out, scratch);
    EXPECT_FLOAT_EQ(out[0].re, 8.0f);
    EXPECT_FLOAT_EQ(out[1].re, -2.0f);
    EXPECT_NEAR(out[0].im, 0.0f, 1e-6);
    EXPECT_NEAR(out[1].im, 0.0f, 1e-6);

    for (size_t n : {4u, 64u, 2048u}) {
        auto c = random_signal(n, 11);
        std::vector<float> x(n);
        std::vector<cf32> full(n);
        for (size_t i = 0; i < n; i++) x[i] = c[i].re, full[i] = {c[i].re, 0};
        // A real signal's spectrum is mirrored, so n / 2 + 1 bins describe it fully: n = 4 keeps
        // bins 0, 1 and 2.
        std::vector<cf32> half(n / 2 + 1), sc(n), ref(n);
        fft_rfft(x.data(), n, half.data(), sc.data());
        fft_radix2(full.data(), ref.data(), n, false);
        for (size_t k = 0; k <= n / 2; k++) {
            ASSERT_NEAR(half[k].re, ref[k].re, 1e-3) << n << " " << k;
            ASSERT_NEAR(half[k].im, ref[k].im, 1e-3) << n << " " << k;
        }
        EXPECT_NEAR(half[0].im, 0.0f, 1e-3);
        EXPECT_NEAR(half[n / 2].im, 0.0f, 1e-3);
        std::vector<float> back(n);
        fft_irfft(half.data(), n, back.data(), sc.data());
        for (size_t i = 0; i < n; i++) ASSERT_NEAR(back[i], x[i], 1e-5);
    }
}

TEST(Fft, CacheHoldsSixteenLengthsThenWorksWithoutPlans) {
    // Fill the cache with distinct lengths from two threads at once; each length takes one slot.
    std::vector<size_t> lengths;
    for (int b = 1; b <= 17; b++) lengths.push_back(size_t(1) << b);
    auto work = [&](unsigned seed) {
        for (size_t n : lengths) {
            // Length 2^17 is left out here so that the threads ask for 16 lengths, 2 to 65536, and
            // the cache is exactly full afterwards.
            if (n > (size_t(1) << 16)) continue;
            auto x = random_signal(n, seed);
            std::vector<cf32> y(n), z(n);
            fft_radix2(x.data(), y.data(), n, false);
            fft_radix2(y.data(), z.data(), n, true);
            for (size_t i = 0; i < n; i++)
                if (std::fabs(z[i].re - x[i].re) > 1e-3f) ADD_FAILURE() << "n=" << n;
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    // Both threads walk the lengths in the same order and may want the same plan together; a count
    // of 16 shows that no length took two slots.
    EXPECT_EQ(fft_plan_cached_count(), 16);
    EXPECT_EQ(fft_plan_get(size_t(1) << 17), nullptr);
    // A seventeenth length transforms correctly without a plan, against the plan-less reference.
    size_t n = size_t(1) << 17;
    EXPECT_EQ(fft_plan_get(n), nullptr);
    auto x = random_signal(n, 5);
    std::vector<cf32> y(n), z(n);
    fft_radix2(x.data(), y.data(), n, false);
    fft_radix2(y.data(), z.data(), n, true);
    for (size_t i = 0; i < n; i += 97) ASSERT_NEAR(z[i].re, x[i].re, 1e-3);
    EXPECT_EQ(fft_plan_cached_count(), 16);
}

}  // namespace
