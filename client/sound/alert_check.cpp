/*
 * Decides whether a sound on a chosen output could reach the radio's transmit device, and words
 * the answer for the user. A JSON list of devices is first matched to the transmit device, which
 * fills in its name and default flag; the check then compares that record with the speaker by id,
 * by card and by name, and the first rule that applies gives the verdict. The suggestion puts the
 * default output through the same check. Nothing is kept between calls: results go into the
 * caller's record and buffers.
 */
#include "client/sound/alert_check.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"
#include "common/text.h"

namespace {

const char *const k_default_ids[] = {"", "default", "sysdefault", "pulse", "pipewire", "jack", "@DEFAULT_SINK@",
                                     "@DEFAULT_AUDIO_SINK@"};
// Compared after reduce(), so entries must be lower case without spaces or punctuation: "Default
// Output" arrives as "defaultoutput".
const char *const k_default_names[] = {"default",    "systemdefault", "alsadefault",   "pipewiredefault", "pipewire",
                                       "pulseaudio", "pulse",         "defaultoutput", "defaultdevice"};
const char *const k_alsa_names[] = {"hw",         "plughw",     "front",      "rear",       "center_lfe", "side",
                                    "surround21", "surround40", "surround41", "surround50", "surround51", "surround71",
                                    "iec958",     "spdif",      "hdmi",       "dmix",       "dsnoop",     "sysdefault",
                                    "usbstream",  "default",    "plug"};

template <size_t N>
bool listed(const char *const (&list)[N], const std::string &s) {
    for (const char *x : list)
        if (s == x) return true;
    return false;
}

bool is_default_id(const char *id) { return listed(k_default_ids, id ? id : ""); }

// Keeps ASCII letters and digits in lower case, so "USB Audio-CODEC" gives "usbaudiocodec". The
// unsigned char matters: isalnum and tolower are undefined for most negative values.
std::string reduce(const std::string &s) {
    std::string r;
    for (unsigned char c : s)
        if (std::isalnum(c) && c < 128) r += static_cast<char>(std::tolower(c));
    return r;
}

bool starts(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

void add_key(char keys[][96], int max, int *n, const std::string &prefix, const std::string &rest) {
    // An empty rest must not become a key, or two ids that reduce to nothing would share a bare
    // prefix and pass for one card.
    if (rest.empty() || *n >= max || *n >= 8) return;
    const std::string k = (prefix + rest).substr(0, 95);
    for (int i = 0; i < *n; i++)
        if (k == keys[i]) return;
    text_copy(keys[(*n)++], 96, k.c_str());
}

const char *speaker_word(const sound_device *s) { return s->name[0] ? s->name : s->id; }

const char *tx_word(const alert_tx_audio *tx) {
    if (tx->tx_name[0]) return tx->tx_name;
    return is_default_id(tx->device) ? "the default output" : tx->device;
}

// fmt may hold at most two %s; spare arguments are ignored. Without a buffer only the verdict
// comes back, which is how alert_device_suggest calls the check.
int say(int verdict, char *buf, size_t size, const char *fmt, const char *a = "", const char *b = "") {
    if (buf && size) std::snprintf(buf, size, fmt, a, b);
    return verdict;
}

// The name with trailing spaces and bracketed groups removed, repeatedly.
std::string strip_groups(std::string s) {
    for (;;) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s.empty()) return s;
        const char close = s.back();
        const char open = close == ']' ? '[' : close == ')' ? '(' : 0;
        if (!open) return s;
        // Cuts from the last opening bracket: "Speaker (USB) [2]" loses "[2]", then "(USB)", and
        // ends as "Speaker". A closing bracket without a partner ends the loop.
        const size_t at = s.rfind(open);
        if (at == std::string::npos) return s;
        s.erase(at);
    }
}

}  // namespace

// An allow list: a verdict code added later counts as not playing until it is entered here.
bool alert_dev_verdict_plays(int verdict) { return verdict == 0 || verdict == 1 || verdict == 2 || verdict == 10; }

bool alert_tx_uses_default(const alert_tx_audio *tx) {
    return !tx || is_default_id(tx->device) || tx->tx_is_default;
}

