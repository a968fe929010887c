// The applets' geo library: the client's grid and great-circle maths (client/core/geo.h) with
// checked arguments and results brought into their usual ranges. UI thread, inside applet calls.
#include <lua.hpp>

#include <cmath>
#include <cstring>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/core/geo.h"

// The bound is inclusive, and l_destination's error message spells the same number out as text, so
// the two have to change together.
constexpr double GEO_DISTANCE_MAX_KM = 40100.0;

// The exact type test refuses numeric strings such as "45", which lua_tonumber would convert. A
// wrong type becomes NAN, and since every comparison with NAN is false, the negated range test
// rejects it together with a NaN the applet passed itself.
static double check_lat(lua_State *L, int arg) {
    const double v = lua_type(L, arg) == LUA_TNUMBER ? lua_tonumber(L, arg) : NAN;
    if (!(v >= -90.0 && v <= 90.0)) luaL_argerror(L, arg, "latitude must be a number from -90 to 90");
    return v;
}

// The value is returned as given, so 190 stays 190 here; l_to_grid does its own wrapping.
static double check_lon(lua_State *L, int arg) {
    const double v = lua_type(L, arg) == LUA_TNUMBER ? lua_tonumber(L, arg) : NAN;
    if (!(v >= -360.0 && v <= 360.0)) luaL_argerror(L, arg, "longitude must be a number from -360 to 360 (past 180 wraps round)");
    return v;
}

// Testing the type first keeps a number from being turned into a string in place by lua_tolstring.
static bool grid_ok(lua_State *L, int arg, double *lat, double *lon) {
    if (lua_type(L, arg) != LUA_TSTRING) return false;
    size_t n = 0;
    const char *s = lua_tolstring(L, arg, &n);
    if (n != 4 && n != 6 && n != 8) return false;
    // The converter gets only a pointer, so a string with a zero byte inside would be read as a
    // shorter one.
    if (std::strlen(s) != n) return false;
    return geo_grid_to_latlon(s, lat, lon) == 1;
}

// Returns only when lat and lon have been filled in; otherwise it raises a Lua error.
static void check_grid(lua_State *L, int arg, double *lat, double *lon) {
    if (grid_ok(L, arg, lat, lon)) return;
    const char *shown = lua_type(L, arg) == LUA_TSTRING ? lua_tostring(L, arg) : luaL_typename(L, arg);
    luaL_argerror(L, arg, lua_pushfstring(L, "'%s' is not a grid square (like DM43 or DM43bp)", shown));
}

// The two points of distance_km and bearing: two grids, or four numbers.
static void two_points(lua_State *L, double p[4]) {
    // The first argument alone picks the form: after a grid string, a number as second argument is
    // reported as a bad grid.
    if (lua_type(L, 1) == LUA_TSTRING) {
        check_grid(L, 1, &p[0], &p[1]);
        check_grid(L, 2, &p[2], &p[3]);
        return;
    }
    p[0] = check_lat(L, 1);
    p[1] = check_lon(L, 2);
    p[2] = check_lat(L, 3);
    p[3] = check_lon(L, 4);
}

static int l_valid_grid(lua_State *L) {
    double lat, lon;
    // Answers false for a wrong type or no argument at all, where from_grid would raise.
    lua_pushboolean(L, grid_ok(L, 1, &lat, &lon));
    return 1;
}

static int l_from_grid(lua_State *L) {
    double lat = 0, lon = 0;
    check_grid(L, 1, &lat, &lon);
    lua_pushnumber(L, lat);
    lua_pushnumber(L, lon);
    return 2;
}

static int l_to_grid(lua_State *L) {
    const double lat = check_lat(L, 1);
    double lon = check_lon(L, 2);
    const lua_Integer chars = luaL_optinteger(L, 3, 6);
    if (chars != 4 && chars != 6 && chars != 8) return luaL_argerror(L, 3, "chars must be 4, 6 or 8");
    // Brings the longitude into -180 up to but not including 180: 190 becomes -170, 180 becomes
    // -180 and -190 becomes 170. One step each way is enough because check_lon allows no more than
    // 360 either side.
    if (lon >= 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    char grid[16];
    if (geo_latlon_to_grid(lat, lon, static_cast<int>(chars), grid, sizeof grid) == 0)
        return luaL_error(L, "no grid for that position");
    lua_pushstring(L, grid);
    return 1;
}

static int l_distance_km(lua_State *L) {
    double p[4];
    two_points(L, p);
    lua_pushnumber(L, geo_distance_km(p[0], p[1], p[2], p[3]));
    return 1;
}

static int l_bearing(lua_State *L) {
    double p[4];
    two_points(L, p);
    double b = geo_bearing_deg(p[0], p[1], p[2], p[3]);
    // A bearing of -90 becomes 270. The second test must come after this one: a tiny negative
    // value plus 360 can round to exactly 360, which then becomes 0.
    if (b < 0) b += 360.0;
    if (b >= 360.0) b -= 360.0;
    lua_pushnumber(L, b);
    return 1;
}

static int l_destination(lua_State *L) {
    const double lat = check_lat(L, 1);
    const double lon = check_lon(L, 2);
    const double bearing = luaL_checknumber(L, 3);
    // Any finite angle passes, negative or above 360; only NaN and the infinities are stopped.
    if (!std::isfinite(bearing)) return luaL_argerror(L, 3, "bearing must be a finite number of degrees");
    const double km = luaL_checknumber(L, 4);
    if (!(km >= 0.0 && km <= GEO_DISTANCE_MAX_KM)) return luaL_argerror(L, 4, "distance must be from 0 to 40100 km");
    double lat2 = 0, lon2 = 0;
    geo_destination(lat, lon, bearing, km, &lat2, &lon2);
    lua_pushnumber(L, lat2);
    lua_pushnumber(L, lon2);
    return 2;
}

int applet_open_geo(lua_State *L) {
    static const luaL_Reg fns[] = {{"valid_grid", l_valid_grid},   {"from_grid", l_from_grid},
                                   {"to_grid", l_to_grid},         {"distance_km", l_distance_km},
                                   {"bearing", l_bearing},         {"destination", l_destination},
                                   {nullptr, nullptr}};
    luaL_newlib(L, fns);
    return 1;
}
