/*
 * Turns the descriptors of a USB audio class 1 chip into a list of volume, mute and gain-control
 * features, and reads and writes them through the device's transfer callback. Units are collected
 * by id, then each output terminal is walked back toward its sources. A device's feature list and
 * its state array share one index; usb_uac_read fills the state, usb_uac_elems turns it into mixer
 * elements, and the map leads from an element back to the feature number the write calls take. The
 * chip speaks signed 1/256 dB values while the mixer sees steps counted from 0, so the step
 * helpers convert between them.
 */
#include "daemon/audio/usb_uac.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text.h"
#include "daemon/audio/card_mixer.h"

namespace {

// Descriptor types and audio control subtypes.
constexpr uint8_t kDescInterface = 4;
constexpr uint8_t kDescCsInterface = 0x24;
constexpr uint8_t kClassAudio = 1;
constexpr uint8_t kSubclassControl = 1;
enum : uint8_t {
    SUB_INPUT = 2,
    SUB_OUTPUT = 3,
    SUB_MIXER = 4,
    SUB_SELECTOR = 5,
    SUB_FEATURE = 6,
    SUB_PROCESSING = 7,
    SUB_EXTENSION = 8,
};
constexpr uint16_t kTerminalStreaming = 0x0101;
constexpr int kMaxSources = 8;
constexpr int kMaxOutputs = 16;
// Bounds the search for a name, since descriptors may link units in a circle.
constexpr int kNameSteps = 32;

// Control bits of a feature unit's bitmap and their selectors.
constexpr uint8_t kBitMute = 0x01, kBitVolume = 0x02, kBitAgc = 0x40;
constexpr uint8_t kSelMute = 1, kSelVolume = 2, kSelAgc = 7;
constexpr uint8_t kTypeRead = 0xA1, kTypeWrite = 0x21;
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84;
// As a volume, 0x8000 stands for silence and not for -128 dB, so it needs its own decibel value.
constexpr int kSilence = -32768;
constexpr float kSilentDb = -99999.0f;

// One entity of the audio function, stored under its id. The sources are the ids that feed it, so
// following them leads upstream, against the signal.
struct unit {
    bool present = false;
    uint8_t subtype = 0;
    uint16_t terminal_type = 0;
    std::vector<uint8_t> sources;
    uint8_t bitmaps[UAC_CHANNELS_MAX + 1] = {};  // feature units: master, then channels 1..4
    int channels = 0;
};

struct name_row {
    uint16_t type;
    const char *name;
};
constexpr name_row kTerminalNames[] = {
    {0x0300, "Output"},       {0x0301, "Speaker"},        {0x0302, "Headphone"},         {0x0304, "Desktop Speaker"},
    {0x0305, "Room Speaker"}, {0x0306, "Com Speaker"},    {0x0600, "External In"},       {0x0601, "Analog In"},
    {0x0602, "Digital In"},   {0x0603, "Line"},           {0x0605, "IEC958 In"},         {0x0703, "CD"},
    {0x0710, "Radio Receiver"}, {0x0711, "Radio Transmitter"},
};

// The name of a terminal type, or NULL when none applies.
const char *terminal_name(uint16_t type) {
    // These four groups are named by the high byte alone; the other types need an exact match in
    // the table.
    switch (type >> 8) {
        case 0x01: return "PCM";
        case 0x02: return "Mic";
        case 0x04: return "Headset";
        case 0x05: return "Phone";
    }
    for (const name_row &r : kTerminalNames)
        if (r.type == type) return r.name;
    return nullptr;
}

// Ids are single bytes, so 256 entries make any id found in a descriptor a valid index, and ids
// that were never described stay not present.
struct topology {
    unit units[256];
    std::vector<uint8_t> outputs;
};

void read_unit(topology *t, const uint8_t *d, size_t len) {
    // Read before the length check below, so the caller must pass at least 3 bytes;
    // usb_uac_features passes only records longer than 3.
    const uint8_t subtype = d[2];
    if (len < 4 || subtype < SUB_INPUT || subtype > SUB_EXTENSION) return;
    unit &u = t->units[d[3]];
    if (u.present) return;  // the first description of an id wins
    // Reads a count byte and the ids after it. The count is limited both to kMaxSources and to the
    // bytes the record really has, so an overstated count cannot read past the end.
    auto sources_at = [&](size_t count_at) {
        if (len <= count_at) return;
        const size_t n = std::min<size_t>(d[count_at], kMaxSources);
        for (size_t i = 0; i < n && count_at + 1 + i < len; i++) u.sources.push_back(d[count_at + 1 + i]);
    };
    switch (subtype) {
        case SUB_INPUT:
            if (len < 6) return;
            u.terminal_type = static_cast<uint16_t>(d[4] | d[5] << 8);
            break;
        case SUB_OUTPUT:
            if (len < 8) return;
            u.terminal_type = static_cast<uint16_t>(d[4] | d[5] << 8);
            u.sources.push_back(d[7]);
            if (t->outputs.size() < kMaxOutputs) t->outputs.push_back(d[3]);
            break;
        case SUB_MIXER:
        case SUB_SELECTOR:
            sources_at(4);
            break;
        case SUB_FEATURE: {
            if (len < 7 || d[5] == 0) return;
            u.sources.push_back(d[4]);
            const size_t size = d[5];
            // The 7 bytes taken off are the six before the bitmaps and one after them. A 10-byte
            // record with 1-byte bitmaps gives 3 / 1 - 1 = 2 channels, with the master bitmap at 6
            // and the channels at 7 and 8.
            const long channels = static_cast<long>((len - 7) / size) - 1;
            u.channels = static_cast<int>(std::clamp<long>(channels, 0, UAC_CHANNELS_MAX));
            // Only the low byte of each bitmap is kept, which is where the mute, volume and
            // gain-control bits lie.
            for (int c = 0; c <= u.channels; c++)
                if (6 + c * size < len) u.bitmaps[c] = d[6 + c * size];
            break;
        }
        case SUB_PROCESSING:
        case SUB_EXTENSION:
            // In these two kinds the source count sits two bytes further on than in mixers and
            // selectors.
            sources_at(6);
            break;
    }
    u.subtype = subtype;
    // Set last, so a record that is too short leaves its id free for a later description.
    u.present = true;
}

// The master channel, number 0, stands for the whole unit when it has the control; otherwise the
// channels that have it are listed. With master 0x01 and channels 1 and 2 at 0x02, mute yields {0}
// and volume yields {1, 2}.
uac_channels channels_with(const unit &u, uint8_t bit) {
    uac_channels c{};
    if (u.bitmaps[0] & bit) {
        c.channel[c.count++] = 0;
        return c;
    }
    for (int ch = 1; ch <= u.channels; ch++)
        if (u.bitmaps[ch] & bit) c.channel[c.count++] = static_cast<uint8_t>(ch);
    return c;
}

// The feature's name: the nearest input terminal upstream, else the output terminal's.
const char *feature_name(const topology &t, uint8_t feature, uint16_t output_type) {
    uint8_t at = feature;
    for (int step = 0; step < kNameSteps; step++) {
        const unit &u = t.units[at];
        if (!u.present) break;
        if (u.subtype == SUB_INPUT) {
            // A streaming input is the host's own audio, which says nothing about the jack, so the
            // output terminal names the feature: streaming to feature to 0x0301 becomes "Speaker".
            if (u.terminal_type == kTerminalStreaming) break;
            const char *name = terminal_name(u.terminal_type);
            return name ? name : "Headset";
        }
        // Only feature and selector units are passed through, by their first source. A mixer joins
        // several signals, so the search ends there.
        if ((u.subtype != SUB_FEATURE && u.subtype != SUB_SELECTOR) || u.sources.empty()) break;
        at = u.sources[0];
    }
    const char *name = terminal_name(output_type);
    return name ? name : "PCM";
}

// Goes depth first from an output toward its inputs and adds features in the order met, nearest
// the output first. Marking ids in seen ends loops and keeps a unit reached by two paths from
// being listed twice for the same output.
void walk(const topology &t, uint8_t id, std::vector<bool> &seen, uint8_t output, int side, uint8_t iface,
          uac_feature_list *out) {
    const unit &u = t.units[id];
    if (!u.present || seen[id]) return;
    seen[id] = true;
    if (u.subtype == SUB_FEATURE && out->count < UAC_FEATURES_MAX) {
        uac_feature f{};
        f.unit = id;
        f.interface_number = iface;
        f.side = side;
        f.volume = channels_with(u, kBitVolume);
        f.mute = channels_with(u, kBitMute);
        f.agc = channels_with(u, kBitAgc);
        // A feature with none of the three controls is left out, but its sources are still walked.
        if (f.volume.count + f.mute.count + f.agc.count > 0) {
            text_copy(f.name, sizeof f.name, feature_name(t, id, t.units[output].terminal_type));
            // Counts earlier features with the same side and name, so a third capture "Mic" gets
            // 2. This number later becomes the mixer element's index.
            for (int i = 0; i < out->count; i++)
                f.duplicate += out->features[i].side == side && std::strcmp(out->features[i].name, f.name) == 0;
            out->features[out->count++] = f;
        }
    }
    for (uint8_t s : u.sources) walk(t, s, seen, output, side, iface, out);
}

// The result points either to fixed text or into buf, so buf must live as long as the result is
// used.
const char *reason_of(int err, char *buf, size_t size) {
    switch (err) {
        case EACCES:
        case EPERM: return "the app has no permission for the card";
        case EBUSY: return "the system is using it";
        case ENODEV: return "the card was unplugged";
        case EPIPE: return "the chip stalled the request";
        case ETIMEDOUT: return "the chip did not answer in time";
    }
    std::snprintf(buf, size, "error %d", err);
    return buf;
}

// Packs the request's address: selector and channel in one word, unit and interface in the other.
// Volume on channel 1 of unit 5, interface 0, gives 0x0201 and 0x0500. Callers explain a failure
// from errno, so the callback has to set it when it returns false.
bool transfer(usb_uac_device *dev, uint8_t type, uint8_t request, uint8_t selector, uint8_t channel,
              const uac_feature &f, uint8_t *data, uint16_t length) {
    if (!dev->transfer) {
        errno = ENODEV;
        return false;
    }
    return dev->transfer(dev->ctx, type, request, static_cast<uint16_t>(selector << 8 | channel),
                         static_cast<uint16_t>(f.unit << 8 | f.interface_number), data, length);
}

// Asks only the first volume channel, which stands for the others. The caller must have checked
// that f has one; out is untouched on failure.
bool get16(usb_uac_device *dev, uint8_t request, const uac_feature &f, int16_t *out) {
    uint8_t b[2] = {};
    if (!transfer(dev, kTypeRead, request, kSelVolume, f.volume.channel[0], f, b, 2)) return false;
    *out = static_cast<int16_t>(b[0] | b[1] << 8);
    return true;
}

bool get_flag(usb_uac_device *dev, uint8_t selector, const uac_channels &c, const uac_feature &f, bool *on) {
    uint8_t b = 0;
    // The count is tested first because channel[0] means nothing in an empty list.
    if (c.count == 0 || !transfer(dev, kTypeRead, kGetCur, selector, c.channel[0], f, &b, 1)) return false;
    *on = b != 0;
    return true;
}

}  // namespace

