// The phone host's audio facts (phone_audio.h).
#include "daemon/audio/phone_audio.h"

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace {

constexpr int32_t kNumberLimit = 1000000;
constexpr size_t kLineMax = 159;
// Enough for the word "set" and the seven settings parse_set knows; further words on a line are
// ignored.
constexpr int kWordsMax = 8;

// Guards g_pub. Readers and the publisher copy the whole record under it, so bits and texts come
// from the same publish.
std::mutex g_lock;
audio_iso_published g_pub;


// A whole decimal word within lo..hi.
bool number(const char *word, int32_t lo, int32_t hi, int32_t *out) {
    if (!word || !word[0]) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(word, &end, 10);
    // errno catches values too large for long, and the end check refuses trailing text such as
    // "12x". On failure out is untouched, which lets callers keep a field's default.
    if (errno || *end != '\0' || v < -kNumberLimit || v > kNumberLimit || v < lo || v > hi) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

const char *env_file(const char *name) {
    const char *path = std::getenv(name);
    return path && path[0] ? path : nullptr;
}

// Appends a sentence (joined by one space) while it fits whole.
void add_sentence(char *buf, size_t size, const char *text) {
    const size_t len = std::strlen(buf);
    const size_t need = std::strlen(text) + (len ? 1 : 0);
    // The >= keeps room for the terminating NUL. A sentence that does not fit is dropped whole,
    // but a shorter one added later can still go in.
    if (len + need >= size) return;
    std::snprintf(buf + len, size - len, "%s%s", len ? " " : "", text);
}

// Splits each key=value word in place. Unknown keys and out-of-range values are skipped: "set
// balance=-20 mono=1 caption=7" sets balance and mono and leaves caption as it was. A repeated key
// takes its last accepted value.
void parse_set(audio_iso_facts *f, char *const *words, int n) {
    struct Key {
        const char *name;
        int32_t audio_iso_facts::*field;
        int32_t lo, hi;
    };
    static const Key keys[] = {
        {"balance", &audio_iso_facts::balance, -100, 100}, {"mono", &audio_iso_facts::mono, -1, 1},
        {"usbroute_off", &audio_iso_facts::usbroute_off, -1, 1}, {"caption", &audio_iso_facts::caption, -1, 1},
        {"spatial", &audio_iso_facts::spatial, -1, 1},         {"psave", &audio_iso_facts::psave, -1, 1},
        {"bgrestr", &audio_iso_facts::bgrestr, -1, 1},
    };
    for (int i = 1; i < n; i++) {
        char *eq = std::strchr(words[i], '=');
        if (!eq) continue;
        *eq = '\0';
        for (const Key &k : keys) {
            int32_t v;
            if (std::strcmp(words[i], k.name) == 0 && number(eq + 1, k.lo, k.hi, &v)) f->*k.field = v;
        }
    }
}

// Cuts the line up in place, so the words point into the caller's buffer. A line with an unknown
// key, too few words or a bad number changes nothing, and the lines around it still count.
void parse_line(audio_iso_facts *f, char *line) {
    char *words[kWordsMax];
    int n = 0;
    for (char *save = nullptr, *w = strtok_r(line, " \t\r", &save); w && n < kWordsMax; w = strtok_r(nullptr, " \t\r", &save))
        words[n++] = w;
    if (n == 0) return;
    const char *key = words[0];
    int32_t a, b, c;
    if (std::strcmp(key, "iso") == 0) {
        // Only an "iso 1" line makes the facts valid; without one, audio_iso_parse discards
        // everything else it read.
        if (n >= 2 && number(words[1], -kNumberLimit, kNumberLimit, &a) && a == 1) {
            f->valid = true;
            f->header = n >= 3 ? static_cast<int32_t>(std::strtol(words[2], nullptr, 10)) : 0;
        }
    } else if (std::strcmp(key, "mode") == 0) {
        if (n >= 2 && number(words[1], -1, 9, &a)) f->mode = a;
    } else if (std::strcmp(key, "comm") == 0) {
        if (n >= 2 && number(words[1], -1, 100, &a)) f->comm = a;
    } else if (std::strcmp(key, "dnd") == 0) {
        if (n >= 2 && number(words[1], 0, 4, &a)) f->dnd = a;
    } else if (std::strcmp(key, "set") == 0) {
        parse_set(f, words, n);
    } else if (std::strcmp(key, "bt") == 0) {
        if (n >= 2 && number(words[1], 0, 64, &a)) f->bt = a;
    } else if (std::strcmp(key, "pb") == 0) {
        // The count is checked before the store, so players beyond the array are dropped. The
        // first number must parse although only the second, the device, is kept.
        if (n >= 3 && f->players < AUDIO_ISO_PLAYERS_MAX && number(words[1], -kNumberLimit, kNumberLimit, &a) &&
            number(words[2], -kNumberLimit, kNumberLimit, &b))
            f->player_device[f->players++] = b;
    } else if (std::strcmp(key, "rec") == 0) {
        if (n >= 4 && f->recorders < AUDIO_ISO_RECORDERS_MAX && number(words[1], -kNumberLimit, kNumberLimit, &a) &&
            number(words[2], 0, 1, &b) && number(words[3], -kNumberLimit, kNumberLimit, &c)) {
            // The three arrays share one index, which moves on only with the last store, so an
            // entry is always complete.
            f->rec_source[f->recorders] = a;
            f->rec_silenced[f->recorders] = b != 0;
            f->rec_device[f->recorders++] = c;
        }
    }
}

}  // namespace

void phone_volume_parse(const char *line, phone_volume *out) {
    *out = phone_volume{};
    if (!line) return;
    int cur = 0, max = 0, keep = 0, fixed = 0;
    char word[16] = "";
    // The width 15 leaves room for the NUL in word. The fifth field is optional: "7 15 1 0" and "7
    // 15 1 0 refused" are both accepted, and only the second sets refused.
    const int n = std::sscanf(line, "%d %d %d %d %15s", &cur, &max, &keep, &fixed, word);
    if (n < 4 || max <= 0 || cur < 0 || cur > max) return;
    *out = {.valid = true, .current = cur, .maximum = max, .keep = keep != 0, .fixed = fixed != 0,
            .refused = n == 5 && std::strcmp(word, "refused") == 0};
}

// Opens the file anew on each call, so a changed volume shows at the next call. Without a path, a
// file or an acceptable line, the result stays invalid.
void phone_volume_current(phone_volume *out) {
    *out = phone_volume{};
    const char *path = env_file("ZEVRA_PHONE_VOLUME_FILE");
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return;
    char line[96];
    if (std::fgets(line, sizeof line, f)) phone_volume_parse(line, out);
    std::fclose(f);
}

int phone_volume_pct(const phone_volume *v) {
    if (!v || !v->valid) return -1;
    // Adding half the maximum rounds to the nearest percent: 7 of 15 gives 707 / 15 = 47, where
    // plain division would give 46. The parser accepts only a maximum above 0, so a valid reading
    // cannot divide by zero.
    return (v->current * 100 + v->maximum / 2) / v->maximum;
}

char *phone_volume_note(const phone_volume *v, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!v || !v->valid || v->current >= v->maximum) return buf;
    std::snprintf(buf, size, "The phone's media volume is at %d%%; Zevra's transmit level assumes full volume.%s",
                  phone_volume_pct(v),
                  v->fixed     ? " This phone has a fixed volume, so Zevra cannot change it."
                  : v->refused ? " Android would not let Zevra change it (Do Not Disturb or a policy on this phone): use "
                                 "the phone's volume keys."
                               : "");
    return buf;
}

