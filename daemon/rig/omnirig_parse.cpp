// The rig-file parser's line loop: sections and keys of the OmniRig layout, STATUS values and
// flags, our comment lines, the end-of-text steps, the file-level refusals with their table of
// what was reported, and the small questions asked of a parsed record.
#include "daemon/rig/omnirig_parse.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "daemon/rig/omnirig_parse_internal.h"
#include "daemon/rig/rig_control.h"

namespace {

// Once this many path and status pairs are stored, further ones find no row, so each of their
// refusals counts as news and is logged again.
constexpr int kRejectRows = 128;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ---- what was refused, so a file is reported once until it changes ----

struct reject_row {
    char path[320];
    int status;
    // Both are -1 when the file could not be examined; mtime is in nanoseconds since the epoch.
    long long size, mtime;
};

// One table for the whole process, guarded by busy. Only the first count rows hold data, and a row
// is identified by its path and status together.
struct reject_table {
    std::atomic<uint8_t> busy{0};
    reject_row rows[kRejectRows];
    int count = 0;
} g_rejects;

// Spins until the exchange returns 0, which only the thread that takes the lock sees. Acquire here
// pairs with release in reject_unlock, so the next holder sees the rows as the last one left them.
// Keep slow work such as stat and logging outside the lock.
void reject_lock() {
    while (g_rejects.busy.exchange(1, std::memory_order_acquire) != 0) {
    }
}
void reject_unlock() { g_rejects.busy.store(0, std::memory_order_release); }

// Whether this refusal is news: not seen before, or the file changed since.
bool reject_is_news(const char *path, int status) {
    struct stat st {};
    // The -1 pair stands for a missing file, so it is reported once. If an empty file then appears
    // under that name, the status is the same but the size is 0, and that is news again.
    long long size = -1, mtime = -1;
    if (path && stat(path, &st) == 0) {
        size = st.st_size;
        mtime = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    const char *p = path ? path : "";
    reject_lock();
    bool news = true;
    bool found = false;
    for (int i = 0; i < g_rejects.count; i++) {
        reject_row &r = g_rejects.rows[i];
        // A different status for the same path gets its own row, so a file that starts to fail for
        // another reason is reported at once.
        if (r.status != status || std::strcmp(r.path, p) != 0) continue;
        found = true;
        // The comparison must come before the two stores below, which make this state the known
        // one for the next call.
        news = r.size != size || r.mtime != mtime;
        r.size = size;
        r.mtime = mtime;
        break;
    }
    if (!found && g_rejects.count < kRejectRows) {
        reject_row &r = g_rejects.rows[g_rejects.count++];
        text_copy(r.path, sizeof r.path, p);
        r.status = status;
        r.size = size;
        r.mtime = mtime;
    }
    reject_unlock();
    return news;
}

// Logs only what is news, but sets the status and returns -1 either way, so callers can return its
// result directly and the outcome does not depend on the log.
int file_rejected(const char *path, int status, const char *detail, int *status_out) {
    if (reject_is_news(path, status)) {
        const log_kv kv[] = {log_kv_str("file", path ? path : ""), log_kv_str("reason", rig_open_error_name(status)),
                             log_kv_str("detail", detail)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "rig_file_rejected", kv, std::size(kv));
    }
    if (status_out) *status_out = status;
    return -1;
}

// ---- sections ----

enum section_kind {
    // The state before the first section header. Like SEC_IGNORED, it makes key_line drop every
    // key.
    SEC_NONE,
    // Set for an unknown section name and for an INIT or STATUS section beyond the slots of the
    // record.
    SEC_IGNORED,
    SEC_INIT,
    SEC_STATUS,
    SEC_FREQ,
    SEC_FREQ_B,
    SEC_TX,
    SEC_RX,
    SEC_RIT0,
    SEC_RIT_ON,
    SEC_RIT_OFFSET,
    SEC_MODE,
};

struct mode_section {
    const char *name;
    int mode;
};
constexpr mode_section kModeSections[] = {
    {"pmSSB_L", RIG_MODE_LSB}, {"pmSSB_U", RIG_MODE_USB}, {"pmCW_U", RIG_MODE_CW},      {"pmCW_L", RIG_MODE_CWR},
    {"pmAM", RIG_MODE_AM},     {"pmFM", RIG_MODE_FM},     {"pmDIG_L", RIG_MODE_DATA_LSB}, {"pmDIG_U", RIG_MODE_DATA_USB},
};

// Matches without regard to case. 0 means the name is no mode, and callers use the result as a
// truth value, so no row of the table may map to mode 0.
int mode_of_name(const char *name) {
    for (const mode_section &m : kModeSections)
        if (strcasecmp(name, m.name) == 0) return m.mode;
    return 0;
}

struct parse_state {
    omnirig_desc *s = nullptr;
    section_kind kind = SEC_NONE;
    int index = 0;  // INIT or STATUS slot, or the mode number
    // Tables from values= lines wait here until end_of_text, when all declarations of the file
    // have been read and the tables can be attached.
    std::vector<omni_held_table> held;
};

void open_section(parse_state &ps, const char *name) {
    omnirig_desc *s = ps.s;
    // Starting from SEC_IGNORED keeps the keys of an unknown or surplus section from landing in
    // the section before it.
    ps.kind = SEC_IGNORED;
    // Only the prefix counts: INIT1 and INIT7 simply take the next free slot in file order. With
    // four slots, a fifth INIT section is ignored.
    if (strncasecmp(name, "INIT", 4) == 0) {
        if (s->init_count < OMNI_INIT_MAX) {
            ps.kind = SEC_INIT;
            ps.index = s->init_count++;
        }
        return;
    }
    if (strncasecmp(name, "STATUS", 6) == 0) {
        // Slots follow file order here too, and the slot number is what the *_status fields of the
        // record later refer to.
        if (s->status_count < OMNI_STATUS_MAX) {
            ps.kind = SEC_STATUS;
            ps.index = s->status_count++;
        }
        return;
    }
    if (strcasecmp(name, "pmFreq") == 0 || strcasecmp(name, "pmFreqA") == 0) {
        ps.kind = SEC_FREQ;
        // The header alone sets this, even with no Command below it, and omnirig_desc_can_tune
        // accepts it as proof that the file can tune.
        s->has_freq_set = 1;
    } else if (strcasecmp(name, "pmFreqB") == 0) {
        ps.kind = SEC_FREQ_B;
    } else if (strcasecmp(name, "pmTx") == 0) {
        ps.kind = SEC_TX;
    } else if (strcasecmp(name, "pmRx") == 0) {
        ps.kind = SEC_RX;
    } else if (strcasecmp(name, "pmRit0") == 0) {
        ps.kind = SEC_RIT0;
    } else if (strcasecmp(name, "pmRitOn") == 0) {
        ps.kind = SEC_RIT_ON;
    } else if (strcasecmp(name, "pmRitOffset") == 0) {
        ps.kind = SEC_RIT_OFFSET;
        s->has_rit_offset = 1;
    } else if (const int mode = mode_of_name(name)) {
        ps.kind = SEC_MODE;
        ps.index = mode;
    }
}

// The pointer leads into the record itself. It is null when no section is open or the open one is
// ignored.
omni_cmd *section_command(parse_state &ps) {
    omnirig_desc *s = ps.s;
    switch (ps.kind) {
        case SEC_INIT: return &s->init[ps.index];
        case SEC_STATUS: return &s->status[ps.index].cmd;
        case SEC_FREQ: return &s->freq_set;
        case SEC_FREQ_B: return &s->freq_b_set;
        case SEC_TX: return &s->tx_cmd;
        case SEC_RX: return &s->rx_cmd;
        case SEC_RIT0: return &s->rit_zero_cmd;
        case SEC_RIT_ON: return &s->rit_on_cmd;
        case SEC_RIT_OFFSET: return &s->rit_offset_cmd;
        case SEC_MODE: return &s->mode_set[ps.index];
        default: return nullptr;
    }
}

// Null for a section that has no place for a number, so a Value key under pmTx, for example, is
// dropped by key_line.
omni_value *section_value(parse_state &ps) {
    switch (ps.kind) {
        case SEC_FREQ: return &ps.s->freq_set_value;
        case SEC_FREQ_B: return &ps.s->freq_b_set_value;
        case SEC_RIT_OFFSET: return &ps.s->rit_offset_value;
        default: return nullptr;
    }
}

// ---- STATUS lines ----

// The text after the fifth bar of a Value line as written (empty fields counted).
std::string fifth_bar_target(const char *value) {
    // For "3|5|x|1||pmFreqB" the walk stops just after the fifth bar and gives pmFreqB; the empty
    // fifth field still counts. Text with fewer than five bars gives an empty target.
    const char *p = value;
    for (int bars = 0; bars < 5; p++) {
        if (!*p) return "";
        if (*p == '|') bars++;
    }
    while (is_blank(*p)) p++;
    // The limit of 15 characters below matches the 16-byte value_targets entries with their
    // terminator.
    std::string t;
    while (*p && *p != '|' && t.size() < 15) t += *p++;
    while (!t.empty() && is_blank(t.back())) t.pop_back();
    return t;
}

// Appends a side flag under the one-section rule; false when it is not taken.
bool take_side_flag(omni_side_flag *flags, int32_t *count, int32_t *status, int i, const uint8_t *mask,
                    const uint8_t *value, int32_t len, omni_side_flag **taken) {
    // The first section that gives such a flag owns the list, because the record keeps one status
    // index for all of its flags. If slot 1 gave the first, a flag from slot 2 would be tied to
    // the wrong reply, so it is refused, as is one beyond the list's capacity.
    if ((*status != -1 && *status != i) || *count >= OMNI_SIDE_FLAGS) return false;
    omni_side_flag &f = flags[(*count)++];
    f = {};
    std::memcpy(f.mask, mask, size_t(len));
    std::memcpy(f.value, value, size_t(len));
    f.len = len;
    *status = i;
    *taken = &f;
    return true;
}

bool take_mode_flag(omni_flag *flags, int32_t *count, int32_t *status, int i, const uint8_t *mask,
                    const uint8_t *value, int32_t len, int mode) {
    // The same ownership rule as in take_side_flag: -1 means no section has claimed this list yet,
    // and only the claiming section may add to it.
    if ((*status != -1 && *status != i) || *count >= OMNI_MODE_FLAGS) return false;
    omni_flag &f = flags[(*count)++];
    f = {};
    std::memcpy(f.mask, mask, size_t(len));
    std::memcpy(f.value, value, size_t(len));
    f.len = len;
    f.mode = mode;
    *status = i;
    return true;
}

// pmVfo followed by one or two upper-case letters A or B: the count of letters, else 0.
int vfo_letters(const char *t) {
    // The prefix matches in any case but the letters do not: pmVfoA gives 1, pmVfoAB gives 2, and
    // pmVfoab or pmVfoC gives 0.
    if (strncasecmp(t, "pmVfo", 5) != 0) return 0;
    const char *l = t + 5;
    const size_t n = std::strlen(l);
    if (n < 1 || n > 2) return 0;
    for (size_t k = 0; k < n; k++)
        if (l[k] != 'A' && l[k] != 'B') return 0;
    return int(n);
}

// Sorts one Flag line by its target, and the order of tests matters: split and VFO targets first,
// then modes of a side B section, then keying, then ordinary modes. The side marks of the section
// must already be set, since they choose the list.
void status_flag(parse_state &ps, const char *value) {
    omnirig_desc *s = ps.s;
    const int i = ps.index;
    omni_status &st = s->status[i];
    // Counted before parsing, so even an unreadable Flag line closes the place where status_side=
    // is accepted.
    st.line_count++;
    uint8_t mask[OMNI_CMD_MAX], bytes[OMNI_CMD_MAX];
    int32_t len = 0;
    char target[64];
    if (!omni_parse_flag(value, mask, bytes, &len, target, sizeof target) || len <= 0) return;
    omni_side_flag *f = nullptr;
    if (strcasecmp(target, "pmSplitOn") == 0 || strcasecmp(target, "pmSplitOff") == 0) {
        if (take_side_flag(s->split_flags, &s->split_flag_count, &s->split_status, i, mask, bytes, len, &f))
            f->on = strcasecmp(target, "pmSplitOn") == 0;
        return;
    }
    if (const int letters = vfo_letters(target)) {
        const char *l = target + 5;
        // In a section marked tx the last letter names the side: both pmVfoB and pmVfoAB set
        // b_side, while pmVfoA leaves it 0. In other sections only the two-letter form is taken,
        // and a single letter is dropped.
        if (st.side_tx) {
            if (take_side_flag(s->vfo_flags, &s->vfo_flag_count, &s->vfo_status, i, mask, bytes, len, &f))
                f->b_side = l[letters - 1] == 'B';
        } else if (letters == 2 &&
                   take_side_flag(s->vfo_pair_flags, &s->vfo_pair_flag_count, &s->vfo_pair_status, i, mask, bytes, len, &f)) {
            // For pmVfoAB, first_b is 0 and second_b is 1.
            f->first_b = l[0] == 'B';
            f->second_b = l[1] == 'B';
        }
        return;
    }
    const int mode = mode_of_name(target);
    // A mode flag of a side B section goes to its own list and must not reach mode_flags, which
    // would mix the two sides.
    if (mode && st.side_b) {
        take_mode_flag(s->side_b_mode_flags, &s->side_b_mode_flag_count, &s->side_b_status, i, mask, bytes, len, mode);
        return;
    }
    // One keying flag per section is kept, either pmTx or pmRx, and tx_flag_is_tx tells which
    // state it proves. A second one matches no mode name either and falls through unused.
    if ((strcasecmp(target, "pmTx") == 0 || strcasecmp(target, "pmRx") == 0) && st.tx_flag_len == 0) {
        std::memcpy(st.tx_flag_mask, mask, size_t(len));
        std::memcpy(st.tx_flag_value, bytes, size_t(len));
        st.tx_flag_len = len;
        st.tx_flag_is_tx = strcasecmp(target, "pmTx") == 0;
        // Unlike the flag lists, this is not tied to the first section: the last section with a
        // keying flag is the one recorded.
        s->ptt_status = i;
        return;
    }
    if (mode) take_mode_flag(s->mode_flags, &s->mode_flag_count, &s->mode_status, i, mask, bytes, len, mode);
}

void status_value(parse_state &ps, const char *value) {
    omni_status &st = ps.s->status[ps.index];
    // Counted before parsing for the same reason as in status_flag: a later status_side= line must
    // be refused.
    st.line_count++;
    omni_value v{};
    char sixth[16] = "";
    if (!omni_parse_value(value, &v, sixth)) return;
    v.is_freq = strcasecmp(sixth, "pmFreq") == 0 || strcasecmp(sixth, "pmFreqA") == 0;
    const std::string target = fifth_bar_target(value);
    // In a side B section pmFreq is not the main frequency, so it is kept only in the general list
    // below.
    if (v.is_freq && !st.side_b) {
        st.freq_value = v;
        st.has_freq = 1;
    } else if (!v.is_freq && !st.has_freq_b && strcasecmp(target.c_str(), "pmFreqB") == 0) {
        st.freq_b_value = v;
        st.has_freq_b = 1;
    }
    // The frequency fields are filled before this limit is tested, so a frequency on a seventh
    // Value line is still found although the list has no room for it.
    if (st.value_count < OMNI_STATUS_VALUES) {
        text_copy(st.value_targets[st.value_count], sizeof st.value_targets[0], target.c_str());
        st.values[st.value_count++] = v;
    }
}

void status_key(parse_state &ps, const char *key, const char *value) {
    omni_status &st = ps.s->status[ps.index];
    if (strcasecmp(key, "ReplyLength") == 0) {
        // Text that does not start with a number gives 0.
        st.reply_len = std::atoi(value);
    } else if (strcasecmp(key, "ReplyEnd") == 0) {
        const int n = omni_parse_bytes(value, st.reply_end, int(sizeof st.reply_end));
        st.reply_end_len = n > 0 ? n : 0;
    } else if (strcasecmp(key, "Validate") == 0) {
        // A Validate line names no target, so one is added to let the flag parser split it into
        // mask and value. The target it returns is not used.
        std::string v = std::string(value) + "|pmValidate";
        if (v.size() > 199) v.resize(199);
        char target[64];
        if (!omni_parse_flag(v.c_str(), st.validate_mask, st.validate_value, &st.validate_len, target, sizeof target))
            st.validate_len = 0;
    } else if (strncasecmp(key, "Value", 5) == 0 && (!key[5] || std::isdigit(static_cast<unsigned char>(key[5])))) {
        // Value, Value1 and Value2 are all accepted; the digit has no meaning, and the lines are
        // stored in the order they come.
        status_value(ps, value);
    } else if (strncasecmp(key, "Flag", 4) == 0) {
        status_flag(ps, value);
    }
}

// Command is tested before the STATUS branch because every section kind, STATUS included, finds
// its command slot through section_command.
void key_line(parse_state &ps, const char *key, const char *value) {
    if (ps.kind == SEC_NONE || ps.kind == SEC_IGNORED) return;
    if (strcasecmp(key, "Command") == 0) {
        omni_cmd *cmd = section_command(ps);
        uint8_t bytes[OMNI_CMD_MAX];
        // Parsed into a local buffer first, so an unreadable Command leaves an earlier one in
        // place, while a readable one replaces it.
        const int n = omni_parse_bytes(value, bytes, OMNI_CMD_MAX);
        if (cmd && n > 0) {
            std::memcpy(cmd->bytes, bytes, size_t(n));
            cmd->len = n;
        }
        return;
    }
    if (ps.kind == SEC_STATUS) {
        status_key(ps, key, value);
        return;
    }
    if (ps.kind == SEC_TX && strcasecmp(key, "ReplyLength") == 0) {
        ps.s->tx_reply_len = std::atoi(value);
        return;
    }
    if (strcasecmp(key, "Value") == 0)
        if (omni_value *v = section_value(ps)) {
            // A value that fails to parse must not overwrite one already stored, hence the local
            // copy.
            omni_value parsed{};
            if (omni_parse_value(value, &parsed, nullptr)) *v = parsed;
        }
}

// ---- our comment lines ----

constexpr const char *kStatusSideWhy =
    "status_side=b or status_side=tx belongs at the top of a [STATUS] section, before its Value and Flag lines, once";
constexpr const char *kSideBWhy =
    "side_b_command= is one command (and a confidence) inside a mode section ([pmSSB_U], [pmDIG_U], ...), once per section";

void status_side(parse_state &ps, const char *value) {
    std::string v(value, strnlen(value, 7));
    while (!v.empty() && is_blank(v.back())) v.pop_back();
    const bool b = strcasecmp(v.c_str(), "b") == 0, tx = strcasecmp(v.c_str(), "tx") == 0;
    if (ps.kind == SEC_STATUS && (b || tx)) {
        omni_status &st = ps.s->status[ps.index];
        // Value and Flag lines are sorted by these marks at the moment they are read, so a mark
        // after the first of them would leave earlier lines filed under the wrong side. A section
        // can carry one mark only, b or tx.
        if (st.line_count == 0 && !st.side_b && !st.side_tx) {
            (b ? st.side_b : st.side_tx) = 1;
            return;
        }
    }
    omni_key_ignored("status_side", value, kStatusSideWhy);
}

void side_b_command(parse_state &ps, const char *value) {
    std::string v(value, strnlen(value, 159));
    const size_t bar = v.find('|');
    // With no bar the whole text is the command.
    std::string cmd_text = v.substr(0, bar);
    while (!cmd_text.empty() && is_blank(cmd_text.back())) cmd_text.pop_back();
    bool ok = ps.kind == SEC_MODE;
    uint8_t bytes[OMNI_CMD_MAX];
    const int n = ok ? omni_parse_bytes(cmd_text.c_str(), bytes, OMNI_CMD_MAX) : -1;
    // The first side B command of a mode is kept; a second one is reported as ignored.
    ok = ok && n > 0 && ps.s->side_b_mode_set[ps.index].len == 0;
    if (ok && bar != std::string::npos) {
        char confidence[16];
        // The confidence is checked but not stored. A bad one refuses the whole line, so nothing
        // is written to the record before this point.
        ok = omni_take_confidence(confidence, v.substr(bar + 1));
    }
    if (!ok) {
        omni_key_ignored("side_b_command", value, kSideBWhy);
        return;
    }
    omni_cmd &c = ps.s->side_b_mode_set[ps.index];
    std::memcpy(c.bytes, bytes, size_t(n));
    c.len = n;
}

// The comment line with every blank removed is the DIG_U mark.
bool dig_u_mark(const char *after_semicolon) {
    // "; zevra: DIG_U = audio-data" packs to the text compared below. Cutting at 63 characters
    // cannot cause a false match, because the mark itself is far shorter.
    char packed[64];
    size_t n = 0;
    for (const char *p = after_semicolon; *p && n < 63; p++)
        if (!is_blank(*p)) packed[n++] = *p;
    packed[n] = '\0';
    return strcasecmp(packed, "zevra:DIG_U=audio-data") == 0;
}

void comment_line(parse_state &ps, const char *line) {
    omnirig_desc *s = ps.s;
    const char *p = line + 1;
    // Tested on the raw text before the key is split off, and the line still goes through the
    // steps below.
    if (dig_u_mark(p)) s->dig_u_audio_data = 1;
    while (is_blank(*p)) p++;
    if (strncasecmp(p, "zevra:", 6) != 0) return;
    p += 6;
    while (is_blank(*p)) p++;
    const char *eq = std::strchr(p, '=');
    if (!eq) return;
    // The key ends at the first equals sign, so the value may contain more of them.
    std::string key(p, size_t(eq - p));
    while (!key.empty() && is_blank(key.back())) key.pop_back();
    if (key.empty() || key.size() >= 32) return;
    const char *value = eq + 1;
    while (is_blank(*value)) value++;
    const char *k = key.c_str();
    // The first name wins, cut to 63 characters to fit its field.
    if (strcasecmp(k, "name") == 0 && !s->name[0]) text_copy(s->name, sizeof s->name, value, 63);
    // Every key is offered here, including those also handled below, which need the parser's state
    // and not just the record.
    omni_dispatch_declaration(s, k, value);
    if (strcasecmp(k, "values") == 0) {
        omni_held_table t{};
        if (omni_parse_values_line(value, &t))
            ps.held.push_back(t);
        else
            omni_key_ignored("values", value, "the values= line could not be read");
    } else if (strcasecmp(k, "status_side") == 0) {
        status_side(ps, value);
    } else if (strcasecmp(k, "side_b_command") == 0) {
        side_b_command(ps, value);
    } else if (strcasecmp(k, "unusable") == 0 && !s->unusable[0]) {
        // An empty value gets a default text, because omnirig_parse_file_ex knows an unusable
        // radio only by this field not being empty.
        text_copy(s->unusable, sizeof s->unusable, value[0] ? value : "this radio cannot be used with Zevra", 159);
    }
}

// ---- lines and the end of the text ----

void one_line(parse_state &ps, char *line) {
    // Trims and splits the line in its own buffer, so the caller must pass writable text. Trailing
    // blanks go here once, which is why values need only their leading blanks skipped later.
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\r' || line[n - 1] == '\n' || is_blank(line[n - 1]))) line[--n] = '\0';
    while (is_blank(*line)) line++;
    if (!*line || *line == '#') return;
    // Must come before the search for an equals sign, since our declarations contain one and would
    // otherwise be taken as keys of the open section.
    if (*line == ';') {
        comment_line(ps, line);
        return;
    }
    if (*line == '[') {
        char *close = std::strchr(line + 1, ']');
        // A header without its closing bracket changes nothing: the keys after it still go to the
        // section before.
        if (!close) return;
        *close = '\0';
        open_section(ps, line + 1);
        return;
    }
    char *eq = std::strchr(line, '=');
    if (!eq) return;
    *eq = '\0';
    size_t kn = std::strlen(line);
    while (kn && is_blank(line[kn - 1])) line[--kn] = '\0';
    const char *value = eq + 1;
    while (is_blank(*value)) value++;
    key_line(ps, line, value);
}

// These steps need the complete record, so they run once after the last line: a table or a section
// may stand anywhere in the file.
void end_of_text(parse_state &ps) {
    omnirig_desc *s = ps.s;
    omni_attach_tables(s, ps.held);
    omni_check_controls(s);
    // Mode flags of a side B section normally claim this index. Without any, the first side B
    // section that reads pmFreqB takes the role.
    if (s->side_b_status == -1)
        for (int i = 0; i < s->status_count; i++)
            if (s->status[i].side_b && s->status[i].has_freq_b) {
                s->side_b_status = i;
                break;
            }
    // Setting the B frequency needs both the command and the place of the number in it.
    s->can_set_freq_b = s->freq_b_set.len > 0 && s->freq_b_set_value.len > 0;
    const bool pair = s->vfo_pair_flag_count > 0 && s->vfo_pair_status >= 0;
    const bool vfo = s->vfo_flag_count > 0 && s->vfo_status >= 0;
    // Two things are needed: flags that tell which side is in use, and a section that reads side
    // B.
    s->has_sides = (pair || vfo) && s->side_b_status >= 0;
    int with_command = 0;
    for (int i = 0; i < s->init_count; i++)
        if (s->init[i].len > 0) with_command++;
    // INIT commands are counted only to warn that they are not sent when the file declares no
    // setup.
    if (with_command > 0 && s->setup_count == 0) {
        const log_kv kv[] = {log_kv_i32("commands", with_command),
                             log_kv_str("why", "Zevra writes nothing the operator has not seen: declare the file's setup "
                                               "as ;zevra: setup= lines (rigs/README.md)")};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "rig_init_not_sent", kv, std::size(kv));
    }
    if (!s->has_freq_set && s->status_count == 0)
        log_write(LOG_DEBUG, LOG_CAT_GENERAL, "omnirig: spec has no freq set/get sections");
}

// Narrows UTF-16 text marked by its byte-order mark in place; false for a character above 255.
bool narrow_utf16(std::string &text) {
    if (text.size() < 2) return true;
    const uint8_t b0 = uint8_t(text[0]), b1 = uint8_t(text[1]);
    // The bytes FF FE mark low byte first, so FF FE 41 00 becomes "A"; FE FF marks the opposite
    // order. Text without either mark, UTF-8 included, is left as it is.
    const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
    if (!le && !be) return true;
    std::string out;
    out.reserve(text.size() / 2);
    // Starts after the mark; a single odd byte at the end is dropped.
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        const uint8_t lo = uint8_t(le ? text[i] : text[i + 1]), hi = uint8_t(le ? text[i + 1] : text[i]);
        if (hi != 0) return false;
        out += char(lo);
    }
    text.swap(out);
    return true;
}

}  // namespace

