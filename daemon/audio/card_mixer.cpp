/*
 * Turns a sound card's mixer elements into the level controls shown for capture or playback, and
 * carries out changes to them. am_build and am_apply share one classification, so a control can be
 * changed only if it would also be shown, and its id is formed the same way in both. Card access
 * goes through the mixer_ops table or the audio_mixer_native functions, which the public calls use
 * after handling the null backend themselves. A separate pair of atomic counters records holds on
 * the card.
 */
#include "daemon/audio/card_mixer.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "daemon/audio/audio_device.h"

namespace {

constexpr float kMuteDb = -9000.0f;  // dB at or below this stand for "silent"

std::atomic<int> g_card_holds{0};
std::atomic<int> g_card_hold_ends{0};

const char *const kInputWords[] = {"mic",    "microphone", "line",     "aux",       "cd",          "video",
                                   "phone",  "capture",    "input",    "internal",  "front mic",   "rear mic",
                                   "sidetone", "monitor",  "digital mic", "headset mic", "stereo mix", "what u hear"};
const char *const kDirectPrefixes[] = {"hw", "plughw", "sysdefault", "default", "front"};

// A digit ends a word too, so "Mic1" matches "mic", while "Microphone" does not and needs its own
// entry in the list.
bool word_end(char c) { return c == '\0' || c == ' ' || c == ',' || (c >= '0' && c <= '9'); }

// name begins with the word w (case ignored).
bool begins_with_word(const char *name, const char *w) {
    const size_t n = std::strlen(w);
    return strncasecmp(name, w, n) == 0 && word_end(name[n]);
}

bool contains_nocase(const char *name, const char *part) {
    const size_t n = std::strlen(part);
    for (const char *p = name; *p; p++)
        if (strncasecmp(p, part, n) == 0) return true;
    return false;
}

// The control an element shows on a side; false when it shows none there.
bool classify(const mixer_element &e, int side, card_control *c) {
    *c = card_control{};
    am_make_id(c->id, sizeof c->id, side, e.name, e.index);
    text_copy(c->label, sizeof c->label, e.name);
    const bool capture = side == AM_SIDE_CAPTURE;
    if (am_name_is_agc(e.name)) {
        // Automatic gain is offered on the capture side only, but its switch may sit on either
        // side of the element; the capture one is preferred.
        if (!capture || !(e.capture.has_sw || e.playback.has_sw)) return false;
        c->kind = CARD_CONTROL_SWITCH;
        c->agc = true;
        c->has_sw = true;
        c->sw_on = e.capture.has_sw ? e.capture.sw_on : e.playback.sw_on;
        return true;
    }
    const mixer_side &s = capture ? e.capture : e.playback;
    // Playback lists only elements with a volume, and leaves out inputs that merely have a
    // playback volume.
    if (!capture && (!s.has_vol || am_name_is_input(e.name))) return false;
    // A capture element without a volume is still useful as a plain switch.
    if (capture && !s.has_vol) {
        if (!s.has_sw) return false;
        c->kind = CARD_CONTROL_SWITCH;
        c->has_sw = true;
        c->sw_on = s.sw_on;
        return true;
    }
    c->kind = CARD_CONTROL_VOLUME;
    c->has_vol = true;
    c->raw_min = s.raw_min;
    c->raw_max = s.raw_max;
    c->raw_now = s.raw_now;
    c->has_db = s.has_db;
    c->db_min = s.db_min;
    c->db_max = s.db_max;
    c->db_now = s.db_now;
    c->has_sw = s.has_sw;
    c->sw_on = s.sw_on;
    if (c->has_db && c->db_min <= kMuteDb) {
        // The lowest step is silence: show the scale from the first audible step.
        c->mute_at_min = true;
        // With a minimum of -9999 dB and a first audible step of -51 dB the scale starts at -51.
        // When no usable step is known the dB scale is dropped and only raw steps remain.
        if (s.min_is_mute && s.db_first_above > kMuteDb && s.db_first_above <= c->db_max) {
            c->db_min = s.db_first_above;
        } else {
            c->has_db = false;
            c->db_min = 0.0f;
            c->db_now = 0.0f;
        }
    }
    // A control resting at silence would otherwise show a level below its own scale; in the
    // example -9999 becomes -51.
    if (c->db_now <= kMuteDb) c->db_now = c->db_min;
    return true;
}

// The format may hold at most one %s, filled from arg. A missing buffer is accepted and the text
// is cut to fit.
void set_error(char *error, size_t size, const char *format, const char *arg = nullptr) {
    if (error && size > 0) std::snprintf(error, size, format, arg);
}

}  // namespace

