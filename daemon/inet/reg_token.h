// The build's mail-server registration token: 32 bytes from the file named by the build option
// ZEVRA_REG_TOKEN_FILE (kept outside the repository), which keys the registration proof. A build
// without it sends no proof. Any thread.
#pragma once

#include <cstdint>

// Copies the token out; false when the build carries none. The caller wipes it after use.
bool zevra_build_reg_token(uint8_t out[32]);
// Tests stand a token of their own in for the build's (null: back to the build's).
void zevra_reg_token_set_for_test(const uint8_t *token32);
