/*
 * Packs map objects into a byte payload and unpacks them again, field by field in the same order,
 * so a change to one direction has to be mirrored in the other. Encoding checks the whole batch
 * first, picks the format number from whether a live object carries a group, then writes through
 * one byte_writer. Decoding reads through one byte_reader, whose ok flag is tested after groups of
 * reads. Degrees travel as signed 24-bit steps, and out-of-range numbers are clamped rather than
 * refused.
 */
#include "common/payloads/payload_overlay.h"

#include <cmath>
#include <cstring>

#include "common/payloads/payload_bytes.h"

namespace {

constexpr double kCoordMax = 8388607.0;  // largest signed 24-bit value
// Layout of the flags byte: shape in bits 0 to 2, then three single-bit marks, and the ring count
// in bits 6 and 7.
constexpr uint8_t kShapeMask = 0x07, kFill = 0x08, kTombstone = 0x10, kMotion = 0x20;

// v rounded half away from zero and clamped to [lo, hi]; not-a-number counts as 0.
long rounded(double v, long lo, long hi) {
    if (std::isnan(v)) return lo > 0 ? lo : (hi < 0 ? hi : 0);
    double r = std::round(v);
    if (r < (double)lo) return lo;
    if (r > (double)hi) return hi;
    return (long)r;
}

// Scales so that plus or minus full lands on the 24-bit limits: 45 of 90 degrees gives 4194303.5,
// stored as 4194304.
int32_t to_grid(double deg, double full) {
    return (int32_t)rounded(deg * kCoordMax / full, -8388607, 8388607);
}

// Courses travel in two-degree steps, odd values rounding up: 45 becomes 23 and is read back as
// 46.
uint8_t course_units(int32_t crs) {
    if (crs < 0) return 0;
    return crs <= 360 ? (uint8_t)((crs + 1) / 2) : 180;
}

uint8_t speed_byte(int32_t spd) { return spd < 0 ? 0 : (spd > 254 ? 254 : (uint8_t)spd); }

// The result stays within 0 to 3599: -0.5 wraps to 359.5 and gives 3595, while 359.96 rounds to
// 3600 and becomes 0.
uint16_t bearing_tenths(double brg) {
    if (!std::isfinite(brg)) return 0;
    double b = std::fmod(brg, 360.0);
    if (b < 0) b += 360.0;
    long t = rounded(b * 10.0, 0, 3600);
    return t == 3600 ? 0 : (uint16_t)t;
}

char printable(char c) { return c >= 32 && c <= 126 ? c : '*'; }

void put_text(byte_writer &w, const char *text, size_t max) {
    size_t n = strnlen(text, max);
    w.u8((uint8_t)n);
    w.bytes(text, n);
}

// Needs max + 1 bytes at dst for the terminator. A length above max fails the decode instead of
// being cut.
bool get_text(byte_reader &r, char *dst, size_t max) {
    size_t n = r.u8();
    if (!r.ok || n > max) return false;
    const uint8_t *b = r.take(n);
    if (!b) return false;
    memcpy(dst, b, n);
    dst[n] = 0;
    return true;
}

}  // namespace

