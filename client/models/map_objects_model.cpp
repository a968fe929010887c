/*
 * Keeps the table of map objects: adding, deleting with one undo, expiry, the saved JSON text, and
 * the merge of a station copy with edits made here. Edits mark the table unsaved and stamp the
 * time; map_objects_serialize writes it out and map_objects_apply reads a copy back. Whether that
 * copy replaces the table or is merged depends on the unsaved flag. The merge rests on
 * sync_next_id, below which ids were known to the station, and on deleted_ids, the station's
 * objects removed here since; map_objects_saved brings both up to date after a save. Removal moves
 * the last object into the gap, so an index does not outlive a delete, while an id survives until
 * a merge has to renumber it.
 */
#include "client/models/map_objects_model.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/geo.h"
#include "client/core/zevra_proto.h"
#include "client/models/map_objects_air.h"
#include "client/models/model_answers.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"

namespace {

// One slot for the whole process: a second undoable delete replaces the first. obj means something
// only while held is set.
struct undo_slot {
    cs_map_object obj;
    int64_t deleted_ms = 0;
    bool held = false;
};
undo_slot g_undo;

// The link's clock, used for change and undo times. The times stored in the objects come from the
// wall clock instead, so the two must not be compared.
int64_t frame_ms() { return zevra_link_now_ms(); }

void changed(cs_map_objects *m) {
    m->unsaved = true;
    m->changed_ms = frame_ms();
}

// ---- the saved text ----

// A bounded writer: pieces are appended whole or not at all; need counts every piece offered.
struct text_out {
    char *buf;
    // Counts the terminating zero, so at most size - 1 characters fit.
    size_t size;
    size_t len = 0;
    size_t need = 0;
    // Set by the first piece that does not fit. It also refuses later, smaller pieces, so objects
    // are cut off at the end and not left out of the middle.
    bool stopped = false;
};

void put(text_out *o, const std::string &piece) {
    // Counted before any refusal, which lets a call with too small a buffer still learn the full
    // length.
    o->need += piece.size();
    if (o->stopped) return;
    // The extra 1 is for the terminating zero: with size 10 and len 6 a piece of 3 fits, and a
    // piece of 4 stops the writer.
    if (o->len + piece.size() + 1 > o->size) {
        o->stopped = true;
        return;
    }
    std::memcpy(o->buf + o->len, piece.data(), piece.size());
    o->len += piece.size();
    o->buf[o->len] = '\0';
}

// Appends the pieces of one saved object: numbers through to_chars (exactly printf's digits, without
// its cost, which a full table would pay thousands of times), texts without escapes.
struct obj_writer {
    // Reused from object to object; clearing it normally keeps the memory, so a full table does
    // not allocate for each one.
    std::string s;
    void lit(const char *t) { s += t; }
    void i64(int64_t v) {
        char b[24];
        s.append(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b));
    }
    void u32(uint32_t v) {
        char b[16];
        s.append(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b));
    }
    // Fixed notation with prec decimals, as "%.*f" writes it.
    void fix(double v, int prec) {
        // Room for the largest double in fixed notation: 309 digits before the point, a sign, the
        // point and the few decimals used here.
        char b[400];
        const std::to_chars_result r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, prec);
        s.append(b, r.ec == std::errc() ? size_t(r.ptr - b) : 0);
    }
    // A text as the saved form keeps it: no control characters, quotes or backslashes, at most 319.
    void text(const char *t) {
        size_t n = 0;
        for (const char *p = t; *p && n < 319; p++) {
            const unsigned char c = static_cast<unsigned char>(*p);
            // Dropped, not escaped, so these characters are gone after a save and a load. Bytes
            // above 127 pass, which keeps UTF-8 text. Dropped characters do not count towards the
            // 319.
            if (c < 32 || c == '"' || c == '\\') continue;
            s += char(c);
            n++;
        }
    }
};

