// The applet API catalogue's rows, in their fixed order.
#include "client/applets/editor/applet_api.h"

const applet_api_row applet_api_catalogue[] = {
#include "client/applets/editor/api_rows_ui.inc"
};

const int applet_api_rows = static_cast<int>(sizeof applet_api_catalogue / sizeof applet_api_catalogue[0]);
