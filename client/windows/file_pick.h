// The client's one file pick request and its answer: a window that wants a file fills it with a
// fresh token (vui_filepath_field does so for its "..." button), the File window answers it, and
// the asker takes the answer whose token is its own. Until the File window answers, a test hook
// does: with ZEVRA_TEST_PICK_FILE naming a file, a waiting request is answered with the path that
// file holds (picked; "cancel" cancels), once, and the file is emptied. UI thread only.
#pragma once

#include "client/toolkit/vui_filedialog.h"

vui_file_pick *file_pick();
// Posts a request: mode VUI_FD_OPEN or VUI_FD_SAVE, who asks, the title, the start folder and the
// suggested name; the token to wait for.
uint32_t file_pick_request(int mode, const char *heading, const char *title, const char *start, const char *name);
// Takes the answer to token: 1 picked (path into out), 2 cancelled, 0 none yet.
int file_pick_take(uint32_t token, char *out, size_t size);
// The test hook's step; the asking windows call it before they look for their answer.
void file_pick_serve_test();
