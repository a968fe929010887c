// The tokens of the client's pick requests (a file, a point on the map): one counter for every
// asker, so an answer is taken only by the request it was made for. UI thread only.
#pragma once

#include <cstdint>

// 1, 2, 3, ...; never 0 (wraps to 1 after 0xFFFFFFFF).
uint32_t pick_token_next();