bool names_overlap(const char *a, const char *b) {
    const std::string sa = strip_groups(a ? a : ""), sb = strip_groups(b ? b : "");
    const std::string wa = reduce(sa), wb = reduce(sb);
    // The part before the first comma is compared as well, since the text after it may differ
    // between two names of one device.
    const std::string fa = reduce(sa.substr(0, sa.find(','))), fb = reduce(sb.substr(0, sb.find(',')));
    // Generic names say nothing about which device is meant, so they never count as a match.
    if (wa.empty() || wb.empty() || listed(k_default_names, fa) || listed(k_default_names, fb)) return false;
    if (wa == wb || fa == fb) return true;
    // "USB Audio CODEC, USB Audio" matches "USB Audio CODEC Analog Stereo", as "usbaudiocodec"
    // lies within the other. At least six characters are asked for, so that a short word such as
    // "usb" does not match half the devices.
    return (fa.size() > 5 && wb.find(fa) != std::string::npos) || (fb.size() > 5 && wa.find(fb) != std::string::npos);
}

// Writes at most one key and returns how many were written; 0 means the id names no card that can
// be recognised. The prefix keeps the kinds of key apart.
int alert_device_card_keys(const char *id_text, char keys[][96], int max) {
    int n = 0;
    const std::string id = id_text ? id_text : "";
    for (const char *p : {"alsa_output.", "alsa_input.", "alsa_card."}) {
        if (!starts(id, p)) continue;
        std::string rest = id.substr(std::strlen(p));
        // Drops the profile after the last dot, so "alsa_output.usb-X-00.analog-stereo" and
        // "alsa_card.usb-X-00" both give "bus:usbx00".
        if (std::strcmp(p, "alsa_card.") != 0) rest = rest.substr(0, rest.rfind('.'));
        add_key(keys, max, &n, "bus:", reduce(rest));
        return n;
    }
    for (const char *p : {"bluez_output.", "bluez_input."}) {
        if (!starts(id, p)) continue;
        std::string rest = id.substr(id.find('.') + 1);
        rest = rest.substr(0, rest.rfind('.'));
        add_key(keys, max, &n, "bt:", reduce(rest));
        return n;
    }
    const size_t colon = id.find(':');
    if (colon == std::string::npos || !listed(k_alsa_names, id.substr(0, colon))) return 0;
    const std::string args = id.substr(colon + 1);
    std::string value;
    const size_t card = args.find("CARD=");
    if (card != std::string::npos) {
        size_t at = card + 5;
        if (at < args.size() && args[at] == '"') at++;
        value = args.substr(at, args.find_first_of(",\"", at) - at);
        if (value.empty()) return 0;
    } else {
        // Without CARD=, the first argument is the card, as in "plughw:1,0". Arguments such as
        // "DEV=0" name no card and give no key.
        if (args.empty() || (!std::isdigit(static_cast<unsigned char>(args[0])) && args[0] != '-' &&
                             args.find('=') != std::string::npos))
            return 0;
        value = args.substr(0, args.find(','));
    }
    // "hw:1,0" gives "alsa#1" and "hw:CARD=CODEC,DEV=0" gives "alsa:codec". A negative number
    // picks no particular card.
    if (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-') {
        const long number = std::strtol(value.c_str(), nullptr, 10);
        if (number < 0) return 0;
        add_key(keys, max, &n, "alsa#", std::to_string(number));
    } else {
        add_key(keys, max, &n, "alsa:", reduce(value));
    }
    return n;
}

bool same_card(const char *a, const char *b) {
    char ka[8][96], kb[8][96];
    const int na = alert_device_card_keys(a, ka, 8), nb = alert_device_card_keys(b, kb, 8);
    bool num_a = false, name_a = false, num_b = false, name_b = false;
    for (int i = 0; i < na; i++) {
        for (int j = 0; j < nb; j++)
            if (std::strcmp(ka[i], kb[j]) == 0) return true;
        num_a = num_a || starts(ka[i], "alsa#");
        name_a = name_a || starts(ka[i], "alsa:");
    }
    for (int j = 0; j < nb; j++) {
        num_b = num_b || starts(kb[j], "alsa#");
        name_b = name_b || starts(kb[j], "alsa:");
    }
    // A card number and a card name cannot be compared here, so "hw:1" against "hw:CARD=CODEC"
    // counts as the same card, the cautious answer.
    return (num_a && !name_a && name_b && !num_b) || (name_a && !num_a && num_b && !name_b);
}

