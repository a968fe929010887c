/*
 * Decides which of the station's sound devices a choice offers and keeps the operator's pick
 * steady while that list changes. adf_rows builds the rows, asking adf_is_interface about each
 * device that is not already wanted for another reason. adf_pick_sync then maps the remembered
 * device id back to a row of those values, so it has to run after the rows are rebuilt. The rows
 * only borrow the device list's text.
 */
#include "client/models/audio_device_filter.h"

#include <cctype>
#include <cstring>

#include "common/text.h"

// Words in a device's id or name that mark it as something other than a radio's sound card.
static const char *const k_not_interface[] = {"hdmi",     "displayport", "iec958",   "spdif", "s/pdif",
                                              ".monitor", "monitor of",  "loopback", "dummy", "null"};

// One pass over the text (letter case ignored, at most max bytes): a word is compared only where
// the text has its first letter.
static bool has_word(const char *text, size_t max) {
    char low[300];
    size_t n = 0;
    for (; text[n] && n < max && n < sizeof low - 1; n++)
        low[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    low[n] = 0;
    for (size_t i = 0; i < n; i++) {
        const char c = low[i];
        // This list must hold the first letter of each word in k_not_interface; a word added there
        // with another first letter would never be found.
        if (c != 'h' && c != 'd' && c != 'i' && c != 's' && c != '.' && c != 'm' && c != 'l' && c != 'n') continue;
        for (const char *w : k_not_interface)
            if (w[0] == c && std::strncmp(low + i, w, std::strlen(w)) == 0) return true;
    }
    return false;
}

static bool starts(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The marker words are checked before the backend's own rules, so an HDMI output stays out even
// with a "plughw:" id. With a null backend those words alone decide.
bool adf_is_interface(const char *backend, const audio_device_row *devices, int count, int index) {
    if (!devices || index < 0 || index >= count) return false;
    const audio_device_row &d = devices[index];
    if (!d.id[0] || std::strcmp(d.id, "default") == 0) return false;
    if (has_word(d.id, 159) || has_word(d.name, 299)) return false;
    if (!backend) return true;
    if (std::strcmp(backend, "alsa") == 0) {
        if (starts(d.id, "plughw:")) return true;
        // With both "plughw:1,0" and "hw:1,0" listed, skipping the first four characters of the
        // former gives the latter, so only the plug device is offered. A bare "hw:" device without
        // such a twin stays.
        if (!starts(d.id, "hw:")) return false;
        // The plug device of the same card is shown instead.
        for (int i = 0; i < count; i++)
            if (starts(devices[i].id, "plug") && std::strcmp(devices[i].id + 4, d.id) == 0) return false;
        return true;
    }
    if (std::strcmp(backend, "pipewire") == 0 || std::strcmp(backend, "pulse") == 0 ||
        std::strcmp(backend, "pulseaudio") == 0) {
        if (starts(d.id, "alsa_input.") || starts(d.id, "alsa_output.") || starts(d.id, "bluez_")) return true;
        const size_t n = std::strlen(d.name);
        // A name must be longer than the six characters of "(alsa)" to be judged by it: "USB Audio
        // (alsa)" passes, "(alsa)" alone does not.
        if (n <= 6) return false;
        if (std::strcmp(d.name + n - 6, "(alsa)") == 0) return true;
        return n > 8 && std::strstr(d.name, "(bluez") != nullptr;
    }
    return true;
}

// A device with an empty, "both" or "unknown" direction fits every choice.
static bool fits(const char *dir, const char *wanted) {
    return !dir[0] || std::strcmp(dir, "both") == 0 || std::strcmp(dir, "unknown") == 0 ||
           (wanted && std::strcmp(dir, wanted) == 0);
}

// names and values point into devices, so the device list must outlive the rows. Devices that
// would be shown but come after cap rows are left out and are not counted in hidden.
int adf_rows(const char *backend, const audio_device_row *devices, int count, const char *direction, bool show_all,
             const char *in_use, const char *picked, const char **names, const char **values, int cap, int *hidden) {
    if (hidden) *hidden = 0;
    if (cap < 1 || !names || !values) return 0;
    names[0] = "(System default)";
    values[0] = "";
    int rows = 1;
    for (int i = 0; devices && i < count; i++) {
        const audio_device_row &d = devices[i];
        if (std::strcmp(d.id, "default") == 0 || !fits(d.direction, direction)) continue;
        // The device in use and the picked one are listed even when the filter would hide them, so
        // the choice can show its present value.
        const bool listed = (in_use && in_use[0] && std::strcmp(d.id, in_use) == 0) ||
                            (picked && picked[0] && std::strcmp(d.id, picked) == 0) || show_all ||
                            adf_is_interface(backend, devices, count, i);
        if (!listed) {
            if (hidden) (*hidden)++;
            continue;
        }
        if (rows < cap) {
            names[rows] = d.name;
            values[rows] = d.id;
            rows++;
        }
    }
    return rows;
}

static uint32_t fnv_byte(uint32_t h, uint8_t b) { return (h ^ b) * 16777619u; }

int adf_pick_sync(device_pick *pick, const char *const *values, int count, int shown, const char *in_use, bool force) {
    if (!pick) return 0;
    if (!values || count < 0) count = 0;
    uint32_t h = 0x811c9dc5u;
    for (int i = 0; i < count; i++) {
        for (const char *p = values[i]; p && *p; p++) h = fnv_byte(h, static_cast<uint8_t>(*p));
        // The end mark keeps lists such as "ab", "c" and "a", "bc" from feeding the same bytes to
        // the hash.
        h = fnv_byte(h, 0xff);
    }
    h = (h ^ static_cast<uint32_t>(count)) * 16777619u;
    const int32_t hash = static_cast<int32_t>(h);
    if (force || !pick->initialised) {
        text_copy(pick->chosen, sizeof pick->chosen, in_use);
        pick->initialised = true;
    } else if (hash == pick->list_hash && shown >= 0 && shown < count) {
        text_copy(pick->chosen, sizeof pick->chosen, values[shown]);
    }
    int answer = 0;
    for (int i = 1; i < count; i++)
        if (values[i] && std::strcmp(values[i], pick->chosen) == 0) {
            answer = i;
            break;
        }
    // A chosen device that is gone and not in use falls back to the system default. One that is in
    // use keeps its id while row 0 is shown, so its row is found again when it returns.
    if (answer == 0 && std::strcmp(pick->chosen, in_use ? in_use : "") != 0) pick->chosen[0] = 0;
    pick->index = answer;
    pick->list_hash = hash;
    return answer;
}
