/*
 * Carries navigation wishes between parts of the client through one cs_nav record: one side writes
 * a request, the other polls for it and clears it. Window, focus and Notepad requests hold one
 * value each, so a later one replaces an earlier; tags queue in asks until nav_take_asks empties
 * them. Map points and picks are told apart by tokens, and a pick runs through ask, answer, read
 * and done.
 */
#include "client/models/nav_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/core/client_state.h"
#include "client/core/pick_token.h"
#include "common/text.h"

cs_nav *nav_model_create() { return new (std::nothrow) cs_nav; }

void nav_model_destroy(cs_nav *m) { delete m; }

void nav_model_open(cs_nav *m, const char *window) {
    if (m) text_copy(m->open_request, sizeof m->open_request, window ? window : "");
}

void nav_model_opened(cs_nav *m) {
    if (m) m->open_request[0] = '\0';
}

void nav_model_focus(cs_nav *m, const char *window, int tab, const char *detail) {
    if (!m || !window) return;
    nav_model_open(m, window);
    text_copy(m->focus.window, sizeof m->focus.window, window);
    m->focus.tab = tab;
    text_copy(m->focus.detail, sizeof m->focus.detail, detail ? detail : "");
    m->focus.incident[0] = m->focus.incident[1] = -1;
}

void nav_model_focus_incident(cs_nav *m, int seq, int crc16) {
    if (!m) return;
    m->focus.incident[0] = seq;
    m->focus.incident[1] = crc16;
}

void nav_model_focus_taken(cs_nav *m) {
    if (m) m->focus = cs_nav_focus{};
}

void nav_model_show_point(cs_nav *m, double lat, double lon, double span_km) {
    if (!m) return;
    m->map_point.lat = lat;
    m->map_point.lon = lon;
    if (span_km >= 0) m->map_point.span_km = span_km;
    m->map_point.incident[0] = m->map_point.incident[1] = -1;
    // Skips 0 when the counter wraps (0xFFFFFFFF goes to 1), because 0 is the token of a record
    // where no point was asked for.
    m->map_point.token = m->map_point.token == 0xFFFFFFFFu ? 1 : m->map_point.token + 1;
}

void notepad_request_open(client_state *cs, const char *path, int line) {
    cs_nav *m = cs ? cs->nav : nullptr;
    if (!m || !path || !path[0]) return;
    text_copy(m->notepad.path, sizeof m->notepad.path, path);
    m->notepad.line = line > 0 ? line : 0;
    nav_model_open(m, "notepad");
}

bool nav_model_take_notepad(cs_nav *m, cs_notepad_ask *out) {
    if (!m || !m->notepad.path[0]) return false;
    *out = m->notepad;
    // The emptied path marks the ask as taken, so a second call returns false.
    m->notepad = cs_notepad_ask{};
    return true;
}

uint32_t nav_model_ask_pick(cs_nav *m, const char *title, const char *prompt) {
    if (!m) return 0;
    cs_map_pick &p = m->map_pick;
    text_copy(p.title, sizeof p.title, title ? title : "");
    text_copy(p.prompt, sizeof p.prompt, prompt ? prompt : "");
    p.answered = 0;
    p.result = 0;
    p.token = pick_token_next();
    nav_model_open(m, "map");
    return p.token;
}

bool nav_model_pick_pending(const cs_nav *m) { return m && m->map_pick.token != 0 && m->map_pick.token != m->map_pick.answered; }

void nav_model_answer_pick(cs_nav *m, int result, double lat, double lon) {
    // A repeated answer is dropped: after the first one, answered equals token and nothing is
    // pending.
    if (!nav_model_pick_pending(m)) return;
    cs_map_pick &p = m->map_pick;
    p.result = result;
    p.lat = lat;
    p.lon = lon;
    p.answered = p.token;
}

int nav_model_pick_answer(const cs_nav *m, uint32_t token) {
    // An asker whose pick was replaced holds an old token that no longer matches, so it reads 0
    // and not another window's answer.
    if (!m || token == 0 || m->map_pick.answered != token) return 0;
    return m->map_pick.result;
}

void nav_model_pick_done(cs_nav *m) {
    if (m) m->map_pick.token = m->map_pick.answered = 0;
}

void nav_ask(client_state *cs, const char *tag) {
    cs_nav *m = cs ? cs->nav : nullptr;
    if (!m || !tag || !tag[0]) return;
    // The ninth ask finds ask_count 8, writes slot 7 over the eighth and leaves the count at 8.
    const int at = std::min(m->ask_count, NAV_ASKS - 1);
    text_copy(m->asks[at], sizeof m->asks[at], tag);
    m->ask_count = at + 1;
}

int nav_take_asks(cs_nav *m, char (*out)[NAV_TAG], int max) {
    if (!m) return 0;
    const int n = std::min(m->ask_count, max);
    for (int i = 0; i < n; i++) std::memcpy(out[i], m->asks[i], NAV_TAG);
    // Asks beyond max are dropped here, not kept for the next call.
    m->ask_count = 0;
    return n;
}
