// The three rights an applet may ask for, the operator's answers kept in "applet_grants.txt", and
// the decision whether an applet may use a right now.
#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/applets/host/applet_internal.h"
#include "client/core/client_platform.h"
#include "common/text.h"

// Decides whether an applet may use a right by combining what it asks for with what the operator
// answered. Answers are kept per applet name as two sets of bits, answered and granted, so a
// refusal can be told from a question not yet put. Without an answer a default applies: yes for an
// applet running from its shipped folder or accepted by g_from_zevra, otherwise no. The
// applet_grants functions work on the table they are given, while the functions under "the file"
// and "deciding" use the shared g_grants and save it after a change.
static const applet_ask s_asks[] = {
    {.bit = APPLET_ASK_BACKGROUND,
     .word = "background",
     .label = "background",
     .title = "Keep working in the background",
     .explanation = "Keeps running when you close its window, so it can listen to the station, count what you have "
                    "not read and tell you when something arrives. It uses a little of this computer's time all the "
                    "while."},
    {.bit = APPLET_ASK_STATION_CHAT,
     .word = "station_chat",
     .label = "station chat",
     .title = "Talk to the station's other operators",
     .explanation = "May send messages to the other people using this station, as the Chat's Seats room does."},
    {.bit = APPLET_ASK_RIG_CONTROL,
     .word = "rig_control",
     .label = "rig control",
     .title = "Change the radio's frequency and mode",
     .explanation = "May change the radio's frequency and mode, tell Zevra the frequency of a radio that cannot "
                    "report it, set the controls its rig file describes (preamp, AGC, noise blanker and the like) and "
                    "switch Zevra's FM mode, each only when you press a button in its window. You see each change "
                    "happen. It does not let the applet make the radio transmit: the antenna tuner's Tune works only "
                    "in the Rig control applet that comes with Zevra."},
};
// Masks bits from the file and from callers. A further right needs changes here, in s_asks, in the
// count and bound of 3 below, and in applet_ask_words.
constexpr uint32_t ASK_BITS = 7;

static applet_grants g_grants;
static char g_grants_path[APPLET_PATH_MAX];

int applet_ask_count() { return 3; }
const applet_ask *applet_ask_at(int index) { return index >= 0 && index < 3 ? &s_asks[index] : nullptr; }
const applet_ask *applet_ask_find(const char *word) {
    for (const applet_ask &a : s_asks)
        if (word && std::strcmp(a.word, word) == 0) return &a;
    return nullptr;
}
const char *applet_ask_words() { return "background, station_chat, rig_control"; }
uint32_t applet_asks(const applet_rec *a) { return a ? a->asks : 0; }

// Reads the applet's declaration from its source text without running it. The text applet.asks =
// {"background", "x"} returns the background bit and puts "x" into word; only the first unknown
// word is reported.
uint32_t applet_asks_parse(const char *text, char *word, size_t size) {
    if (word && size) word[0] = 0;
    if (!text) return 0;
    // Only the first 16384 bytes are searched for the key.
    const size_t len = std::strlen(text) < 16384 ? std::strlen(text) : 16384;
    const char *key = "applet.asks";
    const size_t klen = std::strlen(key);
    const char *at = nullptr;
    for (size_t i = 0; i + klen <= len && !at; i++) {
        if (std::memcmp(text + i, key, klen) != 0) continue;
        const char *b = text + i;
        while (b > text && (b[-1] == ' ' || b[-1] == '\t')) b--;
        // The key counts only at the start of a line, after blanks at most, so a mention behind
        // "--" is passed over. The first such place is final: if no "= {" follows, the result is
        // 0.
        if (b == text || b[-1] == '\n' || b[-1] == '\r') at = text + i;
    }
    if (!at) return 0;
    const char *p = at + klen;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != '=') return 0;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != '{') return 0;
    uint32_t bits = 0;
    // Bounds the scan when the closing brace is absent.
    const char *stop = p + 512;
    for (p++; *p && *p != '}' && p < stop; p++) {
        if (*p != '"' && *p != '\'') continue;
        const char q = *p;
        const char *s = ++p;
        while (*p && *p != q && *p != '\n' && p - s <= 38) p++;
        // An unclosed word, or one over 38 characters, ends the list; bits found before it are
        // kept.
        if (*p != q || p - s > 38) break;
        const std::string w(s, static_cast<size_t>(p - s));
        if (const applet_ask *ask = applet_ask_find(w.c_str()))
            bits |= ask->bit;
        else if (word && size && !word[0])
            text_copy(word, size, w.c_str());
    }
    return bits;
}

