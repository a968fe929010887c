// PSK demodulation: front end, code-fit hunt, leave-one-out tracking and soft decisions.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "daemon/dsp/fft_filter.h"
#include "daemon/dsp/fft_scratch.h"
#include "daemon/modem/psk.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr float kSoftLimit = 1.0e9f;
const float kNegInf = -std::numeric_limits<float>::infinity();

// Matched filter output at baseband position pos: sum of taps[j] * bb[pos - j] inside [0, len).
cf32 mf_at(const float *taps, size_t L, const cf32 *bb, size_t len, long pos) {
  float re = 0.0f, im = 0.0f;
  for (size_t j = 0; j < L; j++) {
    long idx = pos - (long)j;
    if (idx < 0) break;
    if ((size_t)idx >= len) continue;
    re += taps[j] * bb[idx].re;
    im += taps[j] * bb[idx].im;
  }
  return {re, im};
}

void symbols_at(const psk_params *p, const cf32 *bb, size_t len, long offset, size_t n, cf32 *y) {
  const long L = (long)p->filter_len, sps = (long)p->samples_per_symbol;
  for (size_t k = 0; k < n; k++) y[k] = mf_at(p->taps, (size_t)L, bb, len, offset + L - 1 + (long)k * sps);
}

cf32 rot(cf32 v, double angle) {
  cf32 e = {(float)std::cos(angle), (float)std::sin(angle)};
  return cf32_mul(v, e);
}

// w_k = y_k * e^(-i 2 pi f (k + r))
void derotate(const cf32 *y, size_t n, float f, float r, cf32 *w) {
  for (size_t k = 0; k < n; k++) w[k] = rot(y[k], -kTwoPi * (double)f * ((double)k + (double)r));
}

cf32 qpsk_decision(cf32 z) {
  const float a = 0.70710677f;
  return {z.re >= 0 ? a : -a, z.im >= 0 ? a : -a};
}

bool is_known(const psk_params *p, size_t k) {
  return p->known_flags && k < p->known_count && p->known_flags[k];
}

cf32 pilot(const psk_params *p, size_t k) {
  return p->known_symbols ? p->known_symbols[k] : cf32{1.0f, 0.0f};
}

bool all_finite(const cf32 *v, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!std::isfinite(v[i].re) || !std::isfinite(v[i].im)) return false;
  return true;
}

float clean(float v) {
  if (std::isnan(v)) return 0.0f;
  if (v > kSoftLimit) return kSoftLimit;
  if (v < -kSoftLimit) return -kSoftLimit;
  return v;
}

// Soft values of one symbol; returns how many were written (limited by room).
size_t soft_of(cf32 s, int g, float *out, size_t room) {
  float v[3];
  size_t nv;
  if (g == 1) {
    v[0] = 20.0f * s.re;
    nv = 1;
  } else if (g == 3) {
    float d[8];
    for (unsigned x = 0; x < 8; x++) {
      static const int idx[8] = {0, 1, 3, 2, 7, 6, 4, 5};
      float phi = (float)idx[x] * 0.7853981633974483f;
      float dr = s.re - std::cos(phi), di = s.im - std::sin(phi);
      d[x] = std::sqrt(dr * dr + di * di);
    }
    for (int b = 0; b < 3; b++) {
      float m1 = std::numeric_limits<float>::infinity(), m0 = m1;
      for (unsigned x = 0; x < 8; x++) {
        if ((x >> b) & 1) m1 = std::fmin(m1, d[x]);
        else m0 = std::fmin(m0, d[x]);
      }
      float delta = m1 - m0;
      v[b] = delta > 12.7f ? 127.0f : delta < -12.7f ? -127.0f : 10.0f * delta;
    }
    nv = 3;
  } else {
    const float a = 0.70710677f;
    // Points: v0 (a, a), v1 (-a, a), v3 (-a, -a), v2 (a, -a).
    auto D = [&](float px, float py) {
      float dr = s.re - px, di = s.im - py;
      return dr * dr + di * di;
    };
    float d0 = D(a, a), d1 = D(-a, a), d2 = D(a, -a), d3 = D(-a, -a);
    v[0] = 5.0f * (std::fmin(d1, d3) - std::fmin(d0, d2));
    v[1] = 5.0f * (std::fmin(d2, d3) - std::fmin(d0, d1));
    nv = 2;
  }
  size_t w = nv < room ? nv : room;
  for (size_t i = 0; i < w; i++) out[i] = clean(v[i]);
  return w;
}

