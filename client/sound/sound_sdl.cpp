/*
 * Plays mono float samples through one SDL output device at a time. sdl_init comes first and
 * sdl_quit last; in between, sdl_open stores the fill function and opens the device paused,
 * sdl_start lets it run, and sdl_callback then hands each buffer SDL wants filled to that
 * function. The device id and the fill function are file globals, so a second open needs a close
 * before it.
 */
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "client/sound/sound_backend.h"
#include "common/text.h"

namespace {

SDL_AudioDeviceID g_dev = 0;
sound_fill_fn g_fill = nullptr;

void sdl_callback(void *, Uint8 *stream, int len) {
    // SDL gives the length in bytes: 2048 bytes are 512 mono frames.
    g_fill(reinterpret_cast<float *>(stream), len / static_cast<int>(sizeof(float)));
}

bool sdl_init() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[alerts] SDL audio did not start: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

int sdl_list(sound_device *out, int max) {
    char *default_name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&default_name, &spec, 0) != 0) default_name = nullptr;
    const int n = SDL_GetNumAudioDevices(0);
    int count = 0;
    for (int i = 0; i < n && count < max; i++) {
        const char *name = SDL_GetAudioDeviceName(i, 0);
        if (!name) continue;
        sound_device &d = out[count++];
        std::memset(&d, 0, sizeof d);
        text_copy(d.name, sizeof d.name, name);
        d.is_default = default_name && std::strcmp(default_name, name) == 0;
    }
    SDL_free(default_name);
    return count;
}

bool sdl_open(const sound_device *dev, sound_fill_fn fill) {
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = sdl_callback;
    g_fill = fill;
    // The last 0 allows no format changes, so SDL converts where needed and the callback keeps
    // getting 48000 Hz mono floats.
    g_dev = SDL_OpenAudioDevice(dev->name[0] ? dev->name : nullptr, 0, &want, &have, 0);
    if (g_dev == 0) {
        std::fprintf(stderr, "[alerts] SDL could not open \"%s\": %s\n", dev->name, SDL_GetError());
        return false;
    }
    return true;
}

bool sdl_start() {
    if (g_dev == 0) return false;
    SDL_PauseAudioDevice(g_dev, 0);
    return SDL_GetAudioDeviceStatus(g_dev) == SDL_AUDIO_PLAYING;
}

void sdl_close() {
    if (g_dev != 0) SDL_CloseAudioDevice(g_dev);
    // Zero makes a second close do nothing and a start without an open fail.
    g_dev = 0;
}

void sdl_quit() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

const sound_backend k_sdl = {
    .name = "sdl",
    .init = sdl_init,
    .list = sdl_list,
    .open = sdl_open,
    .start = sdl_start,
    .close = sdl_close,
    .quit = sdl_quit,
};

}  // namespace

const sound_backend *sound_backend_sdl(void) { return &k_sdl; }