int overlay_encode(const overlay_object *objs, int count, uint8_t *out, size_t cap) {
    if (!objs || !out || count < 1 || count > OVERLAY_MAX_OBJECTS) return -1;
    bool grouped = false;
    for (int i = 0; i < count; i++) {
        if (objs[i].shape > OVERLAY_VECTOR || objs[i].npts < 0 || objs[i].npts > OVERLAY_MAX_PTS) return -1;
        // A tombstone's group is not sent, so it does not switch the batch to format 2.
        if (!objs[i].tombstone && objs[i].group[0]) grouped = true;
    }
    byte_writer w{out, cap};
    w.u8(grouped ? 2 : 1);
    w.u8((uint8_t)count);
    for (int i = 0; i < count; i++) {
        const overlay_object &o = objs[i];
        bool live = !o.tombstone;
        uint8_t flags = o.shape;
        if (o.fill) flags |= kFill;
        if (o.motion) flags |= kMotion;
        // A tombstone keeps its shape and id but sends zeros and empty texts, so its field layout
        // matches that of a live object.
        if (!live)
            flags |= kTombstone;
        else
            flags |= (uint8_t)((o.rings > 3 ? 3 : o.rings) << 6);
        w.u8(flags);
        w.be32(o.obj_id);
        w.be24(live ? to_grid(o.lat, 90.0) : 0);
        w.be24(live ? to_grid(o.lon, 180.0) : 0);
        w.u8(o.color & 7);
        w.u8((uint8_t)printable(o.symbol));
        if (o.motion) {
            w.u8(live ? course_units(o.crs) : 0);
            w.u8(live ? speed_byte(o.spd) : 0);
        }
        if (o.shape == OVERLAY_VECTOR) {
            w.be16(live ? bearing_tenths(o.brg) : 0);
            w.be16(live ? (uint16_t)rounded(o.rng * 10.0, 0, 65535) : 0);
        } else if (o.shape == OVERLAY_POINT) {
            w.be16(live ? (uint16_t)rounded(o.radius_m / 10.0, 0, 65535) : 0);
        }
        put_text(w, live ? o.label : "", OVERLAY_LABEL_MAX);
        put_text(w, live ? o.comment : "", OVERLAY_COMMENT_MAX);
        if (grouped) put_text(w, live ? o.group : "", OVERLAY_GROUP_MAX);
        bool has_pts = live && (o.shape == OVERLAY_LINE || o.shape == OVERLAY_POLYGON);
        int n = has_pts ? o.npts : 0;
        w.u8((uint8_t)n);
        for (int k = 0; k < n; k++) {
            w.be24(to_grid(o.pts[k].lat, 90.0));
            w.be24(to_grid(o.pts[k].lon, 180.0));
        }
    }
    return w.ok ? (int)w.pos : -1;
}

int overlay_decode(const uint8_t *in, size_t len, overlay_object *objs, int cap) {
    if (!in || !objs || cap < 1) return -1;
    memset(objs, 0, sizeof *objs * (size_t)cap);
    if (len < 2 || (in[0] != 1 && in[0] != 2)) return -1;
    bool grouped = in[0] == 2;
    int count = in[1];
    if (count < 1 || count > OVERLAY_MAX_OBJECTS) return -1;
    byte_reader r{in, len, 2};
    overlay_object scratch;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        // Objects past cap are parsed into scratch, so the reader still advances over them and a
        // fault in them still fails the call.
        overlay_object &o = kept < cap ? objs[kept] : scratch;
        memset(&o, 0, sizeof o);
        uint8_t flags = r.u8();
        // Refusing bit 2 limits the shape to 0 to 3, the values of overlay_shape.
        if (!r.ok || (flags & 0x04)) return -1;
        o.shape = flags & kShapeMask;
        o.fill = (flags & kFill) != 0;
        o.tombstone = (flags & kTombstone) != 0;
        o.motion = (flags & kMotion) != 0;
        o.rings = flags >> 6;
        o.obj_id = r.be32();
        o.lat = r.be24s() * 90.0 / kCoordMax;
        o.lon = r.be24s() * 180.0 / kCoordMax;
        o.color = r.u8() & 7;
        o.symbol = printable((char)r.u8());
        if (o.motion) {
            uint8_t c = r.u8(), s = r.u8();
            o.crs = (c > 180 ? 180 : c) * 2;
            // The encoder tops out at 254, so 255 is brought down to that limit.
            o.spd = s == 255 ? 254 : s;
        }
        if (o.shape == OVERLAY_VECTOR) {
            uint16_t b = r.be16();
            o.brg = (b > 3599 ? 3599 : b) * 0.1;
            o.rng = r.be16() * 0.1;
        } else if (o.shape == OVERLAY_POINT) {
            o.radius_m = r.be16() * 10.0;
        }
        if (!get_text(r, o.label, OVERLAY_LABEL_MAX) || !get_text(r, o.comment, OVERLAY_COMMENT_MAX) ||
            (grouped && !get_text(r, o.group, OVERLAY_GROUP_MAX)))
            return -1;
        int n = r.u8();
        if (!r.ok || n > OVERLAY_MAX_PTS) return -1;
        o.npts = n;
        for (int k = 0; k < n; k++) {
            o.pts[k].lat = r.be24s() * 90.0 / kCoordMax;
            o.pts[k].lon = r.be24s() * 180.0 / kCoordMax;
        }
        if (!r.ok) return -1;
        if (kept < cap) kept++;
    }
    return kept;
}