// Hunting and tracking of the n leading symbols; fills the reference c[n] (c may stay empty when
// the hunt cannot run). Returns the timing offset the hunt chose.
struct hunt_result {
  bool ran = false;
  long tau = 0;
  std::vector<cf32> c;
};

hunt_result hunt_and_track(const psk_params *p, const cf32 *bb, size_t A, const cf32 *y, size_t N) {
  hunt_result res;
  const size_t sps = p->samples_per_symbol, L = p->filter_len;
  size_t n = p->hunt_symbols < N ? (size_t)p->hunt_symbols : N;
  while (n > 0 && (n - 1) * sps + L - 1 >= A) n--;
  if (n == 0 || A < 5 * n + 1) return res;
  if (!all_finite(y, n)) return res;  // the fit never sees non-finite symbols
  std::vector<cf32> ys(y, y + n), z(n), work(n), prefix(n + 1), u(n), a(n), v(n);
  const float r = p->ref_offset_symbols > 0
                      ? p->ref_offset_symbols
                      : (float)(2 * L) / (float)sps + 10.5f;
  float f = 0.0f;
  long tau = 0;
  if (p->fit_fn) {
    double s = 0;
    f = track_hunt_freq(ys.data(), n, r, p->symbol_rate, p->fit_fn, p->fit_ctx, work.data(), &s);
    tau = track_hunt_time(ys.data(), n, r, p, bb, A, 0, &f, &s, work.data());
    derotate(ys.data(), n, f, r, z.data());
    double q = 0;
    // Quality: the fit against the symbols it scores. Known symbols are left out of Q as the fit
    // never sees them; counted in, they would cap s / Q below 0.95 and force the retries always.
    for (size_t k = 0; k < n; k++)
      if (!is_known(p, k)) q += std::fabs(z[k].re) + std::fabs(z[k].im);
    if (q <= 0 || s / q < 0.95) {
      for (long off : {-16L, 16L}) {
        std::vector<cf32> yr(n);
        symbols_at(p, bb, A, off, n, yr.data());
        double s2 = 0;
        float f2 = track_hunt_freq(yr.data(), n, r, p->symbol_rate, p->fit_fn, p->fit_ctx,
                                   work.data(), &s2);
        long t2 = track_hunt_time(yr.data(), n, r, p, bb, A, off, &f2, &s2, work.data());
        if (s2 > s) {
          ys = yr, f = f2, s = s2, tau = t2;
        }
      }
    }
    if (p->freq_out) *p->freq_out = f * p->symbol_rate;
    if (f != 0.0f)
      derotate(ys.data(), n, f, r, z.data());
    else
      z = ys;
  } else {
    // Fourth-power search for the frequency.
    for (size_t k = 0; k < n; k++) {
      cf32 q2 = cf32_mul(ys[k], ys[k]);
      u[k] = cf32_mul(q2, q2);
    }
    double e = 0;
    for (size_t k = 0; k < n; k++) e += (double)cf32_norm(u[k]);
    size_t nf = 4 * n;
    double best_p = -1;
    double best_g = 0;
    for (size_t j = 0; j < nf; j++) {
      double g = (double)j * 0.5 / (double)nf - 0.25;
      double sr = 0, si = 0;
      for (size_t k = 0; k < n; k++) {
        double ang = -kTwoPi * g * (double)k;
        double c = std::cos(ang), sn = std::sin(ang);
        sr += u[k].re * c - u[k].im * sn;
        si += u[k].re * sn + u[k].im * c;
      }
      double pw = sr * sr + si * si;
      if (pw > best_p) best_p = pw, best_g = g;
    }
    if (e > 0 && best_p / e >= 9 && std::fabs(p->symbol_rate * 0.25 * best_g) >= 0.5) {
      f = (float)(best_g / 4.0);
      derotate(ys.data(), n, f, r, z.data());
    } else {
      f = 0.0f;
      z = ys;
    }
  }

  // Window choice on the fourth powers.
  for (size_t k = 0; k < n; k++) {
    cf32 q2 = cf32_mul(z[k], z[k]);
    u[k] = cf32_mul(q2, q2);
  }
  static const size_t cand_w[] = {1, 2, 4, 8, 16, 32, 96};
  double resid[7];
  double rmin = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 7; i++) {
    track_loo_avg(u.data(), n, cand_w[i], cf32{0, 0}, 0.0f, prefix.data(), a.data());
    double rr = 0;
    for (size_t k = 0; k < n; k++) rr += (double)cf32_norm(cf32_sub(u[k], a[k]));
    resid[i] = rr;
    if (rr < rmin) rmin = rr;
  }
  double ybar = 1.03 * rmin;
  size_t W = 1;
  for (int i = 0; i < 7; i++)
    if (resid[i] <= ybar) W = cand_w[i];

  res.c.assign(n, cf32{1.0f, 0.0f});
  if (W != 96) {
    size_t m = n < 8 ? n : 8;
    cf32 p0 = {0, 0};
    for (size_t k = 0; k < m; k++) {
      cf32 d = is_known(p, k) ? pilot(p, k) : qpsk_decision(z[k]);
      p0 = cf32_add(p0, cf32_mul_conj(z[k], d));
    }
    float a0 = 4.0f * std::sqrt(cf32_norm(p0)) / (float)m;
    cf32 prior = {a0, 0.0f};
    cf32 R = prior;
    float lambda = 1.0f - 1.0f / (float)W;
    for (size_t k = 0; k < n; k++) {
      cf32 d = is_known(p, k) ? pilot(p, k) : qpsk_decision(cf32_mul_conj(z[k], R));
      v[k] = cf32_mul_conj(z[k], d);
      R = {lambda * R.re + v[k].re, lambda * R.im + v[k].im};
    }
    track_loo_avg(v.data(), n, W, prior, 4.0f, prefix.data(), a.data());
    for (size_t k = 0; k < n; k++) {
      cf32 d = is_known(p, k) ? pilot(p, k) : qpsk_decision(cf32_mul_conj(z[k], a[k]));
      v[k] = cf32_mul_conj(z[k], d);
    }
    track_loo_avg(v.data(), n, W, prior, 4.0f, prefix.data(), res.c.data());
    double ms = 0;
    for (size_t k = 0; k < n; k++) ms += (double)cf32_norm(res.c[k]);
    ms /= (double)n;
    if (ms > 1e-20) {
      float sc = (float)(1.0 / std::sqrt(ms));
      for (auto &c : res.c) c = {c.re * sc, c.im * sc};
    }
  }
  if (f != 0.0f)
    for (size_t k = 0; k < n; k++) res.c[k] = rot(res.c[k], kTwoPi * (double)f * ((double)k + (double)r));
  res.ran = true;
  res.tau = tau;
  return res;
}

}  // namespace