void omnirig_desc_reset(omnirig_desc *spec) {
    // Clearing the bytes is valid because the record holds only plain numbers and arrays. The
    // indexes below need -1 instead, since 0 is a real STATUS slot.
    std::memset(spec, 0, sizeof *spec);
    spec->cat_iface = -1;
    spec->ptt_status = spec->mode_status = spec->vfo_pair_status = -1;
    spec->side_b_status = spec->vfo_status = spec->split_status = -1;
}

int omnirig_parse_ex(const char *text, size_t length, omnirig_desc *spec, int *status) {
    if (status) *status = 0;
    if (!spec || !text) {
        if (status) *status = RIG_ERR_INI_PARSE;
        return -1;
    }
    // The record is reset before any parsing, so nothing from an earlier file survives. After a
    // failure it may be empty or partly filled and must not be used.
    omnirig_desc_reset(spec);
    std::string work;
    try {
        work.assign(text, length);
    } catch (const std::bad_alloc &) {
        if (status) *status = RIG_ERR_NO_MEM;
        return -1;
    }
    if (!narrow_utf16(work)) {
        if (status) *status = RIG_ERR_INI_PARSE;
        return -1;
    }
    // Has to follow the narrowing: in UTF-16 every ASCII character carries a zero byte, and
    // cutting earlier would end the text almost at once.
    work.resize(std::strlen(work.c_str()));  // the text ends at its first NUL
    parse_state ps;
    ps.s = spec;
    try {
        char *p = work.data();
        for (;;) {
            // The line end is found before one_line runs, because that call writes terminators
            // into the line. A last line without a line feed is still handled.
            char *lf = std::strchr(p, '\n');
            if (lf) *lf = '\0';
            one_line(ps, p);
            if (!lf) break;
            p = lf + 1;
        }
        end_of_text(ps);
    } catch (const std::bad_alloc &) {
        if (status) *status = RIG_ERR_NO_MEM;
        return -1;
    }
    // Success means only that the text was read. Whether the radio can be used is judged in
    // omnirig_parse_file_ex.
    return 0;
}

