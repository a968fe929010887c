// Waves: sound samples in memory, copied, cut, converted and written as WAV files. The layer plays
// nothing itself (the client's sound output does); these only shape the samples. Any thread for
// the plain functions; ExportWave writes through the layer's file functions (UI thread).
#pragma once

#include <cstdint>

#include "client/rl/rl.h"

// Decodes a sound file's bytes (type: its extension with the dot) into 16-bit samples: WAV (PCM of
// 8 to 32 bits, or floats), Ogg Vorbis (libvorbisfile), MP3 (libmpg123) and QOA; other types, or
// bytes that do not decode, give an empty wave. Nothing is checked beforehand: callers with
// untrusted bytes probe them first (client/sound/audio_probe.h).
Wave LoadWaveFromMemory(const char *fileType, const unsigned char *fileData, int dataSize);
bool IsWaveValid(Wave wave);
// Frees the samples.
void UnloadWave(Wave wave);
// A copy that owns its own samples (an empty wave when memory runs out).
Wave WaveCopy(Wave wave);
// Keeps frames initFrame up to (not including) finalFrame; a range outside the wave changes nothing.
void WaveCrop(Wave *wave, int initFrame, int finalFrame);
// Converts in place to the rate (linear steps between samples), sample size (8, 16 or 32 bits,
// the last as floats) and channel count (1 or 2); the old samples are freed.
void WaveFormat(Wave *wave, int sampleRate, int sampleSize, int channels);
// Writes a RIFF WAV file (PCM, or IEEE floats for 32-bit samples); false when it cannot.
bool ExportWave(Wave wave, const char *fileName);
// The layer's master volume: it plays nothing itself, so always 1.
float GetMasterVolume();

// ---- streams: a sound file decoded piece by piece ----

// The whole of an Ogg Vorbis file as 16-bit frames (LoadWaveFromMemory's decoder for the type).
Wave rl_wave_ogg(const unsigned char *data, int size);

// An Ogg Vorbis file decoded in pieces into mono 32-bit floats at rate: piece after piece, the
// same samples WaveFormat(rate, 32, 1) makes of the whole file's wave, so a long file is decoded a
// little at a time (a frame's worth of work each) instead of at once. The stream keeps its own
// copy of the bytes. Null for other types, bytes the decoder does not open, or a stream whose
// length is not known (the decoder could not seek to its end). Not thread-safe: one thread uses
// a stream.
struct rl_wave_stream;
rl_wave_stream *rl_wave_stream_open(const char *fileType, const unsigned char *data, int size, int rate);
// Output frames of the whole stream, and the source frames and rate the file says it holds.
int64_t rl_wave_stream_frames(const rl_wave_stream *s);
int64_t rl_wave_stream_source_frames(const rl_wave_stream *s);
// Writes the next output frames (at most max) to out; how many (0 once all are written). Frames
// the file does not decode (a stream cut short) are silence.
int rl_wave_stream_read(rl_wave_stream *s, float *out, int max);
void rl_wave_stream_close(rl_wave_stream *s);