bool usb_uac_features(const uint8_t *blob, size_t length, uac_feature_list *out) {
    if (!out) return false;
    *out = uac_feature_list{};
    if (!blob || length <= 8) return false;
    auto t = std::make_unique<topology>();
    int ac_interface = -1;
    int current = -1;
    for (size_t at = 0; at + 2 <= length;) {
        const size_t len = blob[at];
        // Stops at a malformed record and keeps what was read so far. A length of 0 would
        // otherwise never advance the loop.
        if (len < 2 || at + len > length) break;
        const uint8_t *d = blob + at;
        if (d[1] == kDescInterface && len > 8) {
            // Class-specific records carry no interface number; they belong to the interface
            // descriptor before them, so the latest one is remembered.
            current = d[2];
            // Only the first audio control interface counts; units of a second one are ignored.
            if (ac_interface < 0 && d[5] == kClassAudio && d[6] == kSubclassControl) {
                ac_interface = d[2];
                out->version = d[7] == 0x20 ? 2 : d[7] == 0x30 ? 3 : 1;
            }
        } else if (d[1] == kDescCsInterface && len > 3 && current >= 0 && current == ac_interface) {
            read_unit(t.get(), d, len);
        }
        at += len;
    }
    // Later class versions lay out their units differently, so they are turned down here, though
    // out->version still tells the caller which one was found.
    if (ac_interface < 0 || out->version != 1) return false;
    // Capture paths end in a USB streaming terminal; every other output terminal is playback.
    for (const bool capture : {true, false}) {
        for (uint8_t o : t->outputs) {
            if ((t->units[o].terminal_type == kTerminalStreaming) != capture) continue;
            // Starts fresh for each output, so a feature shared by two outputs is listed under
            // both.
            std::vector<bool> seen(256, false);
            walk(*t, o, seen, o, capture ? UAC_SIDE_CAPTURE : UAC_SIDE_PLAYBACK, static_cast<uint8_t>(ac_interface),
                 out);
        }
    }
    return out->count > 0;
}

