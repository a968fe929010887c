/*
 * Turns the station's audio answers and events into the client's audio state: devices, backends,
 * the capture channel, spectrum rows and the receive and transmit sample rings. The route table at
 * the end ties each stream and answer name to its handler, and the handlers check for a missing
 * model before they write. A failed answer leaves the earlier values standing. Spectrum rows
 * overwrite the oldest ones, whereas the sample rings drop new samples when full, so their reader
 * has to keep up.
 */
#include "client/models/audio_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>

#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

// audio_ring_take copies decoded bytes straight into float slots, so a big-endian build has to
// stop here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sample events carry little-endian floats");

cs_audio *audio_model_create() { return new (std::nothrow) cs_audio; }

void audio_model_destroy(cs_audio *m) { delete m; }

static void copy_member(const char *text, const char *key, char *out, size_t size) {
    char *v = json_get_string(text, key);
    text_copy(out, size, v);
    std::free(v);
}

// ---- devices, backends and the capture channel --------------------------------------------------

int audio_devices_parse(const char *text, audio_device_row *rows, int cap) {
    if (!text || !rows) return 0;
    json_walk w;
    if (!json_array_open(&w, json_member(text, "devices"))) return 0;
    int n = 0;
    json_value el;
    while (n < cap && json_array_next(&w, &el)) {
        // An element that is not an object ends the list; the rows read before it are kept.
        if (el.kind != JSON_KIND_OBJECT) break;
        // The element is a slice of the larger text without an end of its own, so it is copied to
        // give the member lookups a terminated string holding just this device.
        const std::string obj(el.begin, el.len);
        audio_device_row &r = rows[n++];
        r = audio_device_row{};
        copy_member(obj.c_str(), "name", r.name, sizeof r.name);
        copy_member(obj.c_str(), "id", r.id, sizeof r.id);
        r.max_sample_rate = json_get_int(obj.c_str(), "max_sample_rate", 0);
        // Missing members get usable values: one channel, a rate of 0 for unknown, and below a
        // direction of "both", which fits capture and playback choices alike.
        r.max_channels = json_get_int(obj.c_str(), "max_channels", 1);
        r.is_default = json_get_bool(obj.c_str(), "is_default", 0) == 1;
        char *dir = json_get_string(obj.c_str(), "direction");
        text_copy(r.direction, sizeof r.direction, dir ? dir : "both");
        std::free(dir);
    }
    return n;
}

// The list is replaced as a whole: a text without a devices array empties it.
static void take_devices(cs_audio *m, const char *text) {
    m->device_count = audio_devices_parse(text, m->devices, AUDIO_DEVICES);
}

// Runs for its own answer and from the backend and device answers, which may carry the same
// members.
void cs_audio_take_capture_channel(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->audio || err || !answer) return;
    capture_channel_view &v = cs->audio->capture;
    // Without the effective member the old texts stay in place and only known goes false, so
    // readers must test known first.
    if (json_field_kind(answer, "capture_channel_effective") == JSON_KIND_ABSENT) {
        v.known = false;
        return;
    }
    copy_member(answer, "capture_channel", v.capture_channel, sizeof v.capture_channel);
    copy_member(answer, "capture_channel_rig", v.capture_channel_rig, sizeof v.capture_channel_rig);
    copy_member(answer, "capture_channel_rig_source", v.capture_channel_rig_source, sizeof v.capture_channel_rig_source);
    copy_member(answer, "capture_channel_card", v.capture_channel_card, sizeof v.capture_channel_card);
    copy_member(answer, "capture_channel_effective", v.capture_channel_effective, sizeof v.capture_channel_effective);
    copy_member(answer, "capture_channel_source", v.capture_channel_source, sizeof v.capture_channel_source);
    copy_member(answer, "capture_channel_asked", v.capture_channel_asked, sizeof v.capture_channel_asked);
    copy_member(answer, "capture_channel_open", v.capture_channel_open, sizeof v.capture_channel_open);
    v.capture_channel_device_open = json_get_bool(answer, "capture_channel_device_open", 0) == 1;
    v.capture_channel_supported = json_get_bool(answer, "capture_channel_supported", 0) == 1;
    v.known = true;
}

