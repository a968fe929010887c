// The map's projection: equirectangular, with the horizontal scale shrunk by the cosine of the
// centre latitude in narrow views (true shapes near the centre) and plain equal degrees in wide
// ones, blended on the logarithm of the view's width between 30 and 120 degrees. A zoom is pixels
// per degree of latitude, limited to 0.25 .. 3200 times width / 360. Every map surface converts
// through these values, built fresh each frame. Pure functions; UI thread in practice. An output
// pointer may be null, and then that output is not computed.
#pragma once

// Ground scale: metres per degree of longitude at the equator and per degree of latitude, their
// ratio, and the floor on cos(latitude) near the poles (a degree of longitude then counts 5566 m).
constexpr double MAP_M_PER_DEG_LON = 111320.0;
constexpr double MAP_M_PER_DEG_LAT = 110574.0;
constexpr double MAP_LON_LAT_RATIO = 1.0067466131278602;
constexpr double MAP_COS_FLOOR = 0.05;

struct map_proj {
    double cx = 0, cy = 0;     // screen point of the view's centre
    double clat = 0, clon = 0; // centre, degrees
    double kx = 1, ky = 1;     // pixels per degree of longitude and of latitude
};

double map_proj_zoom_min(double width);
double map_proj_zoom_max(double width);
// The zoom within the bounds of the width; not-a-number gives the minimum.
double map_proj_zoom_clamp(double zoom, double width);
// The horizontal factor: cos(centre latitude) x the ground ratio in views up to 30 degrees wide,
// 1 from 120 degrees, the log blend between; 1 when the zoom or the width is not positive.
double map_proj_xfactor(double clat, double zoom, double width);
void map_proj_make(map_proj *out, double clat, double clon, double zoom, double x, double y, double w, double h);
// A point at the copy of its longitude nearest the centre.
void map_proj_fwd(const map_proj *p, double lat, double lon, double *x, double *y);
// The whole turns of the globe (in degrees) map_proj_fwd takes from every longitude between west
// and east, when it takes the same from all of them; false when they lie on both sides of the
// meridian opposite the centre.
bool map_proj_turn(const map_proj *p, double west, double east, double *turn);
// map_proj_fwd of a longitude whose turn is known: the same values, without finding it again.
inline void map_proj_fwd_turned(const map_proj *p, double lat, double lon, double turn, double *x, double *y) {
    *x = ((lon - p->clon) - turn) * p->kx + p->cx;
    *y = (p->clat - lat) * p->ky + p->cy;
}
// The point under a pixel; latitude clamped to [-90, 90]; longitude in [-180, 180) unless exactly 180.
void map_proj_inv(const map_proj *p, double x, double y, double *lat, double *lon);
// Half the globe in pixels: segments whose ends lie this far apart cross the date line.
double map_proj_seam_px(const map_proj *p);
// Half-axes in pixels of a ground circle of that radius at that latitude.
void map_proj_circle_px(const map_proj *p, double lat, double metres, double *rx, double *ry);
// Metres on the ground per horizontal pixel at the centre latitude; 0 when kx <= 0.
double map_proj_m_per_px(const map_proj *p);
// The zoom fitting the box into width x height with a margin factor (below 1 counts as 1).
double map_proj_fit_zoom(double south, double north, double west, double east, double width, double height,
                         double margin);
// The zoom after a wheel movement (lines, limited to +-3) and a pinch factor (<= 0 counts as 1).
double map_proj_zoom_step(double zoom, double wheel, double pinch, double width);
// One press of a zoom button: direction 1 in (x 1.69), else out.
double map_proj_button_zoom(double zoom, int direction, double width);
// Moves the centre so the point under the anchor pixel stays there when the zoom changes.
void map_proj_zoom_about(double *clat, double *clon, double old_zoom, double new_zoom, double x, double y, double w,
                         double h, double ax, double ay);

enum map_view_kind : int { MAP_VIEW_NONE = 0, MAP_VIEW_ONE = 1, MAP_VIEW_BOX = 2 };
struct map_first_view_rec {
    double clat = 20, clon = 0, zoom = 1;
    int kind = MAP_VIEW_NONE;
};
// The first view of a set of points: (20 N, 0 E) without points, a close view of one point, else
// the fitted box of them all.
map_first_view_rec map_first_view(map_first_view_rec *out, const double *lats, const double *lons, int count,
                                  double width, double height);
