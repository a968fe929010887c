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

// The whole of an Ogg Vorbis file as 16-bit frames (LoadWaveFromMemory's decoder for the type).
Wave rl_wave_ogg(const unsigned char *data, int size);
