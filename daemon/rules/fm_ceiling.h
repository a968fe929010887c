// The FM rung ceiling: the highest FZevra OFDM rung (0 qpsk_1_2, 1 qpsk_5_6, 2 8psk_5_6) a CTS
// allows, from the SNR at which the asker is heard; and air-time estimates comparing a message of
// up to 480 bytes sent as control-channel short bursts with an FZevra bulk exchange. The estimates
// take the carriage burst length and the OFDM frame stride from the FZevra modem through the
// source the daemon installs at start (TX_FZEVRA_AIRTIME, tx_fzevra.h); with none installed they
// answer 0. Pure: any thread.
#pragma once

#include <cstdint>

struct fm_airtime_source {
    // Samples (12000 per second) of a carriage burst of k codewords.
    uint64_t (*carriage_samples)(uint32_t codewords);
    // Samples between the starts of two FZevra OFDM frames at a rung.
    uint64_t (*frame_stride)(int32_t rung);
};

uint8_t fm_ceiling_from_snr(float snr_db);
// Installs the modem's figures (null removes them). Set before the estimates are used.
void fm_airtime_set_source(const fm_airtime_source *source);
// Air time in ms of the message as control-channel short bursts; 0 outside 1..480 bytes.
uint32_t fm_control_exchange_ms(uint32_t size);
// Air time in ms of the FZevra bulk exchange; 0 for size 0 or a plan that fails.
uint32_t fm_bulk_exchange_ms(uint32_t size, int32_t top_rung);
// Whether the control-channel form takes no more air than bulk on rung 0.
bool fm_send_on_control(uint32_t size);
