// Ogg Vorbis files made at test time with libvorbisenc: a tone of known pitch, for the tests and
// benchmarks of the client's sound decoding. Pure function building bytes in memory.
#pragma once

#include <string>

// seconds of a sine of hz at rate, in channels (1 or 2; the second a quarter period later),
// encoded at quality 0.4; empty when the encoder refuses.
std::string ogg_tone(int rate, int channels, double seconds, double hz);