// An interface appears once for each alternate setting, so repeats are dropped: 0, 1, 1, 2, 2
// gives 0, 1, 2. Stops when capacity is reached.
int usb_uac_audio_interfaces(const uint8_t *blob, size_t length, uint8_t *numbers, int capacity) {
    if (!blob || !numbers || capacity <= 0) return 0;
    int n = 0;
    for (size_t at = 0; at + 2 <= length && n < capacity;) {
        const size_t len = blob[at];
        if (len < 2 || at + len > length) break;
        const uint8_t *d = blob + at;
        if (d[1] == kDescInterface && len > 8 && d[5] == kClassAudio &&
            std::find(numbers, numbers + n, d[2]) == numbers + n)
            numbers[n++] = d[2];
        at += len;
    }
    return n;
}

// Picks a step when the chip gave no usable resolution: 256 units are 1 dB, and a range narrower
// than that is divided into single units.
int usb_uac_res(int min, int max, int res) {
    if (res > 0) return res;
    return max - min < 256 ? 1 : 256;
}

// Rounds up so that the maximum can be reached even when the range is not a multiple of the step:
// -100 to 1000 by 256 gives 5 steps, the last one shorter. An empty or reversed range has 0.
int usb_uac_steps(int min, int max, int res) {
    if (min >= max) return 0;
    const int step = usb_uac_res(min, max, res);
    return (max - min + step - 1) / step;
}