// ---- the table --------------------------------------------------------------------------------------

static int grant_index(const applet_grants *t, const char *name) {
    for (int i = 0; i < t->count; i++)
        if (std::strcmp(t->rows[i].name, name) == 0) return i;
    return -1;
}

bool applet_grants_answered(const applet_grants *t, const char *name, uint32_t bits) {
    const int i = grant_index(t, name);
    // True only when every one of the given bits has an answer.
    return i >= 0 && (t->rows[i].answered & bits) == bits;
}

bool applet_grants_get(const applet_grants *t, const char *name, uint32_t bits, bool dflt) {
    const int i = grant_index(t, name);
    // One unanswered bit sends the whole question to the default: for bits 3 with only bit 1
    // answered, dflt is returned even if bit 1 was granted.
    if (i < 0 || (t->rows[i].answered & bits) != bits) return dflt;
    return (t->rows[i].granted & bits) == bits;
}

bool applet_grants_set(applet_grants *t, const char *name, uint32_t bits, bool granted) {
    int i = grant_index(t, name);
    if (i < 0) {
        const size_t n = name ? std::strlen(name) : 0;
        // A new row needs a name of valid length and a free place, otherwise the table stays as it
        // was. An applet that already has a row can be answered even when the table is full.
        if (n < 1 || n > APPLET_NAME_MAX || t->count >= APPLET_GRANTS_MAX) return false;
        i = t->count++;
        std::memset(&t->rows[i], 0, sizeof t->rows[i]);
        text_copy(t->rows[i].name, sizeof t->rows[i].name, name);
    }
    // Only the given bits change. From answered 1 and granted 1, refusing bit 2 leaves answered 3
    // and granted 1.
    t->rows[i].answered |= bits;
    if (granted)
        t->rows[i].granted |= bits;
    else
        t->rows[i].granted &= ~bits;
    return true;
}

void applet_grants_drop(applet_grants *t, const char *name) {
    const int i = grant_index(t, name);
    if (i < 0) return;
    // The rows behind move down one place, keeping their order; memmove because source and target
    // overlap.
    std::memmove(&t->rows[i], &t->rows[i + 1], sizeof t->rows[0] * static_cast<size_t>(t->count - i - 1));
    t->count--;
}

size_t applet_grants_format(const applet_grants *t, char *buf, size_t cap) {
    size_t len = 0;
    if (cap) buf[0] = 0;
    for (int i = 0; i < t->count; i++) {
        char line[64];
        // One line per applet with both sets in hex: "clock 3 1" means two rights answered and the
        // first one granted.
        const int n = std::snprintf(line, sizeof line, "%s %x %x\n", t->rows[i].name, t->rows[i].answered, t->rows[i].granted);
        // Stops before a line that does not fit whole with its NUL, so the text never ends in half
        // a row.
        if (n < 0 || len + static_cast<size_t>(n) + 1 > cap) break;
        std::memcpy(buf + len, line, static_cast<size_t>(n) + 1);
        len += static_cast<size_t>(n);
    }
    return len;
}

// Adds to the table without emptying it first, and a later line for the same name replaces the
// earlier one. Lines that do not parse or carry a refused name are skipped.
void applet_grants_parse(applet_grants *t, const char *text) {
    for (const char *p = text; p && *p;) {
        const char *nl = std::strchr(p, '\n');
        const std::string line = nl ? std::string(p, static_cast<size_t>(nl - p)) : std::string(p);
        p = nl ? nl + 1 : nullptr;
        // Room for the 27 characters sscanf may store, plus the NUL.
        char name[28];
        unsigned answered = 0, granted = 0;
        if (std::sscanf(line.c_str(), "%27s %x %x", name, &answered, &granted) != 3 || !applet_name_ok(name)) continue;
        answered &= ASK_BITS;
        // A grant without an answer is dropped: "1 3" becomes answered 1 and granted 1. Unknown
        // bits went in the line before, so "f 5" becomes 7 and 5.
        granted &= answered;
        int i = grant_index(t, name);
        if (i < 0) {
            if (t->count >= APPLET_GRANTS_MAX) continue;
            i = t->count++;
            text_copy(t->rows[i].name, sizeof t->rows[i].name, name);
        }
        t->rows[i].answered = answered;
        t->rows[i].granted = granted;
    }
}

// ---- the file -----------------------------------------------------------------------------------------

