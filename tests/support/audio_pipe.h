// Reads everything SDL2's "disk" audio driver writes, through a named pipe: each time the driver
// opens the output it writes to the pipe, and this reader keeps the float samples of every open
// in one stream. For the client's sound tests and benchmarks; one reader thread per pipe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AudioPipe {
    std::string path;
    std::mutex m;
    std::condition_variable grew;  // notified under m when samples arrive
    std::vector<float> samples;

    // Makes the pipe at path and starts reading; false when the pipe could not be made.
    bool start(const std::string &fifo_path);
    // Ends the reader (the driver must have closed its output first).
    void finish();
    std::vector<float> copy();
    // Sets SDL_AUDIODRIVER, SDL_DISKAUDIOFILE and SDL_DISKAUDIODELAY (ms per block) for this
    // process, so SDL's audio writes here.
    void route_sdl_audio(int delay_ms) const;

    ~AudioPipe();

private:
    std::string partial_;
    bool stop_ = false, started_ = false, done_ = false;
    std::thread th_;
};