// One object, after a comma when it follows another (one piece: never a comma without its object).
void object_text(const cs_map_object &o, bool comma, obj_writer *w) {
    w->s.clear();
    w->lit(comma ? ",{\"id\":" : "{\"id\":");
    w->i64(o.id);
    w->lit(",\"kind\":");
    w->i64(o.kind);
    w->lit(",\"lat\":");
    w->fix(o.lat, 6);
    w->lit(",\"lon\":");
    w->fix(o.lon, 6);
    w->lit(",\"label\":\"");
    w->text(o.label);
    w->lit("\",\"notes\":\"");
    w->text(o.notes);
    w->lit("\",\"owner\":\"");
    w->text(o.owner);
    w->lit("\",\"symbol\":\"");
    w->text(o.symbol);
    w->lit("\",\"color\":");
    w->i64(o.color);
    w->lit(",\"created_ms\":");
    w->i64(o.created_ms);
    w->lit(",\"updated_ms\":");
    w->i64(o.updated_ms);
    w->lit(",\"expiry_ms\":");
    w->i64(o.expiry_ms);
    w->lit(",\"radius_m\":");
    w->fix(o.radius_m, 1);
    // From here on members are left out when they hold nothing to keep; the loader reads a missing
    // number as 0 and a missing text as empty.
    if (o.shape != 0) {
        w->lit(",\"shape\":");
        w->i64(o.shape);
    }
    if (o.point_count >= 1) {
        w->lit(",\"pts\":[");
        // The count itself is not saved: loading gets it back from the number of pairs in the
        // array.
        for (int i = 0; i < o.point_count && i < MAP_OBJECT_PTS_MAX; i++) {
            w->lit(i ? ",[" : "[");
            w->fix(o.pts[i][0], 6);
            w->lit(",");
            w->fix(o.pts[i][1], 6);
            w->lit("]");
        }
        w->lit("]");
    }
    // Bearing and range are kept for this shape only; in an object of another shape they read 0
    // after a load.
    if (o.shape == 3) {
        w->lit(",\"brg\":");
        w->fix(o.brg, 1);
        w->lit(",\"rng\":");
        w->fix(o.rng, 1);
    }
    // One of the four tested values is enough to write all six. Course and speed do not trigger
    // it, so without a fill, motion, shared or rings value they are not saved.
    if (o.fill || o.motion || o.shared || o.rings > 0) {
        const struct {
            const char *name;
            int value;
        } flags[] = {{",\"fill\":", o.fill},     {",\"crs\":", o.crs},       {",\"spd\":", o.spd},
                     {",\"motion\":", o.motion}, {",\"shared\":", o.shared}, {",\"rings\":", o.rings}};
        for (const auto &f : flags) {
            w->lit(f.name);
            w->i64(f.value);
        }
    }
    if (o.group[0]) {
        w->lit(",\"group\":\"");
        w->text(o.group);
        w->lit("\"");
    }
    // The send marks go together: a withdrawal time alone still writes the addressee, outbox id
    // and signature.
    if (o.sent_ms > 0 || o.sent_sig != 0 || o.withdrawn_ms > 0) {
        w->lit(",\"sent_ms\":");
        w->i64(o.sent_ms);
        w->lit(",\"sent_to\":\"");
        w->text(o.sent_to);
        w->lit("\",\"sent_tx\":");
        w->i64(o.sent_tx);
        w->lit(",\"sent_sig\":");
        w->u32(o.sent_sig);
        w->lit(",\"withdrawn_ms\":");
        w->i64(o.withdrawn_ms);
    }
    w->lit("}");
}

// ---- loading ----