int alert_device_check(const alert_tx_audio *tx, const sound_device *speaker, const alert_env *env, char *buf,
                       size_t size) {
    if (!speaker) return say(ALERT_NO_SPEAKER, buf, size, "No speaker is chosen.");
    const alert_env here;
    if (!env) env = &here;
    const char *who = speaker_word(speaker);
    if (!env->same_host)
        return say(ALERT_OTHER_HOST, buf, size, "The radio is on another computer, so a sound on \"%s\" cannot key it.",
                   who);
    // Has to precede the lines below, which read tx without a null test.
    if (!tx || !tx->known)
        return say(ALERT_WAIT, buf, size,
                   "Waiting for the station to say which device it transmits on; no sound until it does.");
    if (std::strcmp(tx->backend, "null") == 0)
        return say(ALERT_NULL_BACKEND, buf, size,
                   "The station sends its signal to no sound device (audio backend null), so \"%s\" is safe.", who);
    // A default id names no particular device, so it is left out of the id comparison and handled
    // by the default rule further down.
    const bool real_device = !is_default_id(tx->device);
    const bool by_id = real_device && speaker->id[0];
    const bool by_name = tx->tx_name[0] && speaker->name[0];
    if ((by_id && (std::strcmp(speaker->id, tx->device) == 0 || same_card(speaker->id, tx->device))) ||
        (by_name && names_overlap(tx->tx_name, speaker->name)))
        return say(ALERT_IS_TX, buf, size,
                   "\"%s\" is the radio's transmit device (%s). A sound there would go into the radio and key the "
                   "transmitter. Choose your speaker or headphones.",
                   who, tx_word(tx));
    if ((speaker->is_default || is_default_id(speaker->id)) && alert_tx_uses_default(tx))
        return say(ALERT_TX_DEFAULT, buf, size,
                   "The station transmits on this computer's default output, and \"%s\" is that output. A sound "
                   "there would key the transmitter. Choose another speaker.",
                   who);
    // A real transmit device that could be compared neither by id nor by name: wait, never guess.
    if (real_device && !by_id && !by_name)
        return say(ALERT_WAIT, buf, size,
                   "Waiting for the station to say which device it transmits on; no sound until it does.");
    return say(ALERT_OK, buf, size, "\"%s\" is not the radio's transmit device (%s).", who, tx_word(tx));
}

int alert_device_suggest(const alert_tx_audio *tx, const sound_device *outputs, int count, const alert_env *env) {
    // Only the first output marked default is considered; if its verdict forbids playing, the
    // answer is -1 and no other output is tried.
    for (int i = 0; i < count; i++)
        if (outputs[i].is_default)
            return alert_dev_verdict_plays(alert_device_check(tx, &outputs[i], env, nullptr, 0)) ? i : -1;
    return -1;
}

namespace {
struct resolve_walk {
    alert_tx_audio *tx;
    bool uses_default;
    int best;
};

void resolve_row(const char *row, void *ctx) {
    resolve_walk *w = static_cast<resolve_walk *>(ctx);
    char *id = json_get_string(row, "id");
    char *name = json_get_string(row, "name");
    char *direction = json_get_string(row, "direction");
    const bool is_default = json_get_bool(row, "is_default", 0) == 1;
    const std::string want = w->tx->device[0] ? w->tx->device : "default";
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    const bool same_id = id && want == id;
    const bool exact = id && std::strcmp(id, w->tx->device) == 0;
    int score;
    // An exact id scores 4. When the station uses the default, a row marked default scores 3 and
    // one with the same id 2; a capture row gets nothing for its default mark, since that concerns
    // input.
    if (direction && std::strcmp(direction, "capture") == 0)
        score = w->uses_default && same_id ? 2 : exact ? 4 : 0;
    else
        score = w->uses_default && is_default ? 3 : (w->uses_default && same_id) ? 2 : exact ? 4 : 0;
    // Strictly greater, so the first of equal rows stays. With device "pulse", a row "pulse" (2)
    // gives way to a later default output (3), but not the other way round.
    if (score > w->best) {
        w->best = score;
        text_copy(w->tx->tx_name, sizeof w->tx->tx_name, name ? name : "");
        w->tx->tx_is_default = is_default;
    }
    std::free(id);
    std::free(name);
    std::free(direction);
}
}  // namespace

bool alert_tx_resolve_from_devices(alert_tx_audio *tx, const char *answer) {
    if (!tx || !answer) return false;
    char *backend = json_get_string(answer, "backend");
    const bool other = backend && tx->backend[0] && std::strcmp(backend, tx->backend) != 0;
    std::free(backend);
    // An answer for another backend leaves the record as it was.
    if (other) return false;
    // Cleared before the walk, so that no earlier name survives when no row matches.
    tx->tx_name[0] = 0;
    tx->tx_is_default = false;
    resolve_walk w{tx, is_default_id(tx->device), 0};
    json_foreach_array_object(answer, "devices", resolve_row, &w);
    return w.best > 0;
}
