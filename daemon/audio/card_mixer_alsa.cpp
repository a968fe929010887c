// The card mixer's Linux backend: the simple mixer elements of the ALSA card that the device
// name reaches, and the card's USB id from /proc/asound.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "daemon/audio/alsa_audio.h"
#include "daemon/audio/card_mixer.h"

namespace {

// Shown with every card whose mixer could be opened, even when it turns out to have no control for
// the side asked about.
const char *const kAdviceSettable =
    "Microphone boost and automatic gain are also in alsamixer (press F6 to choose the card, F4 for the capture "
    "controls).";
const char *const kAdviceElsewhere =
    "Set the level in alsamixer (press F6 to choose the card) or in your desktop's sound settings.";
constexpr float kCentiDb = 100.0f;  // alsa-lib gives dB in hundredths

// Owns one open mixer for the length of a call: the view and set functions keep it on the stack,
// so whichever way they return, the destructor closes the handle. The element pointers belong to
// that handle and die with it. Pass it by pointer, since a copy would close the same handle twice.
struct alsa_mixer {
    snd_mixer_t *handle = nullptr;
    std::vector<snd_mixer_elem_t *> elements;

    ~alsa_mixer() {
        if (handle) snd_mixer_close(handle);
    }
};

// Opens the card's mixer; false with a sentence in error.
bool mixer_open(const char *card, alsa_mixer *m, char *error, size_t error_size) {
    // A card number is addressed as hw:N, a card id as hw:CARD=id.
    const bool number = card[0] && std::strspn(card, "0123456789") == std::strlen(card);
    // The token "2" opens hw:2, while "U2" holds a non-digit and opens hw:CARD=U2.
    const std::string ctl = std::string(number ? "hw:" : "hw:CARD=") + card;
    alsa_lib_log_install();
    // The steps build on one another: a card must be attached and the simple element class
    // registered before loading can produce elements. The first failure skips the rest and its
    // code stays in err for the sentence; the caller's alsa_mixer closes whatever was opened.
    int err = snd_mixer_open(&m->handle, 0);
    if (err >= 0) err = snd_mixer_attach(m->handle, ctl.c_str());
    if (err >= 0) err = snd_mixer_selem_register(m->handle, nullptr, nullptr);
    if (err >= 0) err = snd_mixer_load(m->handle);
    if (err < 0) {
        std::snprintf(error, error_size, "the sound card %s has no mixer the sound system could open (ALSA error %d)",
                      card, err);
        return false;
    }
    // The position in this list is the index that count, get and the set calls share, so it has a
    // meaning for this open mixer alone. Inactive elements are left out here and never reach the
    // core.
    for (snd_mixer_elem_t *e = snd_mixer_first_elem(m->handle); e; e = snd_mixer_elem_next(e))
        if (snd_mixer_selem_is_active(e)) m->elements.push_back(e);
    return true;
}

// Fills one side of an element from its front left channel, which stands for the others, while the
// set calls write all channels. Expects s zeroed by the caller, because has_db and sw_on are not
// written when the volume or the switch is missing.
void read_side(snd_mixer_elem_t *e, bool capture, mixer_side *s) {
    long min = 0, max = 0, now = 0, db_min = 0, db_max = 0, db_now = 0, db_above = 0;
    const auto ch = SND_MIXER_SCHN_FRONT_LEFT;
    if (capture) {
        s->has_vol = snd_mixer_selem_has_capture_volume(e);
        s->has_sw = snd_mixer_selem_has_capture_switch(e);
        if (s->has_vol) {
            snd_mixer_selem_get_capture_volume_range(e, &min, &max);
            snd_mixer_selem_get_capture_volume(e, ch, &now);
            // Decibels count as present when both the range and the current value can be read, as
            // a card may offer raw steps alone.
            s->has_db = snd_mixer_selem_get_capture_dB_range(e, &db_min, &db_max) == 0 &&
                        snd_mixer_selem_get_capture_dB(e, ch, &db_now) == 0;
            s->min_is_mute = snd_mixer_selem_ask_capture_vol_dB(e, min + 1, &db_above) == 0 && max > min;
        }
        // An element may have a switch but no volume, so this is asked apart from the block above.
        if (s->has_sw) {
            int on = 0;
            snd_mixer_selem_get_capture_switch(e, ch, &on);
            s->sw_on = on != 0;
        }
    } else {
        s->has_vol = snd_mixer_selem_has_playback_volume(e);
        s->has_sw = snd_mixer_selem_has_playback_switch(e);
        if (s->has_vol) {
            snd_mixer_selem_get_playback_volume_range(e, &min, &max);
            snd_mixer_selem_get_playback_volume(e, ch, &now);
            s->has_db = snd_mixer_selem_get_playback_dB_range(e, &db_min, &db_max) == 0 &&
                        snd_mixer_selem_get_playback_dB(e, ch, &db_now) == 0;
            s->min_is_mute = snd_mixer_selem_ask_playback_vol_dB(e, min + 1, &db_above) == 0 && max > min;
        }
        if (s->has_sw) {
            int on = 0;
            snd_mixer_selem_get_playback_switch(e, ch, &on);
            s->sw_on = on != 0;
        }
    }
    // Without a volume the locals keep their zeros and the range comes out as 0 to 0. With one, a
    // db_min of -1275 becomes -12.75 dB.
    s->raw_min = static_cast<int>(min);
    s->raw_max = static_cast<int>(max);
    s->raw_now = static_cast<int>(now);
    s->db_min = static_cast<float>(db_min) / kCentiDb;
    s->db_max = static_cast<float>(db_max) / kCentiDb;
    s->db_now = static_cast<float>(db_now) / kCentiDb;
    s->db_first_above = static_cast<float>(db_above) / kCentiDb;
}

// Gives null for an index outside the list, which the operations below turn into a plain false.
snd_mixer_elem_t *element_at(void *ctx, int index) {
    auto *m = static_cast<alsa_mixer *>(ctx);
    return index >= 0 && static_cast<size_t>(index) < m->elements.size() ? m->elements[index] : nullptr;
}

// The lambdas capture nothing, so they convert to the plain function pointers of mixer_ops; their
// state arrives through ctx, the alsa_mixer given to am_build or am_apply. A side other than
// AM_SIDE_CAPTURE is handled as playback.
const mixer_ops kAlsaOps = {
    .count = [](void *ctx) { return static_cast<int>(static_cast<alsa_mixer *>(ctx)->elements.size()); },
    .get =
        [](void *ctx, int index, mixer_element *out) {
            snd_mixer_elem_t *e = element_at(ctx, index);
            if (!e) return false;
            *out = mixer_element{};
            text_copy(out->name, sizeof out->name, snd_mixer_selem_get_name(e));
            out->index = snd_mixer_selem_get_index(e);
            // Both sides are read whichever one the caller wants; the fresh element assigned above
            // gives read_side the zeros it expects.
            read_side(e, false, &out->playback);
            read_side(e, true, &out->capture);
            return true;
        },
    .set_raw =
        [](void *ctx, int index, int side, int raw) {
            snd_mixer_elem_t *e = element_at(ctx, index);
            if (!e) return false;
            // ALSA answers 0 for success and a negative code otherwise; the core sees just true or
            // false.
            return (side == AM_SIDE_CAPTURE ? snd_mixer_selem_set_capture_volume_all(e, raw)
                                            : snd_mixer_selem_set_playback_volume_all(e, raw)) == 0;
        },
    .set_db =
        [](void *ctx, int index, int side, float db) {
            snd_mixer_elem_t *e = element_at(ctx, index);
            if (!e) return false;
            const long centi = static_cast<long>(db * kCentiDb);
            return (side == AM_SIDE_CAPTURE ? snd_mixer_selem_set_capture_dB_all(e, centi, 0)
                                            : snd_mixer_selem_set_playback_dB_all(e, centi, 0)) == 0;
        },
    .set_switch =
        [](void *ctx, int index, int side, bool on) {
            snd_mixer_elem_t *e = element_at(ctx, index);
            if (!e) return false;
            return (side == AM_SIDE_CAPTURE ? snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0)
                                            : snd_mixer_selem_set_playback_switch_all(e, on ? 1 : 0)) == 0;
        },
};

}  // namespace

