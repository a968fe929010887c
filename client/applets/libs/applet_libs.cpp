// The libraries' one registration with the host; the zevra library's frame step is the host's.
#include "client/applets/libs/applet_libs.h"

#include "client/applets/editor/applet_api.h"
#include "client/applets/host/applet_host.h"

void applet_libs_register() {
    applet_host_add_lib("json", applet_open_json);
    applet_host_add_lib("geo", applet_open_geo);
    applet_host_add_lib("util", applet_open_util);
    applet_host_add_lib("zevra", applet_open_zevra);
    applet_host_add_lib("help", applet_api_open_help);
    applet_host_set_frame_step(applet_zevra_frame);
}
