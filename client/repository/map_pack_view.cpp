// The coverage view of map packs: rows, squares, outlines, cover and hit tests.
#include "client/repository/map_pack_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/repository/zvd_fetch.h"
#include "client/repository/map_packs.h"
#include "client/repository/mappack.h"
#include "common/text.h"

namespace {

// Turns installed and listed packs into view rows and answers geometric questions about them:
// which fill a view, which lies under a point, where the outline runs. mpv_build makes the rows;
// mpv_squares reduces a pack's cells to sorted, distinct grid keys, which the outline and hit
// tests search by halves. Cover and hit tests prefer a row's squares and use its box only when it
// has none. Areas are plain square degrees, good for comparing rows with each other. This limit
// caps the rows taken from the store.
constexpr int ROWS_FROM_STORE = 128;

double positive_size(double size) { return size > 0 ? size : 0.25; }

// The larger overlap of two boxes, the first shifted by -360, 0 and +360 degrees.
double overlap(const double a[4], const double b[4]) {
    // Longitude needs the shifts, latitude does not: a box from -180 to -170 against a view from
    // 170 to 190 meets only after +360, as 180 to 190, giving 10 degrees.
    const double lat = std::min(a[2], b[2]) - std::max(a[0], b[0]);
    if (lat <= 0) return 0;
    double best = 0;
    for (const double shift : {-360.0, 0.0, 360.0}) {
        const double lon = std::min(a[3] + shift, b[3]) - std::max(a[1] + shift, b[1]);
        if (lon > 0) best = std::max(best, lat * lon);
    }
    return best;
}

double box_area(const double b[4]) { return (b[2] - b[0]) * (b[3] - b[1]); }

bool has_key(const int64_t *keys, int count, int64_t key) { return std::binary_search(keys, keys + count, key); }

int64_t key_of(int32_t row, int32_t col) {
    // The column goes through uint32_t so that a negative one does not spread its sign bits over
    // the row: row 1, column -1 gives 0x00000001FFFFFFFF, and row_of still reads 1.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(col));
}

int32_t row_of(int64_t key) { return static_cast<int32_t>(static_cast<uint64_t>(key) >> 32); }
int32_t col_of(int64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

double row_area(const map_pack_view_entry &r) {
    if (r.square_count > 0) {
        const double s = positive_size(r.square_size);
        return r.square_count * s * s;
    }
    return r.has_box ? box_area(r.box) : 1e9;
}

}  // namespace

int64_t mpv_square_key(double lat, double lon, double size) {
    // floor, not a plain cast: with size 0.25, latitude -0.1 belongs to row -1 and 0.1 to row 0,
    // while a cast would put both in row 0.
    return key_of(static_cast<int32_t>(std::floor(lat / size)), static_cast<int32_t>(std::floor(lon / size)));
}

int mpv_build(const map_packs *store, const zv_dist_inet *list, map_pack_view_entry *rows, int room) {
    if (!rows || room <= 0) return 0;
    int n = 0;
    // Runs parallel to the installed rows and borrows the store's text, so it is valid only until
    // the sort below reorders the rows.
    std::vector<const char *> dates;
    for (int i = 0; store && i < store->count && n < ROWS_FROM_STORE && n < room; i++) {
        const map_packs_entry &e = store->entries[i];
        if (e.unusable) continue;
        map_pack_view_entry &r = rows[n++];
        r = map_pack_view_entry{};
        text_copy(r.pack_id, sizeof r.pack_id, e.pack.pack_id);
        text_copy(r.title, sizeof r.title, e.pack.title[0] ? e.pack.title : e.pack.pack_id);
        r.installed_size = e.file_size;
        r.box[0] = e.pack.box.south * 1e-4;
        r.box[1] = e.pack.box.west * 1e-4;
        r.box[2] = e.pack.box.north * 1e-4;
        r.box[3] = e.pack.box.east * 1e-4;
        r.has_box = true;
        r.installed = true;
        dates.push_back(e.pack.source_date);
    }
    const int installed = n;
    if (list && list->have && list->source_on) {
        for (int j = 0; j < list->pack_count; j++) {
            const zvd_pack_offer &o = list->packs[j];
            int at = -1;
            for (int i = 0; i < installed; i++)
                if (strcmp(rows[i].pack_id, o.pack_id) == 0) at = i;
            if (at >= 0) {
                rows[at].on_list = true;
                rows[at].list_size = o.pack_bytes;
                // Compared as text, which gives time order only for dates written alike with the
                // year first.
                rows[at].newer_on_list = strcmp(o.source_date, dates[static_cast<size_t>(at)]) > 0;
                continue;
            }
            // Goes on rather than stopping: with no room left, later offers can still mark
            // installed rows as listed.
            if (n >= room) continue;
            map_pack_view_entry &r = rows[n++];
            r = map_pack_view_entry{};
            text_copy(r.pack_id, sizeof r.pack_id, o.pack_id);
            text_copy(r.title, sizeof r.title, o.pack_title[0] ? o.pack_title : o.pack_id);
            r.installed_size = r.list_size = o.pack_bytes;
            r.on_list = true;
            if (o.has_box) {
                memcpy(r.box, o.box, sizeof r.box);
                r.has_box = true;
            }
        }
    }
    std::stable_sort(rows, rows + n, [](const map_pack_view_entry &a, const map_pack_view_entry &b) {
        return strcmp(a.title, b.title) < 0;
    });
    return n;
}

int mpv_squares(const mappack *pack, int64_t *keys, int room, double *size) {
    const double s = pack && pack->cell_size ? pack->cell_size * 1e-4 : 0.25;
    if (size) *size = s;
    if (!pack || !keys || room <= 0) return 0;
    int n = 0;
    for (uint32_t i = 0; i < pack->cell_count && n < room; i++) {
        const mappack_box &b = pack->cells[i].box;
        // The cell's centre is keyed, away from the borders where rounding could pick the
        // neighbour: south 2500 and north 5000 give 0.375 degrees, so row 1 at size 0.25.
        keys[n++] = mpv_square_key((b.south + b.north) * 0.5e-4, (b.west + b.east) * 0.5e-4, s);
    }
    // Sorting serves both std::unique, which drops only adjacent repeats, and the later searches
    // in has_key.
    std::sort(keys, keys + n);
    return static_cast<int>(std::unique(keys, keys + n) - keys);
}

int mpv_outline(const int64_t *keys, int count, double size, mpv_segment *segments, int room) {
    int n = 0;
    for (int i = 0; i < count && n < room; i++) {
        const int32_t row = row_of(keys[i]), col = col_of(keys[i]);
        const double s = row * size, nn = s + size, w = col * size, e = w + size;
        const struct {
            int32_t dr, dc;
            mpv_segment seg;
        } sides[4] = {
            {-1, 0, {s, w, s, e}},
            {1, 0, {nn, w, nn, e}},
            {0, -1, {s, w, nn, w}},
            {0, 1, {s, e, nn, e}},
        };
        // A side is kept when no square lies beyond it: one square gives four segments, two side
        // by side give six, as the shared side drops out.
        for (const auto &side : sides) {
            if (n >= room) break;
            if (!has_key(keys, count, key_of(row + side.dr, col + side.dc))) segments[n++] = side.seg;
        }
    }
    return n;
}

double mpv_cover(const map_pack_view_entry *row, const double view[4]) {
    const double a = box_area(view);
    if (!row || a <= 0) return 0;
    if (row->square_count > 0 && row->squares) {
        const double s = positive_size(row->square_size);
        double sum = 0;
        for (int i = 0; i < row->square_count; i++) {
            const double south = row_of(row->squares[i]) * s, west = col_of(row->squares[i]) * s;
            const double sq[4] = {south, west, south + s, west + s};
            sum += overlap(sq, view);
        }
        return std::min(1.0, sum / a);
    }
    if (row->has_box && mpv_box_drawable(row->box)) return std::min(1.0, overlap(row->box, view) / a);
    return 0;
}

int mpv_for_view(const map_pack_view_entry *rows, int count, const double view[4], int *indices, double *fractions,
                 int room) {
    struct scored {
        int index;
        double score, area, fraction;
    };
    std::vector<scored> all;
    const double a = box_area(view);
    for (int i = 0; rows && i < count && i < MPV_ROWS_MAX; i++) {
        const double f = mpv_cover(&rows[i], view);
        if (f <= 0) continue;
        const double c = f * a, r = row_area(rows[i]);
        // Shared area over joined area: a view of 4, a row of 2 and 1 in common give 1 / (4 + 2 -
        // 1) = 0.2. A huge pack thus ranks below one that fits the view closely.
        const double den = a + r - c;
        all.push_back({i, den > 0 ? c / den : 0, r, f});
    }
    std::sort(all.begin(), all.end(), [](const scored &x, const scored &y) {
        if (std::fabs(x.score - y.score) > 1e-12) return x.score > y.score;
        if (x.area != y.area) return x.area < y.area;
        return x.index < y.index;
    });
    int n = 0;
    for (const scored &s : all) {
        if (n >= room) break;
        indices[n] = s.index;
        if (fractions) fractions[n] = s.fraction;
        n++;
    }
    return n;
}

int mpv_hit(const map_pack_view_entry *rows, int count, double lat, double lon) {
    int best = -1;
    double best_area = 0;
    for (int i = 0; rows && i < count; i++) {
        const map_pack_view_entry &r = rows[i];
        double area;
        if (r.square_count > 0 && r.squares) {
            const double s = positive_size(r.square_size);
            if (!has_key(r.squares, r.square_count, mpv_square_key(lat, lon, s))) continue;
            area = r.square_count * s * s;
        } else if (r.has_box && mpv_box_drawable(r.box) && lat >= r.box[0] && lat <= r.box[2] && lon >= r.box[1] &&
                   lon <= r.box[3]) {
            area = box_area(r.box);
        } else {
            continue;
        }
        // The smallest area wins, so a small pack inside a large one can still be picked; on a tie
        // the earlier row stays.
        if (best < 0 || area < best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}

bool mpv_box_drawable(const double box[4]) {
    const double lat = box[2] - box[0], lon = box[3] - box[1];
    // Boxes without extent or beyond 45 by 90 degrees are refused, which also keeps them out of
    // cover and hit tests.
    return lat > 0 && lon > 0 && lat <= 45 && lon <= 90;
}