// The members of one saved object, found in one pass over its text.
enum obj_field {
    // Indexes into FIELD_NAMES, so both lists must keep the same order. A new member goes before
    // F_COUNT, which sizes the arrays.
    F_ID, F_KIND, F_COLOR, F_CREATED, F_UPDATED, F_EXPIRY, F_LAT, F_LON, F_RADIUS, F_BRG, F_RNG, F_SHAPE, F_FILL,
    F_MOTION, F_SHARED, F_CRS, F_SPD, F_RINGS, F_PTS, F_LABEL, F_NOTES, F_GROUP, F_OWNER, F_SYMBOL, F_SENT_MS,
    F_SENT_TX, F_SENT_SIG, F_WITHDRAWN, F_SENT_TO, F_COUNT
};
const char *const FIELD_NAMES[F_COUNT] = {
    "id", "kind", "color", "created_ms", "updated_ms", "expiry_ms", "lat", "lon", "radius_m", "brg",
    "rng", "shape", "fill", "motion", "shared", "crs", "spd", "rings", "pts", "label",
    "notes", "group", "owner", "symbol", "sent_ms", "sent_tx", "sent_sig", "withdrawn_ms", "sent_to"};

// Anything but a number that fits gives 0, so a flag saved as true instead of 1 reads as not set.
int64_t int_of(const json_value &v) {
    int64_t x = 0;
    return v.kind == JSON_KIND_NUMBER && json_value_int64(v, &x) ? x : 0;
}

double dbl_of(const json_value &v) {
    double d = 0;
    return v.kind == JSON_KIND_NUMBER && json_value_double(v, &d) ? d : 0;
}

// A text member cut to the field at a character boundary.
void text_of(const json_value &v, char *dst, size_t size) {
    dst[0] = '\0';
    if (v.kind != JSON_KIND_STRING) return;
    // Without a backslash the raw bytes already are the text, which saves decoding it. This is the
    // usual case, as the writer drops backslashes.
    if (!std::memchr(v.begin, '\\', v.len)) {
        // Copies at most size bytes, one more than the field can hold, and leaves the cut to
        // text_copy: of a 40-byte text for a 24-byte field, 24 bytes are copied and at most 23
        // kept.
        text_copy(dst, size, std::string(v.begin, v.len < size ? v.len : size).c_str(), size - 1, TEXT_CUT_UTF8);
        return;
    }
    text_copy(dst, size, json_string_text(v).c_str(), size - 1, TEXT_CUT_UTF8);
}

// Takes the next free place without checking, so the caller must make sure that count is below
// MAP_OBJECTS_MAX.
void load_object(cs_map_objects *m, const json_value &el) {
    model_field f[F_COUNT];
    for (int i = 0; i < F_COUNT; i++) f[i].name = FIELD_NAMES[i];
    model_read_fields(el, f, F_COUNT);
    cs_map_object &o = m->objects[m->count++];
    o = cs_map_object{};
    o.id = int_of(f[F_ID].value);
    o.kind = int(int_of(f[F_KIND].value));
    o.color = int(int_of(f[F_COLOR].value));
    o.created_ms = int_of(f[F_CREATED].value);
    o.updated_ms = int_of(f[F_UPDATED].value);
    o.expiry_ms = int_of(f[F_EXPIRY].value);
    o.lat = dbl_of(f[F_LAT].value);
    o.lon = dbl_of(f[F_LON].value);
    o.radius_m = dbl_of(f[F_RADIUS].value);
    o.brg = dbl_of(f[F_BRG].value);
    o.rng = dbl_of(f[F_RNG].value);
    o.shape = int(int_of(f[F_SHAPE].value));
    // An unknown shape becomes 0, so the rest of the code only meets 0 to 3 from a saved text.
    if (o.shape < 0 || o.shape > 3) o.shape = 0;
    o.fill = int_of(f[F_FILL].value) != 0;
    o.motion = int_of(f[F_MOTION].value) != 0;
    o.shared = int_of(f[F_SHARED].value) != 0;
    o.crs = int(int_of(f[F_CRS].value));
    o.spd = int(int_of(f[F_SPD].value));
    o.rings = int(int_of(f[F_RINGS].value) & 3);
    const json_value &pts = f[F_PTS].value;
    if (pts.kind == JSON_KIND_ARRAY) o.point_count = map_points_read(pts.begin, pts.len, o.pts, MAP_OBJECT_PTS_MAX);
    text_of(f[F_LABEL].value, o.label, sizeof o.label);
    text_of(f[F_NOTES].value, o.notes, sizeof o.notes);
    text_of(f[F_GROUP].value, o.group, sizeof o.group);
    text_of(f[F_OWNER].value, o.owner, sizeof o.owner);
    text_of(f[F_SYMBOL].value, o.symbol, sizeof o.symbol);
    o.sent_ms = int_of(f[F_SENT_MS].value);
    o.sent_tx = int_of(f[F_SENT_TX].value);
    o.sent_sig = uint32_t(int_of(f[F_SENT_SIG].value));
    o.withdrawn_ms = int_of(f[F_WITHDRAWN].value);
    text_of(f[F_SENT_TO].value, o.sent_to, sizeof o.sent_to);
    // Objects saved without a signature count as unchanged since their send.
    if (o.shared && o.sent_sig == 0) o.sent_sig = mo_air_sig(o);
    // Run for each object, since ids below next_id are later taken as given out, even if the saved
    // counter was too low.
    m->next_id = model_next_id(m->next_id, o.id);
}