int usb_uac_step_to_raw(int min, int max, int res, int step) {
    const long raw = static_cast<long>(min) + static_cast<long>(step) * usb_uac_res(min, max, res);
    // In the same range step 4 is 924, and step 5 would be 1180 but is held at 1000. The inner max
    // keeps the clamp's bounds in order when max is below min.
    return static_cast<int>(std::clamp<long>(raw, min, std::max(min, max)));
}

int usb_uac_raw_to_step(int min, int max, int res, int raw) {
    const int steps = usb_uac_steps(min, max, res);
    if (raw >= max) return steps;
    if (raw <= min) return 0;
    const int step = usb_uac_res(min, max, res);
    const int below = (raw - min) / step;
    const int below_raw = usb_uac_step_to_raw(min, max, res, below);
    const int above_raw = usb_uac_step_to_raw(min, max, res, below + 1);
    // Takes the nearer neighbour, the lower one on a tie. For 970 in that range, step 4 is 46 away
    // and the shortened step 5 only 30, so the result is 5.
    return raw - below_raw <= above_raw - raw ? below : std::min(below + 1, steps);
}

int usb_uac_db_to_step(int min, int max, int res, double db) {
    // Converts to 1/256 dB, rounding to the nearest unit: -6.5 dB is -1664. The clamp that follows
    // needs min to be no greater than max.
    const double raw = std::floor(db * 256.0 + 0.5);
    const int clamped = static_cast<int>(std::clamp(raw, static_cast<double>(min), static_cast<double>(max)));
    return usb_uac_raw_to_step(min, max, res, clamped);
}

