// The sound file probe: before any decoder sees bytes an applet handed over, their headers are
// read (and an Ogg file's pages or an MP3 file's frames walked without decoding) to learn the
// channels, sample rate, length and the memory a decode would take, and what should not be
// decoded is refused with a reason. Works on bytes in memory, allocates nothing, reads nothing
// outside them; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_probe_info {
    uint16_t channels;       // 1 or 2
    int32_t sample_rate;     // Hz (a stored rate past the signed range reads 2147483647)
    uint64_t frames;         // samples per channel
    uint64_t decoded_bytes;  // what the decode will take
};

// True when the sound may be decoded, the record filled (cleared first). type is the file's
// extension with its dot: ".wav", ".ogg", ".mp3" or ".qoa", all lower or all upper case. On
// refusal the reason (a plain phrase such as "WAV: data before fmt") goes to reason, cut to its
// size, and false is returned. limit: the most decoded bytes allowed.
bool audio_probe(const char *type, const uint8_t *bytes, size_t size, uint64_t limit, audio_probe_info *out,
                 char *reason, size_t reason_size);