// Works from the length alone, so the text needs no terminating NUL. Facts are gathered in a local
// record and handed over only when valid, which means the "iso" line may stand anywhere and the
// caller gets either a full set or the defaults.
void audio_iso_parse(const char *text, size_t length, audio_iso_facts *out) {
    *out = audio_iso_facts{};
    if (!text) return;
    if (length > AUDIO_ISO_FILE_MAX) length = AUDIO_ISO_FILE_MAX;
    audio_iso_facts f;
    size_t at = 0;
    while (at < length) {
        const char *nl = static_cast<const char *>(std::memchr(text + at, '\n', length - at));
        const size_t end = nl ? static_cast<size_t>(nl - text) : length;
        char line[kLineMax + 1];
        // A longer line is cut to the buffer, but the scan still goes on from its real end, so the
        // tail is not read as a line of its own.
        const size_t n = end - at < kLineMax ? end - at : kLineMax;
        std::memcpy(line, text + at, n);
        line[n] = '\0';
        parse_line(&f, line);
        // Steps over the newline; on a last line without one this passes length and ends the loop.
        at = end + 1;
    }
    if (f.valid) *out = f;
}

void audio_iso_read_file(audio_iso_facts *out) {
    *out = audio_iso_facts{};
    const char *path = env_file("ZEVRA_AUDIO_ISO_FILE");
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return;
    char text[AUDIO_ISO_FILE_MAX + 1];
    const size_t n = std::fread(text, 1, AUDIO_ISO_FILE_MAX, f);
    std::fclose(f);
    audio_iso_parse(text, n, out);
}

