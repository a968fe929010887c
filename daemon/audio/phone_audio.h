// The phone host's audio facts: the media volume (the file ZEVRA_PHONE_VOLUME_FILE names) and the
// phone's audio situation (ZEVRA_AUDIO_ISO_FILE: a call, the ringtone, other apps playing to or
// recording from the radio's sound device, settings), judged into seven warning bits, debounced
// and worded for the operator. The audio thread reads the situation file and publishes the result;
// any thread reads the volume and the published record. Without the variables or readable files
// every fact is absent and every text empty.
#pragma once

#include <cstddef>
#include <cstdint>

// Isolation bits in the order audio_iso_bits_name names them.
enum : int {
    AUDIO_ISO_CALL = 1,
    AUDIO_ISO_RINGING = 2,
    AUDIO_ISO_FOREIGN = 4,
    AUDIO_ISO_UNKNOWN_PLAYER = 8,
    AUDIO_ISO_CAPTURE_SILENCED = 16,
    AUDIO_ISO_ROUTE_LOST = 32,
    AUDIO_ISO_UNPINNED = 64,
};

struct phone_volume {
    bool valid = false;
    int32_t current = 0, maximum = 0;
    bool keep = false, fixed = false, refused = false;
};

// Parses "current maximum keep fixed [word]"; valid only for 0 <= current <= maximum, maximum > 0.
void phone_volume_parse(const char *line, phone_volume *out);
// Reads the first line of the volume file (cleared when there is none).
void phone_volume_current(phone_volume *out);
int phone_volume_pct(const phone_volume *v);  // -1 without a reading
// The operator's note when the volume is below full; "" otherwise. Returns buf.
char *phone_volume_note(const phone_volume *v, char *buf, size_t size);

constexpr int AUDIO_ISO_PLAYERS_MAX = 16;
constexpr int AUDIO_ISO_RECORDERS_MAX = 8;
constexpr size_t AUDIO_ISO_FILE_MAX = 2047;

struct audio_iso_facts {
    bool valid = false;
    int32_t header = 0;
    int32_t mode = -1, comm = -1, dnd = 0;
    int32_t mono = -1, usbroute_off = -1, caption = -1, spatial = -1, psave = -1, bgrestr = -1;
    int32_t balance = 1000;  // 1000: not given
    int32_t bt = 0;
    int players = 0;
    int32_t player_device[AUDIO_ISO_PLAYERS_MAX] = {};
    int recorders = 0;
    int32_t rec_source[AUDIO_ISO_RECORDERS_MAX] = {};
    bool rec_silenced[AUDIO_ISO_RECORDERS_MAX] = {};
    int32_t rec_device[AUDIO_ISO_RECORDERS_MAX] = {};
};

// Where the station's audio is pinned (the sound backend's; this system's backends report none).
struct audio_iso_route {
    bool present = false;
    int32_t input = -1, output = -1;
    bool own_player_listed = false;
    bool route_lost = false;
};

struct audio_iso_result {
    int32_t bits = 0;
    int32_t players = 0;  // players on the station's output device
    int32_t unknown = 0;  // players whose device is not known
};

struct audio_iso_monitor {
    int32_t reported = 0;
    uint8_t foreign_run = 0, silenced_run = 0;
};

// Parses a situation text (at most 2047 bytes are looked at); facts are reset first.
void audio_iso_parse(const char *text, size_t length, audio_iso_facts *out);
void audio_iso_read_file(audio_iso_facts *out);
void audio_iso_eval(const audio_iso_facts *facts, const audio_iso_route *route, audio_iso_result *out);
// Foreign players and a silenced capture count from their second reading in a row.
void audio_iso_mon_step(audio_iso_monitor *m, const audio_iso_result *evaluated, audio_iso_result *reported,
                        int32_t *began, int32_t *ended);
char *audio_iso_warning(const audio_iso_result *reported, bool keyed, char *buf, size_t size);
char *audio_iso_settings_note(const audio_iso_facts *facts, char *buf, size_t size);

// What the audio thread last published.
struct audio_iso_published {
    bool active = false;
    int32_t bits = 0, players = 0, unknown = 0, mode = -1;
    char warning[520] = "";
    char settings[520] = "";
};
void audio_iso_publish(const audio_iso_published *rec);
void audio_iso_published_get(audio_iso_published *out);
