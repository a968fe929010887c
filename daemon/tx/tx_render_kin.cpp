// The kin renderers of this build as one table.
#include "daemon/tx/tx_render_kin.h"

#include "daemon/modem/channel_plan.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/tx/tx_shape.h"
#include "daemon/tx/tx_tune.h"

namespace {

// Builds the render table by pairing each slot with a renderer, using small adapters where the
// signatures differ. The FZevra adapters drop the lane they are handed and ask the active channel
// plan for its primary slot on each call, so a plan change applies from the next burst without
// refilling the table. The tune adapters reduce a beacon to its air bytes.
int32_t carriage_lane() { return channel_plan_active()->primary_slot; }

// FZevra bursts go out on the carriage slot whichever announce lane the request named.
int fzevra_transmission(const tx_transmission *tx, int32_t, arena *a, float **out, size_t *count) {
    return render_fzevra_bulk_burst(tx, carriage_lane(), a, out, count);
}

int fzevra_chain(int32_t, const uint8_t (*blocks)[TX_AIR_LEN], size_t n, bool slow, arena *a, float **out,
                 size_t *count) {
    return render_fzevra_chain(carriage_lane(), blocks, n, slow, a, out, count);
}

int tune(const tx_beacon *lead, int32_t lane, uint32_t seconds, arena *a, float **out, size_t *count,
         tx_tune_layout *layout) {
    // A null lead is allowed and reaches the renderer as null air bytes; lead is dereferenced only
    // when present.
    return tx_render_tune(lead ? lead->air : nullptr, lane, seconds, a, out, count, layout);
}

int tune_sweep(const tx_beacon *lead, int32_t lane, const tx_tune_sweep *sweep, arena *a, float **out,
               size_t *count, tx_tune_layout *layout) {
    return tx_render_tune_sweep(lead ? lead->air : nullptr, lane, sweep, a, out, count, layout);
}

}  // namespace

tx_render_kin *tx_render_kin_fill(tx_render_kin *out) {
    // A null out comes straight back. Otherwise the whole struct is assigned, replacing whatever
    // it held. C++ wants designated initialisers in declaration order, so a new entry goes where
    // tx_render_kin declares it.
    if (!out) return out;
    *out = tx_render_kin{.shape_announce = tx_shape_announce,
                         .shape_frame = tx_shape_frame,
                         .bulk_open = bulk_encoder_open,
                         .bulk_set_shaping = bulk_encoder_set_shaping,
                         .bulk_frame = bulk_encoder_frame,
                         .bulk_lead_in = bulk_encoder_lead_in,
                         .fzevra_transmission = fzevra_transmission,
                         .fzevra_chain = fzevra_chain,
                         .fm_emergency = tx_render_fm_emergency,
                         .tune = tune,
                         .tune_sweep = tune_sweep,
                         .tune_tone_hz = tx_render_tune_tone_hz,
                         .tune_ramp_down = tx_render_tune_ramp_down};
    return out;
}
