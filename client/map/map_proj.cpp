/*
 * Turns a view's centre, zoom and rectangle into a record of two scales and a screen midpoint,
 * then converts between degrees and pixels with one multiplication and one addition per axis. The
 * horizontal scale depends on centre latitude, zoom and width, so map_proj_make has to fill the
 * record again when one of them changes. The same dependence makes box fitting and anchored
 * zooming iterate. Functions that return a zoom pass it through map_proj_zoom_clamp last, and
 * nothing is kept between calls.
 */
#include "client/map/map_proj.h"

#include <algorithm>
#include <cmath>

namespace {

// ln 30 and ln 4: since 120 = 30 x 4, (ln d - ln 30) / ln 4 runs from 0 to 1 across the blend.
constexpr double kLn30 = 3.4011973816621555;
constexpr double kLn4 = 1.3862943611198904;

// d wrapped into [-180, 180).
double wrap180(double d) { return d - std::floor((180.0 + d) / 360.0) * 360.0; }

// Metres per degree of longitude at a latitude, with the polar floor.
double m_per_deg_lon(double lat) {
    double c = std::cos(lat * M_PI / 180.0);
    // The floor also keeps the divisor in map_proj_circle_px above zero at the poles.
    return c < MAP_COS_FLOOR ? MAP_M_PER_DEG_LON * MAP_COS_FLOOR : MAP_M_PER_DEG_LON * c;
}

}  // namespace

double map_proj_zoom_min(double width) { return 0.25 * width / 360.0; }
double map_proj_zoom_max(double width) { return 3200.0 * width / 360.0; }

double map_proj_zoom_clamp(double zoom, double width) {
    const double lo = map_proj_zoom_min(width), hi = map_proj_zoom_max(width);
    // Without this test not-a-number would come out as the maximum, because std::min keeps hi when
    // the comparison fails.
    if (std::isnan(zoom)) return lo;
    return std::max(lo, std::min(hi, zoom));
}

double map_proj_xfactor(double clat, double zoom, double width) {
    const double c = std::cos(clat * M_PI / 180.0);
    const double e = c < MAP_COS_FLOOR ? MAP_COS_FLOOR * MAP_LON_LAT_RATIO : c * MAP_LON_LAT_RATIO;
    if (!(zoom > 0) || !(width > 0)) return 1.0;
    const double d = width / zoom;
    if (d <= 30.0) return e;
    if (d >= 120.0) return 1.0;
    // At 60 degrees wide the weight is ln 2 / ln 4 = 0.5; with the centre at latitude 60, e is
    // about 0.503 and the factor about 0.752.
    return e + (std::log(d) - kLn30) / kLn4 * (1.0 - e);
}

void map_proj_make(map_proj *out, double clat, double clon, double zoom, double x, double y, double w, double h) {
    if (!out) return;
    out->cx = x + w / 2.0;
    out->cy = y + h / 2.0;
    out->clat = clat;
    out->clon = clon;
    out->kx = map_proj_xfactor(clat, zoom, w) * zoom;
    out->ky = zoom;
}

void map_proj_fwd(const map_proj *p, double lat, double lon, double *x, double *y) {
    // With the centre at -179, longitude 179 differs by 358, which wraps to -2: just left of the
    // centre, not a globe away.
    if (x) *x = wrap180(lon - p->clon) * p->kx + p->cx;
    if (y) *y = (p->clat - lat) * p->ky + p->cy;
}

bool map_proj_turn(const map_proj *p, double west, double east, double *turn) {
    // wrap180 is monotonic in its turn count: equal at both ends, equal between.
    const double lo = std::floor((180.0 + (west - p->clon)) / 360.0);
    const double hi = std::floor((180.0 + (east - p->clon)) / 360.0);
    // Here *turn stays unset, and the caller must wrap each point by itself.
    if (lo != hi) return false;
    *turn = lo * 360.0;
    return true;
}

void map_proj_inv(const map_proj *p, double x, double y, double *lat, double *lon) {
    if (lon) {
        double l = p->clon;
        // A scale that is not positive leaves the centre's own longitude, avoiding a division by
        // zero.
        if (p->kx > 0) l += (x - p->cx) / p->kx;
        *lon = l == 180.0 ? l : wrap180(l);
    }
    if (lat) {
        double a = p->clat;
        if (p->ky > 0) a -= (y - p->cy) / p->ky;
        *lat = std::max(-90.0, std::min(90.0, a));
    }
}

