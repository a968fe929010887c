// Sound bytes an applet hands over: the probe reads only the headers (and walks Ogg pages and MP3
// frames) and says what a decode would take; what it lets through, the decoder decodes to no more
// frames than the probe counted. The first byte picks the file type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/rl/rl_wave.h"
#include "client/sound/audio_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const char *const k_types[] = {".wav", ".ogg", ".mp3", ".qoa", ".WAV", ".Ogg", "", "wav"};
    const char *type = k_types[data[0] & 7];
    data++, size--;
    audio_probe_info info{};
    char reason[160];
    reason[159] = 'x';
    const bool ok = audio_probe(type, data, size, 8u << 20, &info, reason, sizeof reason);
    if (!ok) {
        if (std::memchr(reason, 0, sizeof reason) == nullptr) abort();
        return 0;
    }
    if ((info.channels != 1 && info.channels != 2) || info.sample_rate < 8000 || info.sample_rate > 96000 ||
        info.frames == 0 || info.decoded_bytes > (8u << 20))
        abort();
    Wave w = LoadWaveFromMemory(type, data, int(size));
    const bool counted = std::strcmp(type, ".wav") == 0 || std::strcmp(type, ".qoa") == 0;
    if (w.data && (w.channels > 2 || (counted && w.frameCount > info.frames))) abort();
    UnloadWave(w);
    return 0;
}