void applet_host_set_grants_file(const char *path) {
    text_copy(g_grants_path, sizeof g_grants_path, path ? path : "");
    // Emptied before the file is tried, so answers from a previous path do not linger when the new
    // one is empty or cannot be opened.
    g_grants.count = 0;
    if (!g_grants_path[0]) return;
    FILE *f = std::fopen(g_grants_path, "rb");
    if (!f) return;
    static char buf[65537];
    const size_t n = std::fread(buf, 1, 65536, f);
    std::fclose(f);
    buf[n] = 0;
    applet_grants_parse(&g_grants, buf);
}

static void grants_save() {
    // Without a path, answers last only as long as the process.
    if (!g_grants_path[0]) return;
    char buf[4168];
    const size_t n = applet_grants_format(&g_grants, buf, sizeof buf);
    const std::string tmp = std::string(g_grants_path) + ".tmp";
    client_write_atomic(g_grants_path, tmp.c_str(), buf, n, 0644);
}

// ---- deciding -----------------------------------------------------------------------------------------

bool applet_from_zevra(const applet_rec *a) {
    if (!a) return false;
    if (!a->own_dir[0]) return true;
    // g_from_zevra may be unset; an applet in the operator's folder then does not count as
    // Zevra's.
    return g_from_zevra ? g_from_zevra(a->name) : false;
}

bool applet_allowed(const applet_rec *a, uint32_t bits) {
    // Every requested bit must be among the applet's asks, so an earlier grant has no effect once
    // the applet stops asking for that right. Hidden or gone applets are refused whatever was
    // answered.
    if (!a || (a->asks & bits) != bits || a->hidden) return false;
    if (applet_gone(a)) return false;
    const bool dflt = a->own_dir[0] ? (g_from_zevra ? g_from_zevra(a->name) : false) : true;
    return applet_grants_get(&g_grants, a->name, bits, dflt);
}

uint32_t applet_asks_unanswered(const applet_rec *a) {
    if (!a) return 0;
    uint32_t out = 0;
    for (const applet_ask &ask : s_asks) {
        if (!(a->asks & ask.bit)) continue;
        if (applet_grants_answered(&g_grants, a->name, ask.bit)) continue;
        // Lists only rights that are refused by default; an applet allowed by default has nothing
        // to put to the operator.
        if (a->own_dir[0] && !(g_from_zevra && g_from_zevra(a->name))) out |= ask.bit;
    }
    return out;
}

bool applet_grant_set(applet_rec *a, uint32_t bits, bool granted) {
    bits &= ASK_BITS;
    if (!a || !bits) return false;
    if (!applet_grants_set(&g_grants, a->name, bits, granted)) {
        // The table may be full, so rows of applets no longer present are dropped and the answer
        // is tried once more. Going from the end matters: each drop moves later rows down, and the
        // indexes still to visit stay valid.
        for (int i = g_grants.count - 1; i >= 0; i--) {
            const applet_rec *r = applet_find(g_grants.rows[i].name);
            if (!r || applet_gone(r)) applet_grants_drop(&g_grants, g_grants.rows[i].name);
        }
        if (!applet_grants_set(&g_grants, a->name, bits, granted)) return false;
    }
    grants_save();
    if (bits & APPLET_ASK_BACKGROUND) {
        a->autostart_tried = 0;
        // Withdrawing the background right ends an applet that has no window; one with its window
        // open keeps running.
        if (!granted && a->windowless && (a->run == APPLET_RUNNING || a->run == APPLET_FAILED)) {
            // Set again before the stop, since any answer on this right has just cleared it.
            a->autostart_tried = 1;
            applet_stop(a);
        }
    }
    return true;
}

void applet_grant_forget(const char *name) {
    if (!name) return;
    // The file is rewritten only if there was a row to drop.
    if (grant_index(&g_grants, name) >= 0) {
        applet_grants_drop(&g_grants, name);
        grants_save();
    }
    if (applet_rec *a = applet_find(name)) a->autostart_tried = 0;
}

int l_applet_allowed(lua_State *L) {
    const char *word = luaL_checkstring(L, 1);
    const applet_ask *ask = applet_ask_find(word);
    // An unknown word raises an error listing the valid ones; returning false would make a
    // misspelling look like a refusal.
    if (!ask) return luaL_error(L, "applet.allowed: no ask named '%s' (%s)", word, applet_ask_words());
    lua_pushboolean(L, applet_allowed(applet_of(L), ask->bit));
    return 1;
}