double map_proj_seam_px(const map_proj *p) { return 180.0 * p->kx; }

void map_proj_circle_px(const map_proj *p, double lat, double metres, double *rx, double *ry) {
    if (rx) *rx = metres / m_per_deg_lon(lat) * p->kx;
    if (ry) *ry = metres / MAP_M_PER_DEG_LAT * p->ky;
}

double map_proj_m_per_px(const map_proj *p) { return p->kx > 0 ? m_per_deg_lon(p->clat) / p->kx : 0.0; }

double map_proj_fit_zoom(double south, double north, double west, double east, double width, double height,
                         double margin) {
    if (!(margin >= 1.0)) margin = 1.0;
    const double zy = height / ((north - south) * margin);
    double z = zy;
    // The factor depends on the zoom being sought, so each round recomputes it from the last zoom,
    // starting from the height's fit.
    for (int i = 0; i < 3; i++) {
        const double f = map_proj_xfactor((south + north) / 2.0, z, width);
        const double zx = width / (f * (east - west) * margin);
        z = std::min(zx, zy);
    }
    return map_proj_zoom_clamp(z, width);
}

double map_proj_zoom_step(double zoom, double wheel, double pinch, double width) {
    const double w = std::max(-3.0, std::min(3.0, wheel));
    double z = zoom * std::pow(1.3, w);
    if (pinch > 0) z *= pinch;
    return map_proj_zoom_clamp(z, width);
}

double map_proj_button_zoom(double zoom, int direction, double width) {
    // 1.69 is 1.3 squared, so one press equals two wheel lines.
    return map_proj_zoom_clamp(direction >= 1 ? zoom * 1.69 : zoom / 1.69, width);
}

void map_proj_zoom_about(double *clat, double *clon, double old_zoom, double new_zoom, double x, double y, double w,
                         double h, double ax, double ay) {
    map_proj p;
    map_proj_make(&p, *clat, *clon, old_zoom, x, y, w, h);
    double plat = 0, plon = 0;
    map_proj_inv(&p, ax, ay, &plat, &plon);
    // Moving the centre's latitude can change the horizontal scale, so one correction may miss;
    // the rounds repeat until the shift is negligible. The centre is not limited here: vui_map
    // does that afterwards.
    for (int i = 0; i < 6; i++) {
        map_proj_make(&p, *clat, *clon, new_zoom, x, y, w, h);
        double qlat = 0, qlon = 0;
        map_proj_inv(&p, ax, ay, &qlat, &qlon);
        // Wrapped, so the correction takes the short way over the date line.
        const double dlon = wrap180(plon - qlon), dlat = plat - qlat;
        *clon += dlon;
        *clat += dlat;
        if (std::fabs(dlon) < 1e-12 && std::fabs(dlat) < 1e-12) break;
    }
}

map_first_view_rec map_first_view(map_first_view_rec *out, const double *lats, const double *lons, int count,
                                  double width, double height) {
    map_first_view_rec r;
    const double base = width / 360.0;
    // The smaller of 360 degrees across and 150 degrees down: 1440 x 450 gives min(4, 3) = 3.
    const double dflt = map_proj_zoom_clamp(height > 0 ? std::min(base, height / 150.0) : base, width);
    r.zoom = dflt;
    if (count > 0 && lats && lons) {
        double s = 1e9, n = -1e9, wst = 1e9, e = -1e9;
        for (int i = 0; i < count; i++) {
            s = std::min(s, lats[i]);
            n = std::max(n, lats[i]);
            wst = std::min(wst, lons[i]);
            e = std::max(e, lons[i]);
        }
        r.clat = (s + n) / 2.0;
        r.clon = (wst + e) / 2.0;
        // Coinciding points count as one, as their box has no size to fit; the view is then 45
        // degrees wide.
        if (count == 1 || (n - s < 1e-9 && e - wst < 1e-9)) {
            r.zoom = map_proj_zoom_clamp(8.0 * base, width);
            r.kind = MAP_VIEW_ONE;
        } else {
            const double z = map_proj_fit_zoom(s, n, wst, e, width, height, 1.4);
            // The cap of 20 x base keeps a tight cluster's view at least 18 degrees wide.
            r.zoom = std::isnan(z) ? map_proj_zoom_min(width)
                                   : map_proj_zoom_clamp(std::max(dflt, std::min(z, 20.0 * base)), width);
            r.kind = MAP_VIEW_BOX;
        }
    }
    if (out) *out = r;
    return r;
}