float track_loo_avg(const cf32 *values, size_t n, size_t w, cf32 prior, float prior_weight,
                    cf32 *prefix, cf32 *out) {
  prefix[0] = {0.0f, 0.0f};
  for (size_t k = 0; k < n; k++) prefix[k + 1] = cf32_add(prefix[k], values[k]);
  float x = 0.0f;
  for (size_t k = 0; k < n; k++) {
    size_t lo = k >= w ? k - w : 0;
    size_t hi = k + w < n - 1 ? k + w : n - 1;
    cf32 sum = cf32_sub(cf32_sub(prefix[hi + 1], prefix[lo]), values[k]);
    x = (float)(hi - lo);
    if (prior_weight > 0 && k < w) {
      sum = cf32_add(sum, prior);
      x += prior_weight;
    }
    out[k] = x > 0 ? cf32{sum.re / x, sum.im / x} : cf32{0.0f, 0.0f};
  }
  return x;
}

float track_hunt_freq(const cf32 *symbols, size_t n, float r, float symbol_rate, psk_fit_fn fit,
                      void *ctx, cf32 *work, double *best_out) {
  constexpr int kCoarse = 193;
  float score1[kCoarse];
  int order[kCoarse];
  auto cand = [&](int j) { return (0.25f * (float)j - 24.0f) / symbol_rate; };
  for (int j = 0; j < kCoarse; j++) {
    derotate(symbols, n, cand(j), r, work);
    score1[j] = fit(work, n, 1, kNegInf, ctx);
    // Insert behind entries with a higher or equal score.
    int pos = j;
    while (pos > 0 && score1[order[pos - 1]] < score1[j]) {
      order[pos] = order[pos - 1];
      pos--;
    }
    order[pos] = j;
  }
  float best = kNegInf;
  int best_j = -1;
  for (int i = 0; i < kCoarse; i++) {
    int j = order[i];
    derotate(symbols, n, cand(j), r, work);
    float s = fit(work, n, 0, best, ctx);
    if (s > best || (s == best && (best_j < 0 || j < best_j))) best = s, best_j = j;
  }
  float fbest = cand(best_j);
  float fcoarse = fbest;
  for (int e = -5; e <= 5; e++) {
    if (e == 0) continue;
    float f = fcoarse + 0.025f * (float)e / symbol_rate;
    derotate(symbols, n, f, r, work);
    float s = fit(work, n, 0, best, ctx);
    if (s > best) best = s, fbest = f;
  }
  if (best_out) *best_out = best;
  return fbest;
}

