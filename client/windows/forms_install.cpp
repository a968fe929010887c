#include "client/windows/forms_install.h"

#include "client/core/client_seams.h"
#include "client/core/client_state.h"

bool forms_install_from_mail(client_state *cs, int64_t, int, const char *) {
    cs_toast(cs, TOAST_INFO, "messages", "Installing forms is not available in this version of the client.");
    return false;
}
