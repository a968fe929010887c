// The declarations of a rig file for the radio's settings (auto, setup and their values tables),
// what the operator sets by hand, how-to notes and the radio's own controls; and for its
// connections, sound card and audio path (interface, interface_rule, sound_level, key_audio,
// via, the response curves). Each parser fills a scratch record and copies it in only when the
// whole line was read.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/text.h"
#include "daemon/rig/omnirig_codec.h"
#include "daemon/rig/omnirig_parse_internal.h"
#include "daemon/rig/rig_control.h"

namespace {

// ---- settings ----

// The read command and the value's place: "IF;@5.1.text" or "FEFE94E0@...".
void make_signature(omni_setting *st) {
    const omni_read &r = st->read;
    // One byte outside printable ASCII, or an '@', turns the whole command to hex. '@' separates
    // the command from the value's place, so it can't stand in a plain signature.
    bool plain = true;
    for (int i = 0; i < r.len; i++)
        if (r.cmd[i] < 33 || r.cmd[i] > 126 || r.cmd[i] == '@') plain = false;
    std::string sig;
    for (int i = 0; i < r.len && sig.size() < 157; i++) {
        if (plain) {
            sig += char(r.cmd[i]);
        } else {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", r.cmd[i]);
            sig += hex;
        }
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "@%d.%d.%s", r.value.start, r.value.len, omni_format_word(r.value.format));
    sig += tail;
    text_copy(st->signature, sizeof st->signature, sig.c_str(), 159);
}

// Searches autos and setups together, so that one place in one reply belongs to a single setting,
// whichever of the two keys declared it.
bool signature_taken(const omnirig_desc *s, const char *sig) {
    for (int i = 0; i < s->auto_count; i++)
        if (std::strcmp(s->autos[i].signature, sig) == 0) return true;
    for (int i = 0; i < s->setup_count; i++)
        if (std::strcmp(s->setups[i].signature, sig) == 0) return true;
    return false;
}

// An auto or setup line: 13 fields. False when refused.
bool parse_setting(const char *v, omni_setting *st) {
    // Field order: name, label, wanted value, five fields of the read command, four of the set
    // command, confidence. On a refusal *st may be half filled, so callers pass a scratch record.
    const std::vector<std::string> f = omni_fields(v, 511);
    if (f.size() != 13) return false;
    *st = {};
    if (!omni_take_text(st->name, sizeof st->name, f[0], 63) || !omni_take_text(st->label, sizeof st->label, f[1], 47) ||
        !omni_number_field(f[2], &st->value))
        return false;
    // omni_parse_read and omni_parse_set take two more fields than this line carries; they are
    // fixed here at 1 and 0.
    const std::string read = omni_join(f, 3, 7) + "|1|0";
    const std::string set = omni_join(f, 8, 11) + "|1|0";
    if (!omni_parse_read(read.c_str(), &st->read) || !omni_parse_set(set.c_str(), &st->set) ||
        !omni_take_confidence(st->confidence, f[12]))
        return false;
    const omni_value &rv = st->read.value;
    // A reply of known length must contain the whole value: with reply_len 11, start 9 and len 2
    // just fit (9 + 2 = 11), while start 10 is refused. A reply_len of 0 skips the test.
    if (st->read.reply_len > 0 && (rv.start < 0 || rv.start + rv.len > st->read.reply_len)) return false;
    // The wanted value must come back exactly from the set command's coding.
    uint8_t copy[OMNI_CMD_MAX];
    // The trial encoding goes into a copy, so the set command in the record keeps its bytes as
    // parsed.
    std::memcpy(copy, st->set.cmd, sizeof copy);
    double back = 0;
    // The compare is exact, with no tolerance: a value that the coding would round or cut comes
    // back different and refuses the line. Both codec calls return 0 on success.
    if (omni_value_encode(&st->set.value, copy, size_t(st->set.len), st->value) != 0 ||
        omni_value_decode(&st->set.value, copy, size_t(st->set.len), &back) != 0 || back != st->value)
        return false;
    // Comes after the read command is parsed, because the signature is built from st->read;
    // take_setting then uses it to find duplicates.
    make_signature(st);
    return true;
}

// Shared by auto and setup lines; list and count must belong together in s. Returns nullptr when
// the setting was stored, otherwise the reason for the refusal, as the omni_decl_ functions below
// do.
const char *take_setting(omnirig_desc *s, const char *v, omni_setting *list, int32_t *count, int max) {
    omni_setting st;
    // The order matters: a full list stops before any parsing, and st.signature holds a value only
    // once parse_setting has succeeded.
    if (*count >= max || !parse_setting(v, &st) || signature_taken(s, st.signature)) return OMNI_WHY_VALUE;
    list[(*count)++] = st;
    return nullptr;
}

// A label of a values table or a control value: 1 to 23 characters without , = or |.
bool table_label(char *dst, const std::string &src) {
    // These characters separate entries, codes and fields in a rig line, so a label holding one
    // could not be written back in the same form.
    if (src.find_first_of(",=|") != std::string::npos) return false;
    return omni_take_text(dst, 24, src, 23);
}

// Reads "code=label" pairs: "0=Off,1=On" gives codes 0 and 1 with the labels Off and On. Expects
// *t to be cleared, since it appends at t->count. An empty item, as left by a trailing comma, has
// no '=' and refuses the table.
bool enum_table(const std::string &spec, omni_value_table *t) {
    t->kind = 1;
    size_t pos = 0;
    for (;;) {
        const size_t comma = spec.find(',', pos);
        const std::string tok = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const size_t eq = tok.find('=');
        long long code = 0;
        // The count is tested before labels[t->count] is written, which keeps the write inside the
        // array.
        if (eq == std::string::npos || t->count >= OMNI_TABLE_ENTRIES ||
            !omni_int_field(tok.substr(0, eq), INT32_MIN, INT32_MAX, &code) ||
            !table_label(t->labels[t->count], omni_trim(tok.substr(eq + 1))))
            return false;
        // A code may have one label only. The label is already in its slot here, but the count has
        // not moved, and the caller drops the table on false.
        for (int i = 0; i < t->count; i++)
            if (t->codes[i] == code) return false;
        t->codes[t->count++] = int32_t(code);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return t->count > 0;
}

// Reads "key=value" items in any order. first, base and step are required; last, unit and off are
// optional. For example "first=0,last=10,base=100,step=50,unit=Hz" passes, and without base it is
// refused.
bool linear_table(const std::string &spec, omni_value_table *t) {
    t->kind = 2;
    // -1 in last stands for "no last code given"; the check at the end lets it pass whatever first
    // is.
    t->first = t->last = -1;
    bool has_first = false, has_base = false, has_step = false;
    size_t pos = 0;
    for (;;) {
        const size_t comma = spec.find(',', pos);
        const std::string tok = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const size_t eq = tok.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = omni_trim(tok.substr(0, eq)), val = omni_trim(tok.substr(eq + 1));
        long long n = 0;
        // A known key with an unreadable number fails its own condition, falls through the chain
        // and ends in the final else, which refuses the table.
        if (key == "first" && omni_int_field(val, INT32_MIN, INT32_MAX, &n)) {
            t->first = int32_t(n);
            has_first = true;
        } else if (key == "last" && omni_int_field(val, INT32_MIN, INT32_MAX, &n)) {
            t->last = int32_t(n);
        } else if (key == "base" && omni_number_field(val, &t->base)) {
            has_base = true;
        } else if (key == "step" && omni_number_field(val, &t->step)) {
            // A step of 0 counts as missing, since all codes would then stand for the same value.
            has_step = t->step != 0;
        } else if (key == "unit" && val.find_first_of(",=|") == std::string::npos &&
                   omni_take_text(t->unit, sizeof t->unit, val, 11)) {
        } else if (key == "off") {
            // The off item is a code and its label joined by a colon: "off=0:Off" sets off_code 0
            // and off_label "Off". The flag is needed because 0 is a possible off code.
            const size_t colon = val.find(':');
            if (colon == std::string::npos || !omni_int_field(val.substr(0, colon), INT32_MIN, INT32_MAX, &n) ||
                !table_label(t->off_label, omni_trim(val.substr(colon + 1))))
                return false;
            t->has_off = 1;
            t->off_code = int32_t(n);
        } else {
            return false;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // An explicit last must not lie below first: first=5 with last=4 is refused, and last=5 leaves
    // a table of one code.
    return has_first && has_base && has_step && (t->last == -1 || t->last >= t->first);
}

// ---- controls ----

bool control_name_ok(const std::string &name) {
    // Names have 1 to 19 characters from lowercase letters, digits, '-' and '_'. Interface ids
    // follow the same rule through connection_id_ok. Because capitals are refused, the lookups can
    // compare exactly.
    if (name.empty() || name.size() > 19) return false;
    for (char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return false;
    return true;
}

// The pointer leads into s->controls, so the caller edits the stored control directly. Don't keep
// it across omni_check_controls, which moves entries. nullptr also tells omni_decl_control that
// the name is free.
omni_control *find_control(omnirig_desc *s, const std::string &name) {
    for (int i = 0; i < s->control_count; i++)
        if (name == s->controls[i].name) return &s->controls[i];
    return nullptr;
}

// A code counts as used whether it is a value's main code or one of its up to three extra codes.
// Empty extra slots hold -1, which can't match because callers pass 0 to 9999.
bool code_used(const omni_control &c, long long code) {
    for (int k = 0; k < c.value_count; k++) {
        if (c.codes[k] == code) return true;
        for (int a = 0; a < 3; a++)
            if (c.also_codes[k][a] == code) return true;
    }
    return false;
}

// ---- connections ----

bool connection_id_ok(const std::string &id) { return control_name_ok(id); }

// Returns an index, or -1 when the id is unknown. 0 is a valid hit, so callers compare with < 0.
int find_interface(const omnirig_desc *s, const std::string &id) {
    for (int i = 0; i < s->interface_count; i++)
        if (id == s->interfaces[i].id) return i;
    return -1;
}

bool hex4(const std::string &t, int32_t *out) {
    // Length and digits are checked first because strtol alone would accept blanks, a sign or
    // "0x". "00ff" gives 255; "ff" is refused, and *out then stays as it was.
    if (t.size() != 4) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *out = int32_t(std::strtol(t.c_str(), nullptr, 16));
    return true;
}

// A comma list (255 characters at most) as trimmed items.
std::vector<std::string> comma_items(const std::string &text) {
    std::vector<std::string> out;
    const std::string t = text.substr(0, 255);
    size_t pos = 0;
    for (;;) {
        const size_t comma = t.find(',', pos);
        // Empty items are kept: "a,,b" gives three items and an empty text gives one. Callers can
        // thus refuse a stray comma instead of silently skipping it.
        out.push_back(omni_trim(t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

// Matches the prefix without regard to case and hands back the rest unchanged, possibly empty.
// *value is written only on a match, so a chain of tests can share one string.
bool prefix_value(const std::string &item, const char *prefix, std::string *value) {
    const size_t n = std::strlen(prefix);
    if (item.size() < n || strncasecmp(item.c_str(), prefix, n) != 0) return false;
    *value = item.substr(n);
    return true;
}

// 0 means an unknown word, and it is also the value of a channel field not yet set;
// interface_options relies on both.
int channel_word(const std::string &w) {
    if (omni_same_word(w, "left")) return 1;
    if (omni_same_word(w, "right")) return 2;
    return 0;
}

// Interface records store the spelling from this list, not the one in the rig file, so later code
// can compare the kind with strcmp.
const char *const kKinds[] = {"cat-serial", "key-serial", "audio", "lan", "key-audio"};

// "-" means no options. Anything else is a comma list such as "baud=9600,capture_channel=left",
// where one unknown item refuses the whole line.
bool interface_options(const std::string &text, omni_interface *f) {
    if (omni_trim(text) == "-") return true;
    for (const std::string &item : comma_items(text)) {
        std::string v;
        long long n = 0;
        if (prefix_value(item, "baud=", &v)) {
            if (!omni_int_field(v, 300, 4000000, &n)) return false;
            f->baud = int32_t(n);
        } else if (prefix_value(item, "capture_channel_b=", &v)) {
            // The assignment inside the test does two jobs: a channel already set refuses a second
            // mention, and an unknown word gives 0 and refuses too. The '=' in each prefix keeps
            // capture_channel and capture_channel_b apart.
            if (f->capture_channel_b || !(f->capture_channel_b = channel_word(v))) return false;
        } else if (prefix_value(item, "capture_channel=", &v)) {
            if (f->capture_channel || !(f->capture_channel = channel_word(v))) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Fills the marks by which the device is recognised; marks not given keep the caller's start
// values, -1 for the numbers and empty for the texts. "-" gives none.
bool interface_devices(const std::string &text, omni_interface *f) {
    if (omni_trim(text) == "-") return true;
    for (const std::string &item : comma_items(text)) {
        std::string v;
        long long n = 0;
        if (prefix_value(item, "usb=", &v)) {
            const size_t colon = v.find(':');
            // Both halves need exactly four hex digits: "usb=1234:abcd" gives 4660 and 43981.
            // Blanks around the colon are not trimmed and refuse the line.
            if (colon == std::string::npos || !hex4(v.substr(0, colon), &f->usb_vid) || !hex4(v.substr(colon + 1), &f->usb_pid))
                return false;
        } else if (prefix_value(item, "if=", &v)) {
            if (!omni_int_field(v, 0, 15, &n)) return false;
            f->ifnum = int32_t(n);
        } else if (prefix_value(item, "by-id=", &v)) {
            if (!omni_take_text(f->by_id, sizeof f->by_id, v, 63)) return false;
        } else if (prefix_value(item, "alsa=", &v)) {
            if (!omni_take_text(f->alsa, sizeof f->alsa, v, 47)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Common parser of the six curve keys at the end of the file; dir tells them apart in s->af.
// Fields: mode, how it was found, conditions, source, confidence, and the points as "hz:value"
// pairs.
const char *af_curve(omnirig_desc *s, const char *v, int dir) {
    static const char *const hows[] = {"bench-po-meter", "bench-rx-dbfs", "bench-deviation", "bench-sdr-level",
                                       "self-test",      "operator",      "manual"};
    const std::vector<std::string> f = omni_fields(v, 1535);
    // All six keys draw on the same OMNI_AF_CURVES places, so many curves of one kind leave fewer
    // for the others.
    if (f.size() != 6 || s->af_count >= OMNI_AF_CURVES) return OMNI_WHY_VALUE;
    omni_af c{};
    c.dir = dir;
    bool how = false;
    // The word must be one of the list, in any case; the list's own spelling is stored.
    for (const char *h : hows)
        if (omni_same_word(f[1], h)) {
            text_copy(c.how, sizeof c.how, h);
            how = true;
        }
    if (!omni_take_text(c.mode, sizeof c.mode, f[0], 15) || !how || !omni_take_text(c.conditions, sizeof c.conditions, f[2], 599) ||
        !omni_take_text(c.source, sizeof c.source, f[3], 199) || !omni_take_confidence(c.confidence, f[4]))
        return OMNI_WHY_VALUE;
    for (const std::string &pair : comma_items(f[5])) {
        const size_t colon = pair.find(':');
        double hz = 0, db = 0;
        // The colon is tested before the pair is split, and the point count before the arrays are
        // indexed. Frequencies run from 1 to 24000 and must rise from point to point:
        // "300:-3,1000:0,2700:-2" gives three points, while 1000 followed by 300 is refused.
        if (colon == std::string::npos || c.point_count >= OMNI_AF_POINTS || !omni_number_field(pair.substr(0, colon), &hz) ||
            !omni_number_field(pair.substr(colon + 1), &db) || hz < 1 || hz > 24000 || db < -99 || db > 99 ||
            (c.point_count > 0 && hz <= c.hz[c.point_count - 1]))
            return OMNI_WHY_VALUE;
        c.hz[c.point_count] = float(hz);
        c.db[c.point_count] = float(db);
        c.point_count++;
    }
    // A single point gives a level but no shape, so a curve needs two or more.
    if (c.point_count < 2) return OMNI_WHY_VALUE;
    s->af[s->af_count++] = c;
    return nullptr;
}

}  // namespace

// ---- settings ----

const char *omni_decl_auto(omnirig_desc *s, const char *v) { return take_setting(s, v, s->autos, &s->auto_count, OMNI_AUTOS); }

// Has its own list and limit, but shares the duplicate check with auto lines: a value already
// declared there is refused here.
const char *omni_decl_setup(omnirig_desc *s, const char *v) {
    return take_setting(s, v, s->setups, &s->setup_count, OMNI_SETUPS);
}

bool omni_parse_values_line(const char *value, omni_held_table *out) {
    *out = {};
    // Fields: setting name, table, confidence and an optional "mode=". The table is not tied to a
    // setting yet; omni_attach_tables does that by name. On false *out may be half filled and must
    // not be kept.
    const std::vector<std::string> f = omni_fields(value, 1535);
    if (f.size() < 3 || f.size() > 4) return false;
    omni_value_table &t = out->table;
    if (!omni_take_text(out->name, sizeof out->name, f[0], 63) || !omni_take_confidence(t.confidence, f[2])) return false;
    if (f.size() == 4) {
        std::string mode;
        if (!prefix_value(omni_trim(f[3]), "mode=", &mode)) return false;
        // A mode of 0 in the stored table means that the line named none, so a word that
        // rig_mode_parse turns into 0 has to be refused here.
        t.mode = int32_t(rig_mode_parse(omni_trim(mode).c_str()));
        if (t.mode == 0) return false;
    }
    const std::string spec = omni_trim(f[1]);
    std::string body;
    if (prefix_value(spec, "enum:", &body)) {
        if (!enum_table(body, &t)) return false;
    } else if (prefix_value(spec, "linear:", &body)) {
        if (!linear_table(body, &t)) return false;
    } else {
        return false;
    }
    // The start of the line is kept so that omni_attach_tables can quote it when it drops the
    // table.
    text_copy(out->text, sizeof out->text, value, 159);
    return true;
}

// Run this after the auto and setup lines are in s, since only settings already stored are found.
// Autos are searched before setups, and the first setting of the name gets the table.
void omni_attach_tables(omnirig_desc *s, const std::vector<omni_held_table> &held) {
    for (const omni_held_table &h : held) {
        omni_setting *target = nullptr;
        for (int i = 0; i < s->auto_count && !target; i++)
            if (std::strcmp(s->autos[i].name, h.name) == 0) target = &s->autos[i];
        for (int i = 0; i < s->setup_count && !target; i++)
            if (std::strcmp(s->setups[i].name, h.name) == 0) target = &s->setups[i];
        if (!target) {
            omni_key_ignored("values", h.text, "no auto= or setup= setting of that name");
            continue;
        }
        // Kind 0 marks a free slot; enum_table sets 1 and linear_table 2. A setting holds two
        // tables, filled in the order of the lines, and a third is reported and dropped.
        omni_value_table *slot = target->tables[0].kind == 0 ? &target->tables[0]
                                 : target->tables[1].kind == 0 ? &target->tables[1]
                                                               : nullptr;
        if (!slot) {
            omni_key_ignored("values", h.text, "a third table for one setting");
            continue;
        }
        *slot = h.table;
    }
}

const char *omni_decl_settings_if(omnirig_desc *s, const char *v) {
    // Cleared before parsing, so the last line decides: even a refused line switches off what an
    // earlier one had set.
    s->has_settings_if = 0;
    const std::vector<std::string> f = omni_fields(v, 255);
    omni_cmd cmd{}, reply{};
    char label[48];
    if (f.size() != 3) return OMNI_WHY_VALUE;
    cmd.len = omni_parse_bytes(f[0].c_str(), cmd.bytes, OMNI_CMD_MAX);
    reply.len = omni_parse_bytes(f[1].c_str(), reply.bytes, OMNI_CMD_MAX);
    // Command and reply each need at least one byte. Nothing but the flag has been touched up to
    // here, so command, reply and label change together or not at all.
    if (cmd.len < 1 || reply.len < 1 || !omni_take_text(label, sizeof label, f[2], 47)) return OMNI_WHY_VALUE;
    s->settings_if_cmd = cmd;
    s->settings_if_reply = reply;
    std::memcpy(s->settings_if_label, label, sizeof label);
    s->has_settings_if = 1;
    return nullptr;
}

const char *omni_decl_manual(omnirig_desc *s, const char *v) {
    std::vector<std::string> f = omni_fields(v, 1023);
    omni_manual m{};
    std::string when;
    // An optional last field "when=" is taken off first, so the counts below see the same shapes
    // with or without it. Six fields ending in "when=FM" become five, with "fm" stored. It is
    // looked for from four fields on, because three are the minimum without it.
    if (f.size() >= 4 && prefix_value(omni_trim(f.back()), "when=", &when)) {
        std::string w = when;
        while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
        if (w.empty() || w.size() > 7) return OMNI_WHY_VALUE;
        for (char &c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (w != "fm" && w != "usb") return OMNI_WHY_VALUE;
        text_copy(m.when, sizeof m.when, w.c_str());
        f.pop_back();
    }
    if (f.size() < 3 || f.size() > 5 || s->manual_count >= OMNI_MANUALS) return OMNI_WHY_VALUE;
    // Confidence is the last remaining field whatever the count. Three fields are setting, value
    // and confidence; a fourth adds the menu path before the confidence, and a fifth the reason
    // after that path.
    if (!omni_take_text(m.setting, sizeof m.setting, f[0], 63) || !omni_take_text(m.value_text, sizeof m.value_text, f[1], 95) ||
        !omni_take_confidence(m.confidence, f.back()))
        return OMNI_WHY_VALUE;
    if (f.size() >= 4 && !omni_take_text(m.menu_path, sizeof m.menu_path, f[2], 319)) return OMNI_WHY_VALUE;
    if (f.size() == 5 && !omni_take_text(m.why, sizeof m.why, f[3], 319)) return OMNI_WHY_VALUE;
    s->manuals[s->manual_count++] = m;
    return nullptr;
}

// Fields: step, text, source, confidence. The step must be a word of the list, and its listed
// spelling is stored, which lets the duplicate test below use strcmp.
const char *omni_decl_howto(omnirig_desc *s, const char *v) {
    static const char *const steps[] = {"alc", "power", "swr", "drive", "tx_light", "mode"};
    const std::vector<std::string> f = omni_fields(v, 1023);
    if (f.size() != 4 || s->howto_count >= OMNI_HOWTOS) return OMNI_WHY_VALUE;
    omni_howto h{};
    bool known = false;
    for (const char *st : steps)
        if (omni_same_word(f[0], st)) {
            text_copy(h.step, sizeof h.step, st);
            known = true;
        }
    if (!known || !omni_take_text(h.text, sizeof h.text, f[1], 319) || !omni_take_text(h.source, sizeof h.source, f[2], 127) ||
        !omni_take_confidence(h.confidence, f[3]))
        return OMNI_WHY_VALUE;
    // One note per step: the first accepted line stays and later ones for that step are refused.
    for (int i = 0; i < s->howto_count; i++)
        if (std::strcmp(s->howtos[i].step, h.step) == 0) return OMNI_WHY_VALUE;
    s->howtos[s->howto_count++] = h;
    return nullptr;
}

// Fields: name, kind, label, text, yes or no for transmitting, confidence, then five fields of a
// read command for a switch or choice. The control starts without values; omni_decl_control_value
// adds them, and omni_check_controls judges the result.
const char *omni_decl_control(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 639);
    if ((f.size() != 6 && f.size() != 11) || s->control_count >= OMNI_CONTROLS) return OMNI_WHY_VALUE;
    omni_control c{};
    // -1 marks an empty slot for an extra code, since 0 is a valid code.
    for (auto &a : c.also_codes) a[0] = a[1] = a[2] = -1;
    const std::string name = omni_trim(f[0]);
    if (!control_name_ok(name) || find_control(s, name)) return OMNI_WHY_VALUE;
    text_copy(c.name, sizeof c.name, name.c_str());
    c.kind = omni_same_word(f[1], "switch") ? OMNI_CONTROL_SWITCH
             : omni_same_word(f[1], "choice") ? OMNI_CONTROL_CHOICE
             : omni_same_word(f[1], "action") ? OMNI_CONTROL_ACTION
                                              : 0;
    const bool yes = omni_same_word(f[4], "yes"), no = omni_same_word(f[4], "no");
    // A "yes" for transmitting is accepted for an action alone; a switch or choice that says yes
    // is refused.
    if (!c.kind || !omni_take_text(c.label, sizeof c.label, f[2], 39) || !omni_take_text(c.text, sizeof c.text, f[3], 159) ||
        !(yes || no) || (yes && c.kind != OMNI_CONTROL_ACTION) || !omni_take_confidence(c.confidence, f[5]))
        return OMNI_WHY_VALUE;
    c.transmits = yes;
    // The kind fixes the length: an action has exactly 6 fields and no read command, while a
    // switch or choice must have all 11 and so is always readable.
    if ((c.kind == OMNI_CONTROL_ACTION) != (f.size() == 6)) return OMNI_WHY_VALUE;
    if (f.size() == 11) {
        if (!omni_parse_read((omni_join(f, 6, 10) + "|1|0").c_str(), &c.read)) return OMNI_WHY_VALUE;
        c.readable = 1;
    }
    s->controls[s->control_count++] = c;
    return nullptr;
}

// Fields: control name, code, label, command bytes and an optional list of up to three extra
// codes. The control line must come earlier in the file, or the name is not found.
const char *omni_decl_control_value(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 399);
    if (f.size() != 4 && f.size() != 5) return OMNI_WHY_VALUE;
    omni_control *c = find_control(s, omni_trim(f[0]));
    if (!c || c->value_count >= OMNI_CONTROL_VALUES) return OMNI_WHY_VALUE;
    long long code = 0;
    // A code is written as a plain number from 0 to 9999 and may not already belong to another
    // value of this control, as main or extra code.
    if (!omni_digits(omni_trim(f[1])) || !omni_int_field(f[1], 0, 9999, &code) || code_used(*c, code)) return OMNI_WHY_VALUE;
    char label[24];
    omni_cmd cmd{};
    cmd.len = omni_parse_bytes(f[3].c_str(), cmd.bytes, OMNI_CMD_MAX);
    if (!table_label(label, f[2]) || cmd.len < 1) return OMNI_WHY_VALUE;
    int32_t also[3] = {-1, -1, -1};
    if (f.size() == 5) {
        const std::vector<std::string> items = comma_items(f[4]);
        if (items.empty() || items.size() > 3) return OMNI_WHY_VALUE;
        for (size_t k = 0; k < items.size(); k++) {
            long long a = 0;
            // An extra code must differ from this value's main code, from all codes of the values
            // stored before, and, in the loop below, from the extras to its left. With code 1,
            // "5,6" passes while "1,5" and "5,5" are refused.
            if (!omni_digits(items[k]) || !omni_int_field(items[k], 0, 9999, &a) || a == code || code_used(*c, a))
                return OMNI_WHY_VALUE;
            for (size_t j = 0; j < k; j++)
                if (also[j] == a) return OMNI_WHY_VALUE;
            also[k] = int32_t(a);
        }
    }
    // The count moves only now, after the last possible refusal, so a refused line leaves the
    // control as it was.
    const int k = c->value_count++;
    c->codes[k] = int32_t(code);
    std::memcpy(c->labels[k], label, sizeof label);
    std::memcpy(c->also_codes[k], also, sizeof also);
    c->value_cmds[k] = cmd;
    return nullptr;
}

const char *omni_decl_control_stop(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 299);
    if (f.size() != 2) return OMNI_WHY_VALUE;
    omni_control *c = find_control(s, omni_trim(f[0]));
    // A stop command belongs to an action declared as transmitting, and to no other control. The
    // first accepted one stays; a second is refused.
    if (!c || c->kind != OMNI_CONTROL_ACTION || !c->transmits || c->has_stop) return OMNI_WHY_VALUE;
    omni_cmd cmd{};
    cmd.len = omni_parse_bytes(f[1].c_str(), cmd.bytes, OMNI_CMD_MAX);
    if (cmd.len < 1) return OMNI_WHY_VALUE;
    c->stop_cmd = cmd;
    c->has_stop = 1;
    return nullptr;
}

// Call it once all control and control value lines are read, because a control gets its values
// from later lines and looks incomplete until then. Controls with the wrong number of values are
// reported and removed.
void omni_check_controls(omnirig_desc *s) {
    int kept = 0;
    for (int i = 0; i < s->control_count; i++) {
        const omni_control &c = s->controls[i];
        const char *why = nullptr;
        if (c.kind == OMNI_CONTROL_SWITCH) {
            // The two values may be declared in either order, but their main codes must be 0 and
            // 1.
            const bool ok = c.value_count == 2 && ((c.codes[0] == 0 && c.codes[1] == 1) || (c.codes[0] == 1 && c.codes[1] == 0));
            if (!ok) why = "a switch has exactly two values, 0 (off) and 1 (on)";
        } else if (c.kind == OMNI_CONTROL_CHOICE) {
            // Only the lower limit is tested here; omni_decl_control_value already refuses values
            // beyond OMNI_CONTROL_VALUES.
            if (c.value_count < 2) why = "a choice has two to eight values";
        } else if (c.value_count != 1) {
            why = "an action has exactly one value (the button)";
        }
        if (why) {
            omni_key_ignored("control", c.name, why);
            continue;
        }
        // Closes the gaps in place and keeps the order. With three controls and the second
        // dropped, the third moves from index 2 to 1 and the count becomes 2. kept never passes i,
        // so no entry is overwritten before it was checked.
        if (kept != i) s->controls[kept] = c;
        kept++;
    }
    s->control_count = kept;
}

// ---- connections, sound card, audio path ----

const char *omni_decl_interface(omnirig_desc *s, const char *v) {
    // Fields: id, kind, what it carries, options, device marks, text, source, confidence.
    const std::vector<std::string> f = omni_fields(v, 1023);
    if (f.size() != 8 || s->interface_count >= OMNI_INTERFACES) return OMNI_WHY_VALUE;
    omni_interface x{};
    // -1 means "not given" for these three, because 0 is a valid interface number and a readable
    // hex id.
    x.usb_vid = x.usb_pid = x.ifnum = -1;
    const std::string id = omni_trim(f[0]);
    if (!connection_id_ok(id) || find_interface(s, id) >= 0) return OMNI_WHY_VALUE;
    text_copy(x.id, sizeof x.id, id.c_str());
    for (const char *k : kKinds)
        if (omni_same_word(f[1], k)) text_copy(x.kind, sizeof x.kind, k);
    if (!x.kind[0]) return OMNI_WHY_VALUE;
    static const struct {
        const char *word;
        int32_t bit;
    } carries[] = {{"cat", OMNI_CARRIES_CAT}, {"rts", OMNI_CARRIES_RTS}, {"dtr", OMNI_CARRIES_DTR},
                   {"audio-in", OMNI_CARRIES_AUDIO_IN}, {"audio-out", OMNI_CARRIES_AUDIO_OUT}};
    for (const std::string &item : comma_items(f[2])) {
        int32_t bit = 0;
        for (const auto &c : carries)
            if (omni_same_word(item, c.word)) bit = c.bit;
        // An unknown or empty item refuses the line. Known ones are joined as bits, so naming one
        // twice changes nothing.
        if (!bit) return OMNI_WHY_VALUE;
        x.carries |= bit;
    }
    if (!x.carries || !interface_options(f[3], &x) || !interface_devices(f[4], &x) ||
        !omni_take_text(x.text, sizeof x.text, f[5], 259) || !omni_take_text(x.src, sizeof x.src, f[6], 119) ||
        !omni_take_confidence(x.confidence, f[7]))
        return OMNI_WHY_VALUE;
    const bool audio_in = std::strcmp(x.kind, "audio") == 0 && (x.carries & OMNI_CARRIES_AUDIO_IN);
    // A capture channel makes sense only where sound comes in: the kind must be audio and the
    // connection must carry audio-in.
    if ((x.capture_channel || x.capture_channel_b) && !audio_in) return OMNI_WHY_VALUE;
    // Choosing a channel also requires a way to find the sound card, a usb id or an alsa name; if=
    // or by-id= alone is not enough.
    if (x.capture_channel && x.usb_vid < 0 && !x.alsa[0]) return OMNI_WHY_VALUE;
    // The second channel is an addition to the first and can't stand alone.
    if (x.capture_channel_b && !x.capture_channel) return OMNI_WHY_VALUE;
    // A key-audio connection carries audio-out and nothing else, and its options field must be
    // "-".
    if (std::strcmp(x.kind, "key-audio") == 0 && (x.carries != OMNI_CARRIES_AUDIO_OUT || omni_trim(f[3]) != "-"))
        return OMNI_WHY_VALUE;
    // The first accepted connection that carries CAT and names an interface number sets cat_iface,
    // if it is still -1. This stands after all refusals so that a refused line can't change it.
    if (s->cat_iface == -1 && (x.carries & OMNI_CARRIES_CAT) && x.ifnum >= 0) s->cat_iface = x.ifnum;
    s->interfaces[s->interface_count++] = x;
    return nullptr;
}

const char *omni_decl_interface_rule(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 767);
    if (f.size() != 5 || s->interface_rule_count >= OMNI_INTERFACE_RULES) return OMNI_WHY_VALUE;
    const size_t comma = f[0].find(',');
    if (comma == std::string::npos) return OMNI_WHY_VALUE;
    // The first field holds both ids, as in "a,b". The split is at the first comma; a second comma
    // would stay in b, which then matches no id.
    const std::string a = omni_trim(f[0].substr(0, comma)), b = omni_trim(f[0].substr(comma + 1));
    omni_interface_rule r{};
    // The two ids must differ and both connections must be declared before the rule.
    // never_open_together is the only rule word, so the record needs no field for it.
    if (a == b || find_interface(s, a) < 0 || find_interface(s, b) < 0 || !omni_same_word(f[1], "never_open_together") ||
        !omni_take_text(r.why, sizeof r.why, f[2], 199) || !omni_take_text(r.src, sizeof r.src, f[3], 119) ||
        !omni_take_confidence(r.confidence, f[4]))
        return OMNI_WHY_VALUE;
    text_copy(r.a, sizeof r.a, a.c_str());
    text_copy(r.b, sizeof r.b, b.c_str());
    s->interface_rules[s->interface_rule_count++] = r;
    return nullptr;
}

const char *omni_decl_sound_level(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 767);
    if (f.size() != 6 || s->sound_level_count >= OMNI_SOUND_LEVELS) return OMNI_WHY_VALUE;
    omni_sound_level l{};
    const bool capture = omni_same_word(f[0], "capture"), playback = omni_same_word(f[0], "playback");
    long long level = 0;
    // The control name is limited to 31 characters here, because text_copy reports no error that
    // would refuse the line. The level is a whole number from 0 to 100000.
    if (!(capture || playback) || f[1].empty() || f[1].size() > 31 || !omni_int_field(f[2], 0, 100000, &level) ||
        !omni_take_text(l.text, sizeof l.text, f[3], 199) || !omni_take_text(l.source, sizeof l.source, f[4], 119) ||
        !omni_take_confidence(l.confidence, f[5]))
        return OMNI_WHY_VALUE;
    l.capture = capture;
    text_copy(l.control, sizeof l.control, f[1].c_str());
    l.level = int32_t(level);
    s->sound_levels[s->sound_level_count++] = l;
    return nullptr;
}

const char *omni_decl_key_audio(omnirig_desc *s, const char *v) {
    // A later line is not even parsed and returns nullptr, so it is not reported as an error. A
    // refused line leaves the flag unset, and the next one can still count.
    if (s->has_key_audio) return nullptr;  // only the first counts
    const std::vector<std::string> f = omni_fields(v, 639);
    long long lead = 0, hang = 0;
    char text[200], source[120], confidence[16];
    // Lead may be 0 to 2000 ms and hang 0 to 5000 ms. Everything is read into locals first, since
    // the target is s itself and not a record in a list.
    if (f.size() != 5 || !omni_int_field(f[0], 0, 2000, &lead) || !omni_int_field(f[1], 0, 5000, &hang) ||
        !omni_take_text(text, sizeof text, f[2], 199) || !omni_take_text(source, sizeof source, f[3], 119) ||
        !omni_take_confidence(confidence, f[4]))
        return OMNI_WHY_VALUE;
    s->has_key_audio = 1;
    s->key_audio_lead_ms = int32_t(lead);
    s->key_audio_hang_ms = int32_t(hang);
    std::memcpy(s->key_audio_text, text, sizeof text);
    std::memcpy(s->key_audio_source, source, sizeof source);
    std::memcpy(s->key_audio_confidence, confidence, sizeof confidence);
    return nullptr;
}

const char *omni_decl_via(omnirig_desc *s, const char *v) {
    const std::vector<std::string> f = omni_fields(v, 399);
    char file[64], why[160];
    // A filled via_file shows that a line was already accepted, and a second one is refused. The
    // file is given as a bare name: a slash or backslash anywhere in it refuses the line.
    if (s->via_file[0] || f.size() != 2 || f[0].find_first_of("/\\") != std::string::npos ||
        !omni_take_text(file, sizeof file, f[0], 63) || !omni_take_text(why, sizeof why, f[1], 159))
        return OMNI_WHY_VALUE;
    std::memcpy(s->via_file, file, sizeof file);
    std::memcpy(s->via_why, why, sizeof why);
    return nullptr;
}

// The last argument is the stored dir, 0 to 5 in the order of these six functions. The gd_ keys go
// through the same range checks as the af_ keys.
const char *omni_decl_af_tx(omnirig_desc *s, const char *v) { return af_curve(s, v, 0); }
const char *omni_decl_af_rx(omnirig_desc *s, const char *v) { return af_curve(s, v, 1); }
const char *omni_decl_af_link(omnirig_desc *s, const char *v) { return af_curve(s, v, 2); }
const char *omni_decl_gd_tx(omnirig_desc *s, const char *v) { return af_curve(s, v, 3); }
const char *omni_decl_gd_rx(omnirig_desc *s, const char *v) { return af_curve(s, v, 4); }
const char *omni_decl_gd_link(omnirig_desc *s, const char *v) { return af_curve(s, v, 5); }
