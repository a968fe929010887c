/*
 * Counts up by one for each pick request, passing over 0.
 */
#include "client/core/pick_token.h"

uint32_t pick_token_next() {
    static uint32_t token = 0;
    token = token == 0xFFFFFFFFu ? 1 : token + 1;
    return token;
}