// ---- merging a read with local changes ----

int index_of(const cs_map_objects *m, int64_t id) {
    for (int i = 0; i < m->count; i++)
        if (m->objects[i].id == id) return i;
    return -1;
}

// A label the model or the tools gave ("Line 3") follows its object's new id.
void relabel(cs_map_object *o, int64_t old_id) {
    static const char *const k_words[] = {"Marker", "Object", "Line", "Area", "Vector", "Circle", "Datum"};
    for (const char *word : k_words) {
        char was[40];
        std::snprintf(was, sizeof was, "%s %" PRId64, word, old_id);
        if (std::strcmp(o->label, was) == 0) {
            std::snprintf(o->label, sizeof o->label, "%s %" PRId64, word, o->id);
            return;
        }
    }
}

// Puts the local objects over the station's copy just read; known_next is what the station was
// known to hold before it (ids below it), local_next the local id counter. The id of the local
// selected object where it ended, 0 when it is gone.
int64_t mo_keep_local(cs_map_objects *m, std::vector<cs_map_object> &local, int local_sel, int64_t known_next,
                      int64_t local_next) {
    // First takes out of the station's copy what was deleted here. It runs backwards because the
    // last object fills the gap, and that one has been checked already.
    for (int i = m->count - 1; i >= 0; i--)
        if (std::find(m->deleted_ids.begin(), m->deleted_ids.end(), m->objects[i].id) != m->deleted_ids.end()) {
            m->objects[i] = m->objects[m->count - 1];
            m->count--;
        }
    // Starts above both counters, so a renumbered object cannot collide with an id of the
    // station's or with a local one still to come.
    int64_t fresh = std::max(m->next_id, local_next);
    int64_t sel_id = 0;
    for (size_t k = 0; k < local.size(); k++) {
        cs_map_object &o = local[k];
        const int at = index_of(m, o.id);
        // known_next tells the two cases apart: below it the station had the object, so its
        // absence now means a deletion; from it upwards the object was made here.
        if (o.id < known_next) {
            // An object the station had: the local edit wins; gone there, it was deleted elsewhere.
            if (at < 0) continue;
            m->objects[at] = o;
        } else {
            // Made here since: an id the station took or gave out meanwhile makes it a new one.
            if (at >= 0 || o.id < m->next_id) {
                const int64_t old_id = o.id;
                o.id = fresh++;
                relabel(&o, old_id);
            }
            if (m->count >= MAP_OBJECTS_MAX) {
                log_write(LOG_WARN, LOG_CAT_GENERAL,
                          "map objects: object %" PRId64 " made here is dropped: the station's copy fills the table",
                          o.id);
                continue;
            }
            m->objects[m->count++] = o;
        }
        // Compares with the place in the local copy, because places in the table have shifted. A
        // selected object that was skipped above leaves 0.
        if (int(k) == local_sel) sel_id = o.id;
    }
    m->next_id = std::max(m->next_id, fresh);
    // Marks the table unsaved again, since the merged result is on neither side yet and
    // map_objects_apply has just cleared the flag.
    changed(m);
    return sel_id;
}

