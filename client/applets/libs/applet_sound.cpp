/*
 * Passes a request for the sound output and its volume to an installed function, or returns false
 * with a readable reason while none is set.
 */
#include <cstring>

#include "client/applets/libs/applet_libs.h"
#include "common/text.h"

namespace {

applet_sound_target_fn s_target = nullptr;

}  // namespace

void applet_sound_set_target(applet_sound_target_fn target) { s_target = target; }

bool applet_sound_target(sound_device *output, float *volume, char *buf, size_t size) {
    if (s_target) return s_target(applet_zevra_station(), output, volume, buf, size);
    if (buf && size > 0) text_copy(buf, size, "This program plays no sound.");
    return false;
}
