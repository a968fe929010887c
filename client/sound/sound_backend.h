// The sound output's device layer: one small table of six functions (start the sound system,
// list outputs, open one output, start it, close it, end the sound system) so the output worker
// runs over SDL2 audio in the program and over the manual backend in tests. A backend holds at
// most one open output, always 48000 frames a second, one channel, float samples, filled in
// blocks by the worker's fill function from the backend's own thread. Called by the worker only.
#pragma once

#include <cstdint>

// One sound output as the client lists it. SDL2 gives names but no ids, so its ids are empty.
struct sound_device {
    char id[256];
    char name[256];
    uint8_t is_default;  // the system's default output
};

// Fills frames samples of out; must write every sample and allocate nothing.
typedef void (*sound_fill_fn)(float *out, int frames);

struct sound_backend {
    const char *name;
    bool (*init)(void);                                     // false: no sound system
    int (*list)(sound_device *out, int max);                // outputs written, at most max
    bool (*open)(const sound_device *dev, sound_fill_fn fill);  // false: the output did not open
    bool (*start)(void);                                    // false: it did not start
    void (*close)(void);                                    // waits until the fill function has returned
    void (*quit)(void);
};

// SDL2 audio: 48000 Hz, one channel, float, 512-frame blocks.
const sound_backend *sound_backend_sdl(void);