int omnirig_parse(const char *text, size_t length, omnirig_desc *spec) {
    return omnirig_parse_ex(text, length, spec, nullptr);
}

int omnirig_parse_file_ex(const char *path, omnirig_desc *spec, int *status) {
    if (status) *status = 0;
    if (!path || !path[0]) return file_rejected(path, RIG_ERR_INI_NOT_FOUND, "no file named", status);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Checks the file actually opened, not the name again. A directory opens for reading too, so
    // it has to be refused here.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return file_rejected(path, RIG_ERR_INI_NOT_FOUND, "cannot open the file", status);
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) {
        close(fd);
        return file_rejected(path, RIG_ERR_INI_NOT_FOUND, "the file is empty", status);
    }
    if (size > OMNIRIG_FILE_MAX) {
        close(fd);
        return file_rejected(path, RIG_ERR_INI_PARSE, "the file is over 1 MB", status);
    }
    char *buf = static_cast<char *>(std::malloc(size_t(size)));
    if (!buf) {
        close(fd);
        return file_rejected(path, RIG_ERR_NO_MEM, "out of memory", status);
    }
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from where it stopped.
    // Only the bytes counted in got are parsed, as the rest of the buffer was never set.
    while (got < size_t(size)) {
        const ssize_t r = pread(fd, buf + got, size_t(size) - got, off_t(got));
        if (r <= 0) break;
        got += size_t(r);
    }
    close(fd);
    int parse_status = 0;
    const int rc = omnirig_parse_ex(buf, got, spec, &parse_status);
    std::free(buf);
    // Text and record are not null here, so besides lack of memory the only failure left is a
    // character that narrow_utf16 refused.
    if (rc != 0)
        return parse_status == RIG_ERR_NO_MEM
                   ? file_rejected(path, RIG_ERR_NO_MEM, "out of memory", status)
                   : file_rejected(path, parse_status, "UTF-16 text with non-ASCII characters: re-save it as UTF-8 or ANSI",
                                   status);
    // Comes before the tuning checks, so a file that states its own reason is refused with that
    // reason and not as incomplete.
    if (spec->unusable[0]) return file_rejected(path, RIG_ERR_UNSUPPORTED, spec->unusable, status);
    if (spec->keying_line != 0) {
        // A radio keyed by a serial line and without any frequency section gets its own status,
        // which lets the caller tell it from an incomplete file. The record stays filled.
        if (!omnirig_desc_can_tune(spec))
            return file_rejected(path, RIG_ERR_KEYING_ONLY,
                                 spec->keying_line == 1 ? "keyed by the RTS line, no CAT" : "keyed by the DTR line, no CAT",
                                 status);
        // The line keys the radio: the CAT keying commands are not used.
        spec->tx_cmd.len = 0;
        // Length 0 means no command.
        spec->rx_cmd.len = 0;
        spec->tx_reply_len = 0;
        return 0;
    }
    if (!omnirig_desc_can_tune(spec))
        return file_rejected(path, RIG_ERR_INI_NO_FREQ, "no frequency set or read section: an incomplete rig file", status);
    return 0;
}