// ---- answers ----

void on_apply(client_state *cs, const char *answer, const char *err) {
    // A failed read leaves the table and its unsaved edits as they were.
    if (err) return;
    map_objects_apply(cs->map_objects, answer);
}

// Drops the undo slot whether or not the answer carries an error.
void on_undo_forget(client_state *, const char *, const char *) { map_objects_undo_forget(); }

const cr_row ROWS[] = {
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_map_object_undo_forget",
     .on_answer = on_undo_forget},
    {.stream = nullptr, .type = nullptr, .on_event = nullptr, .answer = "cs_map_objects_apply", .on_answer = on_apply},
};

}  // namespace

cs_map_objects *map_objects_model_create() { return new (std::nothrow) cs_map_objects; }

void map_objects_model_destroy(cs_map_objects *m) { delete m; }

bool map_objects_model_register() { return cr_register("map_objects", ROWS); }

// Puts the object at the end of the table and selects it. Returns its index, or -1 when the table
// is full, in which case nothing has changed.
int map_objects_add(cs_map_objects *m, const char *owner, double lat, double lon, const char *label) {
    if (!m || m->count >= MAP_OBJECTS_MAX) return -1;
    const int i = m->count++;
    cs_map_object &o = m->objects[i];
    o = cs_map_object{};
    // Taken before the label is made, because a default label carries the id.
    o.id = m->next_id++;
    o.lat = lat;
    o.lon = lon;
    o.created_ms = o.updated_ms = platform_wall_ms();
    // The colour follows the place in the table, cycling through 0 to 7: the object at index 9
    // gets colour 1.
    o.color = i % 8;
    text_copy(o.symbol, sizeof o.symbol, "*");
    if (label && label[0])
        text_copy(o.label, sizeof o.label, label, sizeof o.label - 1, TEXT_CUT_UTF8);
    else
        std::snprintf(o.label, sizeof o.label, "Marker %" PRId64, o.id);
    if (owner && owner[0]) text_copy(o.owner, sizeof o.owner, owner);
    m->selected = i;
    changed(m);
    return i;
}

// Builds on map_objects_add, which places the object at the first point and marks the table
// changed; shape and points are filled in afterwards. Points beyond MAP_OBJECT_PTS_MAX are
// dropped.
int map_objects_add_shape(cs_map_objects *m, const char *owner, int shape, const double *lats, const double *lons,
                          int count, const char *label) {
    if (!m || !lats || !lons || count <= 0) return -1;
    const int i = map_objects_add(m, owner, lats[0], lons[0], label);
    if (i < 0) return -1;
    cs_map_object &o = m->objects[i];
    o.shape = shape;
    const bool named = label && label[0];
    // Only these two shapes keep a list of points. An unnamed one also loses the "Marker" label
    // that map_objects_add gave it; an unnamed object of a shape not handled here keeps it.
    if (shape == 1 || shape == 2) {
        o.point_count = count < MAP_OBJECT_PTS_MAX ? count : MAP_OBJECT_PTS_MAX;
        for (int k = 0; k < o.point_count; k++) {
            o.pts[k][0] = lats[k];
            o.pts[k][1] = lons[k];
        }
        if (!named) std::snprintf(o.label, sizeof o.label, "%s %" PRId64, shape == 1 ? "Line" : "Area", o.id);
    } else if (shape == 3 && !named) {
        std::snprintf(o.label, sizeof o.label, "Vector %" PRId64, o.id);
    }
    return i;
}

