// Maidenhead grid locators: checking, normal form, cell centres, bounds and distances.
// Pure functions without state, safe on any thread; used by the station database, the
// announce decoders and the client. Outputs go to caller storage.
#pragma once

// True for a locator of 2, 4, 6 or 8 characters whose pairs are in range (either case).
bool grid_is_valid(const char *grid);
// 2, 4, 6 or 8 for a valid locator, -1 otherwise.
int grid_get_precision(const char *grid);
// True for exactly six characters that read AA00AA in any case (the "no locator" stand-in).
bool grid_is_placeholder(const char *grid);
// Normal form in place: field letters upper case, subsquare letters lower case.
void grid_format(char *grid);
// Centre of the locator's cell; 0, or -1 for an invalid locator or a null output.
int grid_to_latlon(const char *grid, double *lat, double *lon);
// Locator of n characters (2, 4, 6 or 8) holding the point, in normal form, into out
// (n + 1 bytes at least); 0, or -1 for a null out, a point off the globe or a bad n.
int latlon_to_grid(double lat, double lon, int n, char *out);
// Edges of the locator's cell (each output may be null); 0, or -1 for an invalid locator.
int grid_get_bounds(const char *grid, double *lat_min, double *lat_max, double *lon_min, double *lon_max);
// Great-circle distance in km between the centres of two locators; -1 when either is invalid.
double grid_distance_km(const char *a, const char *b);
// Great-circle distance in km between two points given in degrees (haversine, sphere of
// diameter 12742 km).
double latlon_distance_km(double lat1, double lon1, double lat2, double lon2);
