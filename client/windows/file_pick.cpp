/*
 * Keeps one file request and its answer in a single record, matched by token. A new request wipes
 * the record, so an asker still waiting on an older token gets no answer. An answer stays until
 * file_pick_take collects it and clears both tokens, or a new request replaces it.
 */
#include "client/windows/file_pick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/pick_token.h"
#include "common/text.h"

namespace {
vui_file_pick g_pick;
}

vui_file_pick *file_pick() { return &g_pick; }

uint32_t file_pick_request(int mode, const char *heading, const char *title, const char *start, const char *name) {
    g_pick = vui_file_pick{};
    g_pick.mode = mode;
    text_copy(g_pick.heading, sizeof g_pick.heading, heading ? heading : "");
    text_copy(g_pick.title, sizeof g_pick.title, title ? title : "");
    text_copy(g_pick.start, sizeof g_pick.start, start ? start : "");
    text_copy(g_pick.name, sizeof g_pick.name, name ? name : "");
    g_pick.token = pick_token_next();
    return g_pick.token;
}

int file_pick_take(uint32_t token, char *out, size_t size) {
    // An idle record has result_token 0, so without the test for 0 an asker holding no request
    // would match it.
    if (token == 0 || g_pick.result_token != token) return 0;
    const int code = g_pick.result_code == 1 ? 1 : 2;
    if (out && size) text_copy(out, size, code == 1 ? g_pick.result_path : "");
    g_pick.result_token = 0;
    g_pick.token = 0;
    return code;
}

void file_pick_serve_test() {
    const char *hook = std::getenv("ZEVRA_TEST_PICK_FILE");
    if (!hook || !hook[0] || g_pick.token == 0 || g_pick.result_token == g_pick.token) return;
    FILE *f = std::fopen(hook, "rb");
    if (!f) return;
    // The array is one byte longer than the read, which leaves room for the terminator even when
    // the file is longer.
    char line[VUI_FD_PATH + 2] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    if (!line[0]) return;
    if (FILE *w = std::fopen(hook, "wb")) std::fclose(w);  // one answer per line written
    const bool cancel = std::strcmp(line, "cancel") == 0;
    g_pick.result_code = cancel ? 2 : 1;
    text_copy(g_pick.result_path, sizeof g_pick.result_path, cancel ? "" : line);
    g_pick.result_token = g_pick.token;
}