void map_objects_delete(cs_map_objects *m, int index) {
    if (!m || index < 0 || index >= m->count) return;
    const int last = m->count - 1;
    // The selection follows the move: deleting index 1 of 5 while 4 is selected makes 1 the
    // selected index. This test comes first, so deleting the selected last object clears the
    // selection.
    if (m->selected == index)
        m->selected = -1;
    else if (m->selected == last)
        m->selected = index;
    // The station holds it until the next save: a read before then must not bring it back.
    if (m->objects[index].id < m->sync_next_id) m->deleted_ids.push_back(m->objects[index].id);
    // Fills the gap with the last object instead of shifting the rest, so the order of the table
    // is not kept.
    if (index != last) m->objects[index] = m->objects[last];
    m->count--;
    changed(m);
}

void map_objects_delete_undoable(cs_map_objects *m, int index) {
    if (!m || index < 0 || index >= m->count) return;
    // Copied before the delete, which overwrites this place in the table.
    g_undo.obj = m->objects[index];
    g_undo.deleted_ms = frame_ms();
    g_undo.held = true;
    map_objects_delete(m, index);
}

// Points into the slot itself, so the contents change with the next undoable delete. The time
// limit is not tested here; deleted_ms lets the caller do it.
const cs_map_object *map_objects_undo_peek(int64_t *deleted_ms) {
    if (!g_undo.held) return nullptr;
    if (deleted_ms) *deleted_ms = g_undo.deleted_ms;
    return &g_undo.obj;
}

void map_objects_undo_forget() { g_undo.held = false; }

bool map_objects_undo_delete(cs_map_objects *m) {
    if (!m || !g_undo.held) return false;
    // The slot is spent before the checks: an undo refused for age, a full table or a duplicate id
    // cannot be tried again.
    g_undo.held = false;
    if (m->count >= MAP_OBJECTS_MAX || frame_ms() - g_undo.deleted_ms > MAP_OBJECT_UNDO_MS) return false;
    // A read may have put an object with this id into the table meanwhile, and ids must stay
    // unique for the lookups by id.
    for (int i = 0; i < m->count; i++)
        if (m->objects[i].id == g_undo.obj.id) return false;
    m->objects[m->count] = g_undo.obj;
    m->selected = m->count++;
    // Otherwise the next merge would take the restored object out of the station's copy and then,
    // finding it missing there, drop the local one too.
    std::erase(m->deleted_ids, g_undo.obj.id);
    changed(m);
    return true;
}

void map_objects_touch(cs_map_objects *m, int index) {
    if (!m || index < 0 || index >= m->count) return;
    m->objects[index].updated_ms = platform_wall_ms();
    changed(m);
}

// Tells whether the moved object has been sent before, in which case the position that went out
// may now be out of date.
bool map_objects_move_done(cs_map_objects *m, int index) {
    if (!m || index < 0 || index >= m->count) return false;
    map_objects_touch(m, index);
    return m->objects[index].shared != 0;
}

void map_objects_tick_expiry(cs_map_objects *m) {
    if (!m) return;
    // Read once, so one pass measures every object against the same moment. An expiry of 0 means
    // that the object does not expire.
    const int64_t now = platform_wall_ms();
    // Backwards: the object moved into a freed place has been checked already.
    for (int i = m->count - 1; i >= 0; i--)
        if (m->objects[i].expiry_ms > 0 && m->objects[i].expiry_ms <= now) map_objects_delete(m, i);
}

// Returns the length of the complete text without its terminating zero, also when less was
// written. The text is complete only if the result is below size; a caller with too small a buffer
// needs result + 1 bytes.
size_t map_objects_serialize(const cs_map_objects *m, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    text_out o{buf, size};
    o.stopped = !m || size <= 15;  // too small for any text: empty, but the need is still counted
    if (!m) return 0;
    obj_writer w;
    w.s.reserve(4096);
    w.lit("{\"v\":1,\"next_id\":");
    w.i64(m->next_id);
    w.lit(",\"objects\":[");
    put(&o, w.s);
    for (int i = 0; i < m->count; i++) {
        // Each object is one piece together with its leading comma, so a full buffer cannot leave
        // half an object.
        object_text(m->objects[i], i > 0, &w);
        put(&o, w.s);
    }
    // The close goes in when it fits, even after a piece that did not.
    const size_t need = o.need + 2;
    if (size > 15) {
        o.stopped = false;
        put(&o, "]}");
    }
    return need;
}

