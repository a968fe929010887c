#include "client/notepad_lend.h"

#include "client/applets/host/applet_host.h"
#include "client/windows/notepad_window.h"

namespace {

const notepad_lent k_notepad_lent = {
    .owning = applet_owning,
    .run = applet_run,
    .title = applet_title,
    .name = applet_name,
    .path_is_shipped = applet_host_path_is_shipped,
    .file_saved = applet_host_file_saved,
    .own_copy = applet_host_own_copy,
    .shipped_root = applet_host_shipped_root,
    // The Lua aids come with the applets' editor: until then none is available.
    .lex_cache_create = nullptr,
    .lex_cache_reset = nullptr,
    .lex_tokens = nullptr,
    .lint = nullptr,
    .comp_rows = nullptr,
    .call_tip = nullptr,
};

}  // namespace

void notepad_lend_install() { notepad_window_lend(&k_notepad_lent); }