const char *am_side_name(int side) { return side == AM_SIDE_CAPTURE ? "capture" : "playback"; }

void am_make_id(char *out, size_t size, int side, const char *name, unsigned index) {
    if (out && size > 0) std::snprintf(out, size, "%s:%s,%u", am_side_name(side), name ? name : "", index);
}

bool am_name_is_agc(const char *name) {
    return name && (contains_nocase(name, "auto gain") || contains_nocase(name, "agc"));
}

bool am_name_is_input(const char *name) {
    if (!name) return false;
    // "Line Out" starts with an input word but is an output, so it is ruled out before the list is
    // searched.
    if (begins_with_word(name, "line") && contains_nocase(name, "out")) return false;
    for (const char *w : kInputWords)
        if (begins_with_word(name, w)) return true;
    return false;
}

// Clears the count as well, so that no controls are listed next to the reason.
void am_not_settable(card_level_view *view, const char *reason, const char *advice) {
    if (!view) return;
    view->settable = false;
    view->count = 0;
    text_copy(view->reason, sizeof view->reason, reason);
    text_copy(view->advice, sizeof view->advice, advice);
}

void am_no_control(card_level_view *view, const char *reason, const char *advice, const char *no_control) {
    am_not_settable(view, reason, advice);
    if (view) text_copy(view->no_control, sizeof view->no_control, no_control);
}

// Fills only the controls and their count, leaving settable and the texts as they were. Elements
// beyond CARD_CONTROLS_MAX are not listed.
int am_build(const mixer_ops *ops, void *ctx, int side, card_level_view *view) {
    if (!ops || !view) return 0;
    view->count = 0;
    const int n = ops->count ? ops->count(ctx) : 0;
    for (int i = 0; i < n && view->count < CARD_CONTROLS_MAX; i++) {
        mixer_element e{};
        if (!ops->get || !ops->get(ctx, i, &e)) continue;
        // Classifies straight into the next free slot. A rejected element does not advance the
        // count, so the next one overwrites it.
        if (classify(e, side, &view->controls[view->count])) view->count++;
    }
    return view->count;
}

// Checks the whole request against the control before the card is touched. On failure the reason
// is put into error; on success error is left empty.
bool am_apply(const mixer_ops *ops, void *ctx, int side, const char *control_id, const mixer_request *req,
              char *error, size_t error_size) {
    if (error && error_size > 0) error[0] = '\0';
    if (!req || (!req->raw_given && !req->db_given && !req->on_given)) {
        set_error(error, error_size, "give a level (raw or db) and/or on");
        return false;
    }
    if (req->raw_given && req->db_given) {
        set_error(error, error_size, "give the level in steps (raw) or in dB, not both");
        return false;
    }
    int target = -1;
    card_control c{};
    const int n = ops && ops->count ? ops->count(ctx) : 0;
    // The loop ends at the first match, so c still describes the target afterwards.
    for (int i = 0; i < n && target < 0; i++) {
        mixer_element e{};
        if (ops->get && ops->get(ctx, i, &e) && classify(e, side, &c) && control_id && std::strcmp(c.id, control_id) == 0)
            target = i;
    }
    if (target < 0) {
        set_error(error, error_size, "the card has no control %s", control_id ? control_id : "");
        return false;
    }
    // A request that passes this branch must carry on, because an empty one was refused at the
    // start and a level is refused here.
    if (c.kind == CARD_CONTROL_SWITCH) {
        if (req->raw_given || req->db_given) {
            set_error(error, error_size, "%s is a switch: give on (true or false)", c.label);
            return false;
        }
    } else {
        if (req->db_given && !c.has_db) {
            set_error(error, error_size, "%s has no dB scale: give the level in steps (raw)", c.label);
            return false;
        }
        if (req->on_given && !c.has_sw) {
            set_error(error, error_size, "%s has no on/off switch", c.label);
            return false;
        }
        // Stays true when only the switch is to be changed.
        bool ok = true;
        if (req->raw_given) {
            // Raw steps are clamped to the control's range, so 200 on a scale of 0 to 151 sets
            // 151. A dB value is handed on as given.
            const int raw = req->raw < c.raw_min ? c.raw_min : req->raw > c.raw_max ? c.raw_max : req->raw;
            ok = ops->set_raw && ops->set_raw(ctx, target, side, raw);
        } else if (req->db_given) {
            ok = ops->set_db && ops->set_db(ctx, target, side, req->db);
        }
        if (!ok) {
            set_error(error, error_size, "the sound system refused the new level of %s", c.label);
            return false;
        }
    }
    if (req->on_given && !(ops->set_switch && ops->set_switch(ctx, target, side, req->on))) {
        set_error(error, error_size, "the sound system refused to switch %s", c.label);
        return false;
    }
    return true;
}

