// Items carried onto the desktop: a program dragged out of the start menu, an item a window offers.
#include "client/desktop/vdi_drag.h"

#include <cmath>

#include "client/desktop/vdicons.h"
#include "client/toolkit/vin.h"
#include "common/text.h"

namespace {

// The item a window offered while the pointer was pressed on it.
struct offer {
    bool on = false;
    int kind = VDI_MAIL;
    char ref[VDI_REF] = {}, label[VDI_LABEL] = {};
    Vector2 at{};
} s_offer;

}  // namespace

bool vdi_start_shell_drag(vdesktop *d, const char *id) {
    s_offer.on = false;
    if (!id || !id[0]) return false;
    vdi_carry_begin(d, VDI_LAUNCHER, id, "");
    return vdi_carrying();
}

void vdi_offer(int kind, const char *ref, const char *label) {
    if (!ref || !ref[0]) return;
    s_offer.on = true;
    s_offer.kind = kind;
    text_copy(s_offer.ref, sizeof s_offer.ref, ref);
    vdi_clean_label(s_offer.label, sizeof s_offer.label, label ? label : "");
    s_offer.at = vin_pos();
}

bool vdi_offer_poll(vdesktop *d) {
    if (!s_offer.on) return false;
    const Vector2 m = vin_pos();
    const bool far = std::fabs(m.x - s_offer.at.x) + std::fabs(m.y - s_offer.at.y) >= 12;
    // A move and the release in one slow frame still carry the item to where it was released.
    if (vin_is_touch() || (!vin_down(0) && !(far && vin_released(0)))) {
        s_offer.on = false;
        return false;
    }
    if (!far) return false;
    s_offer.on = false;
    vdi_carry_begin(d, s_offer.kind, s_offer.ref, s_offer.label);
    if (!vdi_carrying()) return false;
    if (!vin_down(0)) vdi_continue(d);
    return true;
}