void audio_iso_eval(const audio_iso_facts *facts, const audio_iso_route *route, audio_iso_result *out) {
    *out = audio_iso_result{};
    const bool routed = route && route->present;
    // Judged before the facts are looked at, so a lost or unpinned route is reported even without
    // a situation file.
    if (routed) {
        if (route->route_lost) out->bits |= AUDIO_ISO_ROUTE_LOST;
        if (route->input < 0 || route->output < 0) out->bits |= AUDIO_ISO_UNPINNED;
    }
    if (!facts || !facts->valid) return;
    if (facts->mode >= 2 && facts->mode <= 4) out->bits |= AUDIO_ISO_CALL;
    if (facts->mode == 1) out->bits |= AUDIO_ISO_RINGING;
    const int n = facts->players;
    // With output 5 and player devices 5, -1, 5 and 8, two players match, one is unknown, and the
    // one on 8 is ignored as it plays elsewhere.
    if (routed && route->output >= 0) {
        for (int i = 0; i < n; i++) {
            if (facts->player_device[i] == route->output) out->players++;
            else if (facts->player_device[i] < 0) out->unknown++;
        }
        // The list does not mark which entry is the station's own, so one is taken off the matches
        // or, when there are none, off the unknown ones. In the example above that leaves one
        // foreign player.
        if (route->own_player_listed) {
            if (out->players > 0) out->players--;
            else if (out->unknown > 0) out->unknown--;
        }
    } else if (n > 0) {
        // With no output to compare against, no player can be placed, so each one counts as
        // unknown except the station's own.
        out->unknown = n - (routed && route->own_player_listed ? 1 : 0);
    }
    if (out->players > 0) out->bits |= AUDIO_ISO_FOREIGN;
    if (out->unknown > 0) out->bits |= AUDIO_ISO_UNKNOWN_PLAYER;
    const bool pinned_input = routed && route->input >= 0;
    for (int i = 0; i < facts->recorders; i++) {
        // With a pinned input, a recorder on a different known device is left out; one whose
        // device is unknown still counts, as it may be on this input.
        const bool counts = !pinned_input || facts->rec_device[i] < 0 || facts->rec_device[i] == route->input;
        const int32_t source = facts->rec_source[i];
        if (counts && (source == 1 || source == 9) && facts->rec_silenced[i]) out->bits |= AUDIO_ISO_CAPTURE_SILENCED;
    }
}

// Keeps the last reported bits in m and derives the changes from them, so it must run once per
// reading. If foreign players are seen in two readings and gone in the third, the reported bit
// goes off, on, off: began carries it at the second call and ended at the third. The other bits
// pass through at once.
void audio_iso_mon_step(audio_iso_monitor *m, const audio_iso_result *evaluated, audio_iso_result *reported,
                        int32_t *began, int32_t *ended) {
    auto run = [&](int bit, uint8_t *count) {
        if (!(evaluated->bits & bit)) {
            *count = 0;
            return 0;
        }
        // Stops at 255, since wrapping to 0 would drop a warning that still holds.
        if (*count < 255) (*count)++;
        return *count >= 2 ? bit : 0;
    };
    const int32_t debounced = AUDIO_ISO_FOREIGN | AUDIO_ISO_CAPTURE_SILENCED;
    int32_t now = evaluated->bits & ~debounced;
    now |= run(AUDIO_ISO_FOREIGN, &m->foreign_run);
    now |= run(AUDIO_ISO_CAPTURE_SILENCED, &m->silenced_run);
    // Both differences need the previous bits, so they are taken before m->reported is replaced.
    if (began) *began = now & ~m->reported;
    if (ended) *ended = m->reported & ~now;
    m->reported = now;
    if (reported) {
        *reported = *evaluated;
        reported->bits = now;
        // A first foreign reading is not yet reported, so its player count is hidden with it.
        if (!(now & AUDIO_ISO_FOREIGN)) reported->players = 0;
    }
}