// Carries the model and the two names to compare with through the untyped context of the array
// walk.
struct backend_fill {
    cs_audio *m;
    std::string current, fallback;
};

static void backend_one(const char *name, void *ctx) {
    backend_fill *f = static_cast<backend_fill *>(ctx);
    // Names beyond the table's size are dropped.
    if (f->m->backend_count >= AUDIO_BACKENDS) return;
    audio_backend_row &r = f->m->backends[f->m->backend_count++];
    text_copy(r.name, sizeof r.name, name);
    r.is_default = f->fallback == name;
    r.is_current = f->current == name;
}

// The current and default names have to be read before the walk over the backends, because
// backend_one marks each row by comparing with them. The row count is reset first, so a repeated
// answer replaces the list instead of adding to it.
void cs_audio_on_get_backends_resp(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->audio || err || !answer) return;
    cs_audio *m = cs->audio;
    cs_audio_take_capture_channel(cs, answer, nullptr);
    m->backend_count = 0;
    backend_fill f{m, "", ""};
    char *cur = json_get_string(answer, "current");
    char *def = json_get_string(answer, "default");
    f.current = cur ? cur : "";
    f.fallback = def ? def : "";
    std::free(cur);
    std::free(def);
    // The loopback address is overwritten only when the answer holds one as a string; otherwise
    // the last known address stays.
    if (json_field_kind(answer, "loopback_addr") == JSON_KIND_STRING)
        copy_member(answer, "loopback_addr", m->loopback_addr, sizeof m->loopback_addr);
    copy_member(answer, "capture_device", m->capture_device, sizeof m->capture_device);
    copy_member(answer, "playback_device", m->playback_device, sizeof m->playback_device);
    json_foreach_array_string(answer, "backends", backend_one, &f);
    // Starting a daemon passes the backend in use on; the core keeps its own copy for that.
    cs->audio_backend_count = 0;
    for (int i = 0; i < m->backend_count && i < CS_AUDIO_BACKENDS; i++) {
        cs_audio_backend &b = cs->audio_backends[cs->audio_backend_count++];
        text_copy(b.name, sizeof b.name, m->backends[i].name);
        b.is_default = m->backends[i].is_default;
        b.is_current = m->backends[i].is_current;
    }
}

void cs_audio_on_get_devices_resp(client_state *cs, const char *answer, const char *err) {
    if (!cs || !cs->audio) return;
    // Cleared before the error test, so a failed request does not block later ones. devices_stale
    // is cleared only by a good answer, which lets audio_model_reload_if_stale try again after a
    // failure.
    cs->audio->devices_asked = false;
    if (err || !answer) return;
    take_devices(cs->audio, answer);
    cs->audio->devices_stale = false;
    cs_audio_take_capture_channel(cs, answer, nullptr);
}

// The event carries the list itself, so no request is needed; both request flags are left as they
// are.
void cs_audio_on_devices_event(client_state *cs, const char *, const char *event) {
    if (!cs || !cs->audio || !event) return;
    take_devices(cs->audio, event);
}

void audio_model_devices_asked(cs_audio *m) {
    if (m) m->devices_stale = false;
}

// Can be called repeatedly: devices_asked holds back a second request while one is on its way. It
// is set only when the call was accepted, so a refused call is tried again next time.
void audio_model_reload_if_stale(client_state *cs) {
    if (!cs || !cs->audio || !cs->audio->devices_stale || cs->audio->devices_asked) return;
    cs->audio->devices_asked = act_call_model(cs, "get_audio_devices", nullptr, "cs_audio_on_get_devices_resp") == 0;
}

// ---- spectrum --------------------------------------------------------------------------------------

void spectrum_ring_push(spectrum_ring *r, const uint8_t *levels, int n) {
    if (!r) return;
    // A null levels pointer still pushes a row, filled with zeros.
    if (n < 0 || !levels) n = 0;
    if (n > SPECTRUM_BINS) n = SPECTRUM_BINS;
    // pushed counts the rows since the last reset and is not wrapped at the ring's size; its
    // remainder picks the slot, so a full ring loses its oldest row.
    uint8_t *row = r->rows[r->pushed % SPECTRUM_ROWS];
    if (n > 0) std::memcpy(row, levels, static_cast<size_t>(n));
    // The rest of the slot is zeroed, since it may still hold a longer row from the previous
    // round.
    std::memset(row + n, 0, static_cast<size_t>(SPECTRUM_BINS - n));
    r->pushed++;
}

