// Per-call scratch for the signal code: bytes from the caller's arena when one is given (they stay
// with the arena), else from the heap, released when the holder goes out of scope. Used by the FFT
// filters and the modems; one holder per call, on the calling thread.
#pragma once
#include <cstddef>

struct arena;

class fft_scratch {
public:
    explicit fft_scratch(arena *a) : arena_(a) {}
    ~fft_scratch();
    fft_scratch(const fft_scratch &) = delete;
    fft_scratch &operator=(const fft_scratch &) = delete;
    // Zero-filled room for count items of T; null when the arena or heap refuses.
    template <class T>
    T *take(size_t count) {
        return static_cast<T *>(take_bytes(count * sizeof(T)));
    }
    void *take_bytes(size_t bytes);

private:
    static constexpr int kMax = 8;
    arena *arena_;
    void *heap_[kMax] = {};
    int used_ = 0;
};