// Sentences go in from the lost route downwards, and in a small buffer the later ones are the
// first to lose their place. Expects the debounced result; bits straight from audio_iso_eval would
// warn of a foreign player on a single reading.
char *audio_iso_warning(const audio_iso_result *r, bool keyed, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    const int32_t bits = r ? r->bits : 0;
    if (bits & AUDIO_ISO_ROUTE_LOST)
        add_sentence(buf, size,
                     "Android moved Zevra's audio away from the sound device you chose (a Bluetooth device connected or a "
                     "call took the route). Zevra stopped using it rather than send audio anywhere else; it reconnects "
                     "to the chosen device only.");
    if (bits & AUDIO_ISO_CALL)
        add_sentence(buf, size,
                     keyed ? "A phone call is in progress and the radio is transmitting: Android may be sending the "
                             "call's sound to the radio's USB sound device, so the caller can be on the air. End the call."
                           : "A phone call is in progress. Android may send the call's sound to the radio's USB sound "
                             "device and use the radio's received audio as the call's microphone. End the call before "
                             "Zevra transmits.");
    if (bits & AUDIO_ISO_RINGING)
        add_sentence(buf, size, "The phone is ringing; the ringtone may play through the radio's USB sound device.");
    if (bits & AUDIO_ISO_FOREIGN) {
        // Built apart because add_sentence takes finished text and does no formatting.
        char text[300];
        const int n = r->players;
        std::snprintf(text, sizeof text,
                      keyed ? "Another app is playing sound to the radio's USB sound device (%d player%s) while the "
                              "radio transmits: it can go out on the air. Stop that app's sound."
                            : "Another app is playing sound to the radio's USB sound device (%d player%s). Stop it before "
                              "Zevra transmits, or it goes out on the air.",
                      n, n == 1 ? "" : "s");
        add_sentence(buf, size, text);
    }
    if (bits & AUDIO_ISO_CAPTURE_SILENCED)
        add_sentence(buf, size,
                     "Android is giving Zevra silence instead of the radio's received audio (a call or another app is "
                     "using the input). Zevra hears nothing until that ends.");
    // Left out when a call or a known foreign player is reported, as those warnings already cover
    // sound reaching the air.
    if ((bits & AUDIO_ISO_UNKNOWN_PLAYER) && !(bits & (AUDIO_ISO_CALL | AUDIO_ISO_FOREIGN)))
        add_sentence(buf, size,
                     "Another app is playing sound and Android does not say which device it goes to. If it is the "
                     "radio's, it will go out on the air while Zevra transmits.");
    // The weakest notice: it appears only when no sentence was written before it.
    if ((bits & AUDIO_ISO_UNPINNED) && !buf[0])
        add_sentence(buf, size,
                     "Zevra follows the phone's default audio route, not a sound device you chose, so a Bluetooth device "
                     "or a call can take it. Choose the radio's USB sound device in Settings > Audio.");
    return buf;
}

// The on/off settings are compared with 1, so both 0 and the default -1 (not given) stay silent,
// and a phone that reports little gets few notes.
char *audio_iso_settings_note(const audio_iso_facts *f, char *buf, size_t size) {
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!f || !f->valid) return buf;
    // 1000 marks a balance that was not given and 0 is the center, so neither needs a note.
    if (f->balance != 1000 && f->balance != 0) {
        char text[220];
        std::snprintf(text, sizeof text,
                      "The phone's audio balance is off center (%d%%): a stereo USB sound card gets less on one side. "
                      "Set it to the middle in the phone's Accessibility settings.",
                      f->balance);
        add_sentence(buf, size, text);
    }
    if (f->usbroute_off == 1)
        add_sentence(buf, size,
                     "The developer option \"Disable USB audio routing\" is on: Android does not send other apps' sound "
                     "to the radio's USB sound device by itself, but Zevra's own request for it may not be honored. If "
                     "the radio is silent, turn the option off.");
    if (f->dnd == 3)
        add_sentence(buf, size, "Do Not Disturb is set to Total silence, which can mute media sounds, Zevra's included.");
    if (f->spatial == 1) add_sentence(buf, size, "Spatial audio is on and Android would process Zevra's audio with it.");
    if (f->caption == 1)
        add_sentence(buf, size,
                     "Live Caption is on. Zevra asks Android not to let it listen to Zevra's audio, but it uses processor "
                     "time; turn it off if the phone is slow.");
    if (f->psave == 1)
        add_sentence(buf, size, "Battery saver is on and can slow Zevra's audio. Turn it off while the station runs.");
    if (f->bgrestr == 1)
        add_sentence(buf, size,
                     "Android restricts Zevra's background activity, which can stop its audio with the screen off. Allow "
                     "unrestricted battery use for Zevra in the phone's app settings.");
    if (f->bt > 0)
        add_sentence(buf, size,
                     "A Bluetooth audio device is connected. Zevra never uses it, but calls and media may go there "
                     "instead of the radio.");
    return buf;
}

// The record holds its texts in arrays, so assignment copies them and the caller may reuse its own
// at once. A null record leaves the last one in place.
void audio_iso_publish(const audio_iso_published *rec) {
    if (!rec) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_pub = *rec;
}

// Before the first publish this yields the defaults: inactive, no bits and empty texts.
void audio_iso_published_get(audio_iso_published *out) {
    if (!out) return;
    std::lock_guard<std::mutex> hold(g_lock);
    *out = g_pub;
}