// Remembers the local state, resets the table, loads the text, then merges if there were unsaved
// edits. An empty text still counts as loaded and, with nothing unsaved, leaves an empty table.
void map_objects_apply(cs_map_objects *m, const char *text) {
    if (!m) return;
    // Local changes not yet saved survive the read; without them the station's copy is the table.
    std::vector<cs_map_object> local;
    int local_sel = -1;
    // The selection is carried over by id, since the station's copy may hold the object at another
    // index.
    int64_t sel_id = m->selected >= 0 && m->selected < m->count ? m->objects[m->selected].id : 0;
    const int64_t local_next = m->next_id;
    const bool keep = m->unsaved;
    if (keep) {
        // A full copy, because loading writes into the same array.
        local.assign(m->objects, m->objects + m->count);
        local_sel = m->selected;
        // The merge may renumber the selected object, so its id is taken from mo_keep_local
        // instead.
        sel_id = 0;
    } else {
        m->deleted_ids.clear();
    }
    m->count = 0;
    m->selected = -1;
    m->next_id = 1;
    m->unsaved = false;
    m->loaded = true;
    if (text && text[0]) {
        // The saved counter comes first; load_object then brings it up to date with the ids it
        // meets.
        m->next_id = model_next_id(json_get_int64(text, "next_id", 1), 0);
        const json_value arr = json_member(text, "objects");
        json_walk w;
        if (arr.kind == JSON_KIND_ARRAY && json_array_open(&w, arr)) {
            json_value el;
            while (m->count < MAP_OBJECTS_MAX && json_array_next(&w, &el))
                if (el.kind == JSON_KIND_OBJECT) load_object(m, el);
        }
    }
    // Read before it is replaced, as the merge needs the limit from before this read. With an old
    // limit of 5 and a new one of 8, an object made here as 6 would otherwise pass for one the
    // station had, and be dropped or overwrite another.
    const int64_t known_next = m->sync_next_id;
    m->sync_next_id = m->next_id;
    if (keep) sel_id = mo_keep_local(m, local, local_sel, known_next, local_next);
    // With sel_id 0 the loop does not run and nothing stays selected.
    for (int i = 0; i < m->count && sel_id; i++)
        if (m->objects[i].id == sel_id) m->selected = i;
}

void map_objects_saved(cs_map_objects *m) {
    if (!m) return;
    // Once saved, the station holds the objects made so far, so deleting one of them from now on
    // must be recorded for the next merge.
    m->sync_next_id = m->next_id;
    m->deleted_ids.clear();
}

