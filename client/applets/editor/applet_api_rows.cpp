// The applet API catalogue's rows, in their fixed order: the applet's own libraries first, then
// the rl library's functions and constants.
#include "client/applets/editor/applet_api.h"

const applet_api_row applet_api_catalogue[] = {
#include "client/applets/editor/api_rows_ui.inc"
#include "client/applets/editor/api_rows_station.inc"
#include "client/applets/editor/api_rows_data.inc"
#include "client/applets/editor/api_rows_request.inc"
#include "client/applets/editor/api_rows_rl.inc"
};

const int applet_api_rows = static_cast<int>(sizeof applet_api_catalogue / sizeof applet_api_catalogue[0]);