int omnirig_parse_file(const char *path, omnirig_desc *spec) { return omnirig_parse_file_ex(path, spec, nullptr); }

bool omnirig_desc_can_tune(const omnirig_desc *spec) {
    if (!spec) return false;
    // Either ability is enough: setting the frequency, or reading it from at least one STATUS
    // section.
    if (spec->has_freq_set) return true;
    for (int i = 0; i < spec->status_count && i < OMNI_STATUS_MAX; i++)
        if (spec->status[i].has_freq) return true;
    return false;
}

bool omnirig_desc_has_power(const omnirig_desc *spec) {
    // All three are required: reading the power, setting it, and a known command for the lowest
    // power.
    return spec && spec->power_read.valid && spec->power_set.valid && spec->has_power_min;
}

bool omnirig_desc_freq_allowed(const omnirig_desc *spec, uint64_t hz) {
    // A file without ranges, or no record at all, forbids nothing. Both ends of a range are
    // allowed.
    if (!spec || spec->freq_range_count <= 0) return true;
    for (int i = 0; i < spec->freq_range_count && i < OMNI_FREQ_RANGES; i++)
        if (hz >= spec->freq_range_low[i] && hz <= spec->freq_range_high[i]) return true;
    return false;
}

void omnirig_desc_freq_ranges_text(const omnirig_desc *spec, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!spec) return;
    size_t used = 0;
    for (int i = 0; i < spec->freq_range_count && i < OMNI_FREQ_RANGES; i++) {
        // The upper end picks the unit for both: 472000 to 479000 prints "472 to 479 kHz", while
        // 500000 to 1000000 prints "0.5 to 1 MHz".
        const bool khz = spec->freq_range_high[i] < 1000000;
        const double div = khz ? 1000.0 : 1000000.0;
        char item[96];
        const int n = std::snprintf(item, sizeof item, "%s%g to %g %s", i ? ", " : "", double(spec->freq_range_low[i]) / div,
                                    double(spec->freq_range_high[i]) / div, khz ? "kHz" : "MHz");
        // An item that does not fit whole, with its terminator, ends the list, so the text never
        // stops in the middle of a number.
        if (n < 0 || used + size_t(n) >= size) break;
        // The extra byte copies the terminator, which keeps the buffer a valid string after each
        // item.
        std::memcpy(buf + used, item, size_t(n) + 1);
        used += size_t(n);
    }
}

void omnirig_rejections_reset_for_test() {
    reject_lock();
    // Setting the count to 0 is enough, because rows beyond it are never read.
    g_rejects.count = 0;
    reject_unlock();
}