// Reads pairs up to the first malformed one and keeps those before it: "[[1,2],[3,4],[5]]" gives
// 2. The outer bracket may be missing, and stray commas between pairs are skipped.
int map_points_read(const char *text, size_t len, double (*pts)[2], int max) {
    if (!text || !pts) return 0;
    const char *p = text, *end = text + len;
    auto blanks = [&p, end] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
    };
    // A number that starts and ends inside the array's text.
    auto number = [&p, end](double *out) {
        // Tested first because strtod by itself would skip leading blanks of its own and accept
        // words such as "nan".
        if (p >= end || !(*p == '-' || *p == '+' || *p == '.' || (*p >= '0' && *p <= '9'))) return false;
        char *stop = nullptr;
        *out = std::strtod(p, &stop);
        // strtod does not know the end of the array, so a number that runs past it is refused.
        if (stop == p || stop > end) return false;
        p = stop;
        return true;
    };
    if (p < end && *p == '[') p++;
    int n = 0;
    while (n < max) {
        while (p < end && (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
        if (p >= end || *p != '[') break;
        p++;
        double lat = 0, lon = 0;
        blanks();
        if (!number(&lat)) break;
        blanks();
        if (p >= end || *p != ',') break;
        p++;
        blanks();
        if (!number(&lon)) break;
        blanks();
        if (p >= end || *p != ']') break;
        p++;
        // Stored only after the closing bracket, so a broken pair leaves no trace in pts.
        pts[n][0] = lat;
        pts[n][1] = lon;
        n++;
    }
    return n;
}

// Finds the objects by id, since indexes may have moved since the send; ids no longer in the table
// are skipped. The marks are part of the saved text, so the table becomes unsaved, stamped with
// the caller's clock.
bool map_objects_model_mark_sent(cs_map_objects *m, const int64_t *ids, int count, const char *dst, int64_t tx_id,
                                 bool withdrawn, int64_t wall_ms, int64_t now_ms) {
    if (!m || !ids) return false;
    bool any = false;
    for (int i = 0; i < count; i++)
        for (int k = 0; k < m->count; k++)
            if (m->objects[k].id == ids[i]) {
                if (withdrawn)
                    mo_mark_withdrawn(&m->objects[k], dst, wall_ms, tx_id);
                else
                    mo_mark_sent(&m->objects[k], dst, wall_ms, tx_id);
                any = true;
            }
    if (any) {
        m->unsaved = true;
        m->changed_ms = now_ms;
    }
    return any;
}

// Cell widths of the Maidenhead locator grid in degrees: 20 for two characters, 2 for four and 5
// minutes for six. Each cell is half as high as it is wide.
double mg_cell_lon(int level) { return level == 1 ? 20.0 : level == 2 ? 2.0 : level == 3 ? 1.0 / 12.0 : 0.0; }

double mg_cell_lat(int level) { return mg_cell_lon(level) / 2.0; }

// Picks the finest level whose cell width times p is at least m. With p = 6, 0.5 gives level 3, 10
// gives 2, 100 gives 1 and 130 gives 0. The limits repeat the widths in mg_cell_lon and must
// change with them.
int mg_level(double p, double m) {
    if (m <= p / 12.0) return 3;
    if (m <= 2.0 * p) return 2;
    if (m <= 20.0 * p) return 1;
    return 0;
}

// The grid line at or below v: for v = -3, origin -180 and step 20 it is -20. floor, unlike a
// cast, also rounds downwards for values below the origin. A step of 0, as level 0 has, returns v
// itself.
double mg_first(double v, double origin, double step) {
    return step > 0 ? std::floor((v - origin) / step) * step + origin : v;
}

int mg_name(int level, double lat, double lon, char *buf, size_t size) {
    // Asks for room for six characters and the zero at every level. The negated range test also
    // refuses a latitude that is not a number.
    if (level < 1 || level > 3 || !buf || size <= 6 || !(lat >= -90 && lat <= 90) || !std::isfinite(lon)) return 0;
    // Wraps the longitude into -180 up to but not including 180: 190 becomes -170, and -190
    // becomes 170 through the correction for a negative remainder.
    lon = std::fmod(lon + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    lon -= 180.0;
    // The pole lies on the upper edge of the last row, so it is moved just inside to get that
    // row's name.
    if (lat == 90) lat = 89.999999999;
    char loc[16];
    if (geo_latlon_to_grid(lat, lon, 6, loc, sizeof loc) == 0) return 0;
    // The six-character name starts with the coarser ones, so level 2 simply keeps its first four
    // characters.
    text_copy(buf, size, loc, size_t(level * 2));
    return 1;
}

// Lists the groups in the order they first appear. Once max names are held, new groups are left
// out while known ones go on counting: groups A, B, A with max 1 give A with 2.
int map_objects_groups(const cs_map_objects *m, char (*names)[24], int *counts, int max) {
    int n = 0;
    for (int i = 0; m && i < m->count; i++) {
        const char *g = m->objects[i].group;
        if (!g[0]) continue;
        int at = -1;
        for (int j = 0; j < n; j++)
            if (std::strcmp(names[j], g) == 0) at = j;
        if (at >= 0) {
            counts[at]++;
        } else if (n < max) {
            text_copy(names[n], sizeof names[n], g);
            counts[n++] = 1;
        }
    }
    return n;
}
