// The FM rung ceiling: the highest FZevra OFDM rung (0 qpsk_1_2, 1 qpsk_5_6, 2 8psk_5_6) a CTS
// allows, from the SNR at which the asker is heard. Pure: any thread.
#pragma once

#include <cstdint>

uint8_t fm_ceiling_from_snr(float snr_db);