uint32_t spectrum_ring_avail(const spectrum_ring *r) {
    if (!r) return 0;
    return r->pushed < SPECTRUM_ROWS ? r->pushed : uint32_t{SPECTRUM_ROWS};
}

// Row k is counted from the last reset and can be read until it is overwritten. With a ring of 4
// rows and 10 pushed, rows 6 to 9 are available and row 9 sits in slot 1; others give null.
const uint8_t *spectrum_ring_row(const spectrum_ring *r, uint32_t k) {
    if (!r || k >= r->pushed || r->pushed - k > SPECTRUM_ROWS) return nullptr;
    return r->rows[k % SPECTRUM_ROWS];
}

// Age 0 is the newest row. The availability test also rejects an empty ring, so the subtraction
// below cannot go under zero.
const uint8_t *spectrum_ring_row_age(const spectrum_ring *r, uint32_t a) {
    if (!r || a >= spectrum_ring_avail(r)) return nullptr;
    return r->rows[(r->pushed - 1 - a) % SPECTRUM_ROWS];
}

// The old levels stay in memory but cannot be reached, because both row lookups check against
// pushed.
void spectrum_ring_reset(spectrum_ring *r) {
    if (r) r->pushed = 0;
}

// The reason is logged only when it differs from the last one, so a stream of equally bad events
// prints one line. A good event clears it, and the next refusal is logged again.
static bool spectrum_refuse(cs_audio *m, const char *why) {
    if (std::strcmp(m->spectrum_refused, why) != 0) std::fprintf(stderr, "[spectrum] event refused: %s\n", why);
    text_copy(m->spectrum_refused, sizeof m->spectrum_refused, why);
    return false;
}

// Everything is checked before the model's format or rows change, so a refused event leaves the
// picture as it was.
bool spectrum_take(cs_audio *m, const char *event, int64_t now_ms) {
    if (!m || !event) return false;
    int64_t bin = 0, lo = 0, hi = 0, n = 0;
    if (!json_value_int64(json_member(event, "bin_hz"), &bin) || !json_value_int64(json_member(event, "db_lo"), &lo) ||
        !json_value_int64(json_member(event, "db_hi"), &hi) || !json_value_int64(json_member(event, "n"), &n))
        return spectrum_refuse(m, "no bin_hz, db_lo, db_hi or n field");
    // Since lo is below hi, testing lo against the lower limit and hi against the upper one bounds
    // both for the narrowing casts below.
    if (bin < 1 || lo >= hi || n < 1 || n > SPECTRUM_BINS || lo < INT32_MIN || hi > INT32_MAX || bin > INT32_MAX)
        return spectrum_refuse(m, "bin_hz, db_lo, db_hi or n out of range");
    const json_value q = json_member(event, "q");
    if (q.kind != JSON_KIND_STRING) return spectrum_refuse(m, "no q field");
    uint8_t levels[304];
    const int64_t got = base64_decode(q.begin, q.len, levels, sizeof levels);
    if (got != n) return spectrum_refuse(m, "q does not hold n levels");
    m->spectrum_refused[0] = 0;
    m->spectrum = spectrum_format{.bin_hz = static_cast<int32_t>(bin), .db_lo = static_cast<int32_t>(lo),
                                  .db_hi = static_cast<int32_t>(hi), .n = static_cast<int32_t>(n), .at_ms = now_ms};
    spectrum_ring_push(&m->spectrum_rows, levels, static_cast<int>(n));
    return true;
}

static int64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void cs_spectrum_on_event(client_state *cs, const char *, const char *event) {
    if (cs && cs->audio) spectrum_take(cs->audio, event, wall_ms());
}

// ---- sample rings ------------------------------------------------------------------------------

uint32_t cs_audio_ring_available(const audio_sample_ring *r) {
    // When write has gone round and is behind read, the unsigned difference wraps, and the
    // remainder is right only for a ring size that is a power of two. In a ring of 8, write 1 and
    // read 6 give 3: slots 6, 7 and 0.
    return r ? (r->write - r->read) % AUDIO_RING : 0;
}

