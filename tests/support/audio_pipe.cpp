#include "tests/support/audio_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

bool AudioPipe::start(const std::string &fifo_path) {
    path = fifo_path;
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    started_ = true;
    th_ = std::thread([this] {
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) {
                std::lock_guard<std::mutex> g(m);
                done_ = true;
                return;
            }
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> g(m);
                partial_.append(buf, static_cast<size_t>(n));
                const size_t whole = partial_.size() / sizeof(float);
                const size_t at = samples.size();
                samples.resize(at + whole);
                std::memcpy(samples.data() + at, partial_.data(), whole * sizeof(float));
                partial_.erase(0, whole * sizeof(float));
                grew.notify_all();
            }
            ::close(fd);
            std::lock_guard<std::mutex> g(m);
            if (stop_) {
                done_ = true;
                return;
            }
        }
    });
    return true;
}

void AudioPipe::finish() {
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard<std::mutex> g(m);
        stop_ = true;
    }
    // A reader waiting in its open gets a writer that closes at once, so it sees the end and
    // stops. The open fails while no reader waits (it is between opens, or it stopped): try again
    // until the reader says it stopped.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m);
            if (done_) break;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        else std::this_thread::yield();
    }
    th_.join();
}

std::vector<float> AudioPipe::copy() {
    std::lock_guard<std::mutex> g(m);
    return samples;
}

void AudioPipe::route_sdl_audio(int delay_ms) const {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delay_ms).c_str(), 1);
}

AudioPipe::~AudioPipe() { finish(); }