void audio_mixer_native_view(int side, const char *device, card_level_view *view) {
    if (!view) return;
    char card[64], error[260];
    if (!am_alsa_card_token(device, card, sizeof card, error, sizeof error)) {
        am_not_settable(view, error, kAdviceElsewhere);
        return;
    }
    text_copy(view->card, sizeof view->card, card);
    alsa_mixer m;
    if (!mixer_open(card, &m, error, sizeof error)) {
        am_not_settable(view, error, kAdviceElsewhere);
        return;
    }
    am_build(&kAlsaOps, &m, side, view);
    // A mixer that opens but has no control for this side is still not settable, and the sentences
    // below tell the operator why.
    view->settable = view->count > 0;
    text_copy(view->advice, sizeof view->advice, kAdviceSettable);
    if (view->count == 0) {
        std::snprintf(view->reason, sizeof view->reason, "The sound card %s offers no %s level control.", card,
                      am_side_name(side));
        std::snprintf(view->no_control, sizeof view->no_control, "The sound card %s has no %s level to set.", card,
                      am_side_name(side));
    }
}

// Opens the card afresh, so the control is named by its id string: element positions from an
// earlier view belonged to a mixer that is closed by now.
bool audio_mixer_native_set(int side, const char *device, const char *control_id, const mixer_request *req,
                            char *error, size_t error_size) {
    char card[64];
    if (!am_alsa_card_token(device, card, sizeof card, error, error_size)) return false;
    alsa_mixer m;
    if (!mixer_open(card, &m, error, error_size)) return false;
    return am_apply(&kAlsaOps, &m, side, control_id, req, error, error_size);
}

bool audio_mixer_native_usb_id(const char *device, uint16_t *vendor, uint16_t *product) {
    char card[64], error[260];
    if (!am_alsa_card_token(device, card, sizeof card, error, sizeof error)) return false;
    // The token may be a number or a card id, but the /proc path needs the number.
    const int index = snd_card_get_index(card);
    if (index < 0) return false;
    char path[64], text[32] = "";
    std::snprintf(path, sizeof path, "/proc/asound/card%d/usbid", index);
    FILE *f = std::fopen(path, "r");
    // A card that is not on USB has no usbid file, so a failed open simply means that no id is
    // known.
    if (!f) return false;
    const bool got = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    return got && am_parse_usbid(text, vendor, product);
}