bool usb_uac_read(usb_uac_device *dev) {
    if (!dev) return false;
    bool any = false;
    for (int i = 0; i < dev->features.count; i++) {
        const uac_feature &f = dev->features.features[i];
        uac_read_state &s = dev->state[i];
        // Cleared first, so a control that fails to answer now does not keep its value from an
        // earlier read.
        s = uac_read_state{};
        if (f.volume.count > 0) {
            // A level is usable only with its minimum, maximum and current value. The resolution
            // is optional: 0 makes usb_uac_res choose a step.
            s.volume_read = get16(dev, kGetMin, f, &s.vol_min) && get16(dev, kGetMax, f, &s.vol_max) &&
                            get16(dev, kGetCur, f, &s.vol_cur);
            if (s.volume_read && !get16(dev, kGetRes, f, &s.vol_res)) s.vol_res = 0;
        }
        s.mute_read = get_flag(dev, kSelMute, f.mute, f, &s.muted);
        s.agc_read = get_flag(dev, kSelAgc, f.agc, f, &s.agc_on);
        any |= s.volume_read || s.mute_read || s.agc_read;
    }
    return any;
}

// Makes up to two elements per feature, one for level and mute and one for automatic gain control,
// from the state of the last usb_uac_read; the chip is not asked here. Each map entry sits at the
// same position as its element.
int usb_uac_elems(const usb_uac_device *dev, mixer_element *out, uac_elem_map *map, int capacity) {
    if (!dev || !out || capacity <= 0) return 0;
    int n = 0;
    for (int i = 0; i < dev->features.count && n < capacity; i++) {
        const uac_feature &f = dev->features.features[i];
        const uac_read_state &s = dev->state[i];
        // With equal or reversed limits there is nothing to adjust, so only the mute switch, if
        // read, is shown.
        const bool level = s.volume_read && s.vol_min < s.vol_max;
        if (level || s.mute_read) {
            mixer_element e{};
            text_copy(e.name, sizeof e.name, f.name);
            e.index = static_cast<unsigned>(f.duplicate);
            mixer_side &side = f.side == UAC_SIDE_CAPTURE ? e.capture : e.playback;
            if (level) {
                const int step = usb_uac_res(s.vol_min, s.vol_max, s.vol_res);
                side.has_vol = true;
                side.raw_min = 0;
                side.raw_max = usb_uac_steps(s.vol_min, s.vol_max, s.vol_res);
                side.raw_now = usb_uac_raw_to_step(s.vol_min, s.vol_max, s.vol_res, s.vol_cur);
                side.has_db = true;
                side.min_is_mute = s.vol_min == kSilence;
                side.db_min = side.min_is_mute ? kSilentDb : s.vol_min / 256.0f;
                side.db_max = s.vol_max / 256.0f;
                side.db_now = s.vol_cur == kSilence ? side.db_min : s.vol_cur / 256.0f;
                // The first level above the minimum, which still has a real decibel value when the
                // minimum itself is silence. It is held at the maximum for a range shorter than
                // one step.
                side.db_first_above = std::min(s.vol_min + step, static_cast<int>(s.vol_max)) / 256.0f;
            }
            if (s.mute_read) {
                side.has_sw = true;
                // The chip reports muted, while the mixer's switch means sound is on, hence the
                // inversion.
                side.sw_on = !s.muted;
            }
            if (map) map[n] = {.feature = i, .agc = false};
            out[n++] = e;
        }
        // Capacity is checked again because the level element may have just taken the last place.
        if (s.agc_read && n < capacity) {
            mixer_element e{};
            text_copy(e.name, sizeof e.name, "Auto Gain Control");
            e.index = static_cast<unsigned>(f.duplicate);
            mixer_side &side = f.side == UAC_SIDE_CAPTURE ? e.capture : e.playback;
            side.has_sw = true;
            side.sw_on = s.agc_on;
            if (map) map[n] = {.feature = i, .agc = true};
            out[n++] = e;
        }
    }
    return n;
}