long track_hunt_time(cf32 *symbols, size_t n, float r, const psk_params *p, const cf32 *bb,
                     size_t len, long t0, float *freq, double *best, cf32 *work) {
  float f = *freq;
  float s = (float)*best;
  long best_t = t0;
  std::vector<cf32> y(n);
  for (long d : {-12L, -8L, -4L, 4L, 8L, 12L}) {
    long t = t0 + d;
    symbols_at(p, bb, len, t, n, y.data());
    derotate(y.data(), n, f, r, work);
    float sc = p->fit_fn(work, n, 0, s, p->fit_ctx);
    if (sc > s) s = sc, best_t = t;
  }
  if (best_t == t0) {
    *best = s;
    return t0;
  }
  symbols_at(p, bb, len, best_t, n, symbols);
  float fc = f;
  for (int e = -5; e <= 5; e++) {
    if (e == 0) continue;
    float ft = fc + 0.025f * (float)e / p->symbol_rate;
    derotate(symbols, n, ft, r, work);
    float sc = p->fit_fn(work, n, 0, s, p->fit_ctx);
    if (sc > s) s = sc, f = ft;
  }
  *freq = f;
  *best = s;
  return best_t;
}

void psk_demodulate(const cf32 *in, size_t count, float *soft, size_t soft_capacity,
                    size_t *soft_count, const psk_params *p) {
  if (!soft_count) return;
  *soft_count = 0;
  if (!in || !soft || !p || count == 0 || !p->taps || p->samples_per_symbol == 0) return;
  const size_t sps = p->samples_per_symbol, L = p->filter_len;
  const int g = psk_bits_per_symbol(p);

  fft_scratch s(nullptr);
  cf32 *x = p->work_buf2, *bb = p->work_buf3;
  if (!(p->work_buf2 && p->work_buf3 && p->work_buf4 && p->sample_capacity >= count)) {
    x = s.take<cf32>(count);
    bb = s.take<cf32>(count);
    if (!x || !bb) return;
  }
  // Front end: band-pass to the analytic signal, then mix down.
  std::memcpy(x, in, count * sizeof(cf32));
  float lo, hi;
  psk_band_edges(p, &lo, &hi);
  fft_filter_bandpass_analytic(x, count, PSK_SAMPLE_RATE, lo, hi, nullptr);
  const float w = 6.2831853071795864769f * p->carrier_hz / PSK_SAMPLE_RATE;
  for (size_t i = 0; i < count; i++) {
    float th = (float)i * w + p->phase0;
    bb[i] = cf32_mul(x[i], cf32{std::cos(th), -std::sin(th)});
  }
  size_t S = p->skip_samples, A, N;
  const cf32 *base = bb;
  if (S > 0) {
    if (S >= count) return;
    base = bb + S;
    A = count - S;
    N = A / sps;
  } else {
    A = count;
    N = count < 2 * L ? 0 : (count - 2 * L) / sps;
  }
  size_t nsym = 0;
  while (nsym < N && (L - 1) + nsym * sps < A) nsym++;
  cf32 *y = s.take<cf32>(nsym);
  if (!y) return;
  symbols_at(p, base, A, 0, nsym, y);

  hunt_result h;
  if (g == 2 && p->hunt_symbols > 0 && N > 0) {
    try {
      h = hunt_and_track(p, base, A, y, nsym);
    } catch (const std::bad_alloc &) {
      h = hunt_result();  // no memory for the hunt: plain decisions
    }
  }

  size_t written = 0;
  for (size_t k = 0; k < nsym && written < soft_capacity; k++) {
    if (is_known(p, k)) continue;
    cf32 sym = h.ran && h.tau != 0
                   ? mf_at(p->taps, L, base, A, h.tau + (long)(L - 1) + (long)(k * sps))
                   : y[k];
    if (h.ran && !h.c.empty()) {
      cf32 c = h.c[k < h.c.size() ? k : h.c.size() - 1];
      sym = cf32_mul_conj(sym, c);
    }
    written += soft_of(sym, g, soft + written, soft_capacity - written);
  }
  *soft_count = written;
}
