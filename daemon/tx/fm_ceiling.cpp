/*
 * Maps an SNR to a rung; both thresholds are inclusive, NaN gives 0.
 */
#include "daemon/tx/fm_ceiling.h"

uint8_t fm_ceiling_from_snr(float snr_db) {
    if (snr_db >= 13.5f) return 2;
    return snr_db >= 12.5f ? 1 : 0;
}