// Equal positions mean empty, so the result may be less than n; the rest of out is not touched.
uint32_t cs_audio_ring_read(audio_sample_ring *r, float *out, uint32_t n) {
    if (!r || !out) return 0;
    uint32_t k = 0;
    while (k < n && r->read != r->write) {
        out[k++] = r->samples[r->read];
        r->read = (r->read + 1) % AUDIO_RING;
    }
    return k;
}

// Returns how many samples were stored, which is less than the event carried when the ring is
// nearly full. The sample rate is taken over even when no samples follow.
int audio_ring_take(audio_sample_ring *r, const char *event) {
    if (!r || !event) return 0;
    // One walk over the event's members: the samples' text is long, so it is passed over once.
    json_walk w;
    if (!json_object_open(&w, event, nullptr)) return 0;
    // An event without a sample_rate counts as 12000 Hz; one without frames stores nothing.
    int64_t rate = 12000, frames = 0;
    json_value b64, key, value;
    while (json_object_next(&w, &key, &value)) {
        if (json_key_is(key, "sample_rate"))
            json_value_int64(value, &rate);
        else if (json_key_is(key, "frames"))
            json_value_int64(value, &frames);
        else if (json_key_is(key, "samples_b64"))
            b64 = value;
    }
    r->sample_rate = static_cast<int32_t>(rate);
    if (frames < 1 || b64.kind != JSON_KIND_STRING) return 0;
    // The buffer is sized from the text, never from "frames": a huge count cannot overflow or
    // exhaust memory, and at most what was decoded is stored.
    const size_t cap = b64.len / 4 * 3 + 3;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[cap]);
    if (!bytes) return 0;
    const int64_t got = base64_decode(b64.begin, b64.len, bytes.get(), cap);
    if (got < 0) return 0;
    // Only whole 4-byte samples count: 10 decoded bytes make 2 samples.
    int64_t count = got / 4;
    if (count > frames) count = frames;
    // Room: one slot always stays empty; the rest of the samples is dropped, unread ones never overwritten.
    const int64_t room = AUDIO_RING - 1 - cs_audio_ring_available(r);
    if (count > room) count = room;
    int64_t done = 0;
    while (done < count) {
        // A copy that crosses the end of the array takes two rounds: in a ring of 8 with write at
        // 6, four samples go to slots 6 and 7, then to 0 and 1.
        const int64_t run = std::min<int64_t>(count - done, AUDIO_RING - r->write);
        // The samples are little-endian floats, as this machine keeps them.
        std::memcpy(&r->samples[r->write], bytes.get() + 4 * done, static_cast<size_t>(run) * 4);
        r->write = static_cast<uint32_t>((r->write + run) % AUDIO_RING);
        done += run;
    }
    return static_cast<int>(count);
}

void cs_audio_rx_on_event(client_state *cs, const char *, const char *event) {
    if (cs && cs->audio) audio_ring_take(&cs->audio->rx, event);
}

void cs_audio_tx_on_event(client_state *cs, const char *, const char *event) {
    if (cs && cs->audio) audio_ring_take(&cs->audio->tx, event);
}

// Stream rows are matched by stream name, answer rows by the handler name given with the request,
// as audio_model_reload_if_stale does. Both spellings must agree or the answer finds no handler.
static const cr_row k_rows[] = {
    {.stream = "audio_devices", .type = nullptr, .on_event = cs_audio_on_devices_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "audio_rx", .type = nullptr, .on_event = cs_audio_rx_on_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "audio_tx", .type = nullptr, .on_event = cs_audio_tx_on_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = "spectrum", .type = nullptr, .on_event = cs_spectrum_on_event, .answer = nullptr, .on_answer = nullptr},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_audio_on_get_backends_resp", .on_answer = cs_audio_on_get_backends_resp},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_audio_on_get_devices_resp", .on_answer = cs_audio_on_get_devices_resp},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_audio_take_capture_channel", .on_answer = cs_audio_take_capture_channel},
};

bool audio_model_register() { return cr_register("audio", k_rows); }