// raw is in the chip's 1/256 dB units, not a mixer step. Each volume channel is written, then the
// first is read back to see whether the level held. A bad device or feature number returns false
// without writing a message.
bool usb_uac_write_volume(usb_uac_device *dev, int feature, int raw, int *read_back, char *error,
                          size_t error_size) {
    if (!dev || feature < 0 || feature >= dev->features.count) return false;
    const uac_feature &f = dev->features.features[feature];
    char why[32];
    if (f.volume.count == 0) {
        std::snprintf(error, error_size, "%s has no volume", f.name);
        return false;
    }
    for (int c = 0; c < f.volume.count; c++) {
        // Low byte first, in two's complement: -1664 is 0xF980 and is sent as 0x80, 0xF9.
        uint8_t b[2] = {static_cast<uint8_t>(raw & 0xff), static_cast<uint8_t>((raw >> 8) & 0xff)};
        if (!transfer(dev, kTypeWrite, kSetCur, kSelVolume, f.volume.channel[c], f, b, 2)) {
            std::snprintf(error, error_size, "the chip refused the level of %s: %s", f.name,
                          reason_of(errno, why, sizeof why));
            // Channels written before the refused one keep their new level.
            return false;
        }
    }
    int16_t now = 0, res = 0;
    if (!get16(dev, kGetCur, f, &now)) {
        std::snprintf(error, error_size, "the chip would not read back the level of %s: %s", f.name,
                      reason_of(errno, why, sizeof why));
        return false;
    }
    if (!get16(dev, kGetRes, f, &res) || res < 1) res = 256;
    // The chip may round to its own step, so a difference smaller than one resolution is accepted.
    // With 300 asked and a resolution of 256, reading 256 passes and reading 0 fails.
    if (std::abs(now - raw) >= res) {
        std::snprintf(error, error_size, "the chip did not keep the level of %s (asked %d, read %d)", f.name, raw, now);
        return false;
    }
    if (read_back) *read_back = now;
    return true;
}

// A value of which other than UAC_FLAG_AGC selects mute. For mute, on means silenced, the opposite
// of the mixer element's sw_on. The result rests on the transfers alone; nothing is read back.
bool usb_uac_write_flag(usb_uac_device *dev, int feature, int which, bool on, char *error, size_t error_size) {
    if (!dev || feature < 0 || feature >= dev->features.count) return false;
    const uac_feature &f = dev->features.features[feature];
    const bool agc = which == UAC_FLAG_AGC;
    const uac_channels &c = agc ? f.agc : f.mute;
    if (c.count == 0) {
        std::snprintf(error, error_size, "%s has no %s", f.name, agc ? "automatic gain control" : "mute");
        return false;
    }
    char why[32];
    for (int i = 0; i < c.count; i++) {
        uint8_t b = on ? 1 : 0;
        if (!transfer(dev, kTypeWrite, kSetCur, agc ? kSelAgc : kSelMute, c.channel[i], f, &b, 1)) {
            std::snprintf(error, error_size, "the chip refused to switch %s: %s", f.name, reason_of(errno, why, sizeof why));
            return false;
        }
    }
    return true;
}

// Returns false on each call, and gives the reason when a buffer is supplied.
bool usb_uac_hold(char *error, size_t error_size) {
    if (error && error_size > 0)
        std::snprintf(error, error_size, "setting a USB sound chip's levels is not available on this system");
    return false;
}
