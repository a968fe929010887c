// FZevra rendering and the transmit leads: under the FZevra channel-access profile control frames go
// out as single-carrier carriage bursts and bulk frames as FZevra OFDM, each burst behind a lead long
// enough for the far side to open (own VOX leader, FM repeater lead, or 450 ms for a slow hearer).
// The lead settings are process-wide atomics any thread sets and reads; the renderers run on the
// transmitter's encoder thread. A rendered burst is one malloc'd buffer the caller frees; results
// are those of tx_render (0, -1, -2); nothing is returned on failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/modem/fzevra_render_params.h"
#include "daemon/tx/tx_build.h"

struct arena;
struct fm_airtime_source;

enum : uint32_t {
    TX_FZEVRA_MAX_CHAIN = 16,     // control frames one carriage burst carries
    TX_FZEVRA_MAX_BULK = 5,       // OFDM frames after one control chain
    TX_FZEVRA_MAX_EMERGENCY = 3,  // emergency frames of one burst
    TX_FZEVRA_MAX_LEAD_MS = 2000,
    TX_FZEVRA_BULK_GAP_SAMPLES = 2400,  // 200 ms between the control chain and the OFDM frames
    TX_FZEVRA_SLOW_LEAD_MS = 450,
};

// Lead settings (clamped to 0..2000 ms) and the queries built on them (ms).
void tx_render_set_vox_leader_ms(int32_t ms);
void tx_render_set_fm_repeater(bool on);
void tx_render_set_fm_repeater_lead_ms(int32_t ms);
uint32_t tx_render_vox_leader_configured_ms();
bool tx_render_fm_repeater();
uint32_t tx_render_fm_repeater_lead_ms();
// 0 unless FZevra is the active profile.
uint32_t tx_render_vox_leader_ms();
uint32_t tx_render_own_lead_ms();
uint32_t tx_render_listener_lead_ms(bool slow);
uint32_t tx_render_effective_lead_ms(bool slow);
// The VOX leader, or the repeater lead when the repeater is on and longer (whatever the profile).
uint32_t tx_render_fm_emergency_leader_ms();

// Carriage parameters at the active plan's carriage slot with the plain lead or a listener's lead.
fzevra_render_params *tx_render_fzevra_params(fzevra_render_params *out);
fzevra_render_params *tx_render_fzevra_params_for(fzevra_render_params *out, bool slow);
// Samples from the start of a bulk opener carriage of that many codewords to its first OFDM frame
// (lead-in, sync, codewords and the gap before the frames); 0 on bad parameters.
uint32_t tx_fzevra_opener_samples(uint32_t codewords);
// The FZevra modem's figures for the FM air-time estimates (fm_ceiling.h): the carriage at 12000 Hz
// and 1200 Bd centred at 1500 Hz without lead-in, and the default OFDM frame stride of each rung.
// The daemon installs it at start (fm_airtime_set_source).
extern const fm_airtime_source TX_FZEVRA_AIRTIME;
// The "channel_access_profile" event.
void tx_render_log_channel_access_profile(bool is_fzevra, const char *source);

// 1 to 16 air blocks (their first 11 bytes each) as one carriage burst on lane, which must be the
// FZevra carriage slot; the one-frame form has the slow flag clear.
int render_fzevra_chain(int32_t lane, const uint8_t (*frames)[TX_AIR_LEN], size_t count, bool slow, arena *a,
                        float **out, size_t *out_count);
int render_fzevra_chain_one(int32_t lane, const uint8_t *frame, arena *a, float **out, size_t *out_count);
// A bulk transmission: its control chain, 200 ms of silence, then 1 to 5 FZevra OFDM frames.
int render_fzevra_bulk_burst(const tx_transmission *tx, int32_t lane, arena *a, float **out,
                             size_t *out_count);
// 1 to 3 emergency frames of 11 bytes, back to back in frames, as one emergency carriage burst.
int tx_render_fm_emergency(const uint8_t *frames, size_t count, arena *a, float **out, size_t *out_count);