// Takes the card out of an ALSA device name: "hw:1,0" gives "1" and "plughw:CARD=Device,DEV=0"
// gives "Device". Names without a colon, or with a prefix not in the direct list, get an
// explanation in error instead, and card stays empty.
bool am_alsa_card_token(const char *device, char *card, size_t card_size, char *error, size_t error_size) {
    if (card && card_size > 0) card[0] = '\0';
    const char *colon = device ? std::strchr(device, ':') : nullptr;
    if (!colon) {
        set_error(error, error_size,
                  "Zevra is using the system's default sound device (%s), which may be the desktop's sound server "
                  "rather than one card, so there is no one card whose levels could be shown.",
                  device && device[0] ? device : "default");
        return false;
    }
    const size_t prefix = static_cast<size_t>(colon - device);
    bool direct = false;
    // The length is compared too, so "hw" does not match a longer prefix that merely starts with
    // it.
    for (const char *p : kDirectPrefixes) direct |= std::strlen(p) == prefix && std::strncmp(device, p, prefix) == 0;
    if (!direct) {
        if (error && error_size > 0)
            std::snprintf(error, error_size,
                          "Zevra is using %.*s, which sits between Zevra and the sound card, so the card's own "
                          "levels are not reached from here.",
                          static_cast<int>(prefix), device);
        return false;
    }
    const char *rest = colon + 1;
    if (std::strncmp(rest, "CARD=", 5) == 0) rest += 5;
    const size_t n = std::strcspn(rest, ",");
    // A token as long as the buffer is refused rather than cut, since the terminating NUL needs a
    // place.
    if (n == 0 || !card || n >= card_size) {
        set_error(error, error_size, "the device name %s does not name a card", device);
        return false;
    }
    std::memcpy(card, rest, n);
    card[n] = '\0';
    return true;
}

bool am_parse_usbid(const char *text, uint16_t *vendor, uint16_t *product) {
    if (!text) return false;
    unsigned v = 0, p = 0;
    int used = 0;
    // Two groups of four digits and the colon make 9 characters, so "1234:abcd" passes and
    // "123:abc", with 7, does not.
    if (std::sscanf(text, "%4x:%4x%n", &v, &p, &used) != 2 || used != 9) return false;
    const char next = text[used];
    // More text may follow only after a space or a newline. The outputs are written after this
    // check, so a refused text leaves them alone.
    if (next != '\0' && next != ' ' && next != '\n') return false;
    if (vendor) *vendor = static_cast<uint16_t>(v);
    if (product) *product = static_cast<uint16_t>(p);
    return true;
}

// Holds are counted, so they may overlap; each begin needs one audio_card_hold_end.
void audio_card_hold_begin(void) { g_card_holds++; }

void audio_card_hold_end(void) {
    // The hold is dropped before the end is counted, so a thread that sees the new count of ends
    // also sees this hold gone.
    g_card_holds--;
    g_card_hold_ends++;
}

bool audio_card_held(void) { return g_card_holds.load() > 0; }

int audio_card_hold_ends(void) { return g_card_hold_ends.load(); }

// The view is reset first, so nothing from an earlier call remains. A null device is passed on as
// an empty name.
void audio_mixer_view(int backend, int side, const char *device, card_level_view *view) {
    if (!view) return;
    *view = card_level_view{};
    if (backend == AUDIO_BACKEND_NULL) {
        am_no_control(view, "The null audio backend has no sound card, so there are no card levels.", "",
                      "The null audio backend has no sound card, so there are no card levels to set.");
        return;
    }
    audio_mixer_native_view(side, device ? device : "", view);
}

bool audio_mixer_set(int backend, int side, const char *device, const char *control_id, const mixer_request *req,
                     char *error, size_t error_size) {
    if (backend == AUDIO_BACKEND_NULL) {
        set_error(error, error_size, "the null audio backend has no sound card levels");
        return false;
    }
    return audio_mixer_native_set(side, device ? device : "", control_id, req, error, error_size);
}

void audio_mixer_look(int, const char *) {}

bool audio_mixer_change_drops_audio(int, const char *) { return false; }

// Only ALSA is asked; for another backend the answer is false and the outputs stay untouched.
bool audio_mixer_usb_id(int backend, const char *device, uint16_t *vendor, uint16_t *product) {
    return backend == AUDIO_BACKEND_ALSA && audio_mixer_native_usb_id(device, vendor, product);
}
