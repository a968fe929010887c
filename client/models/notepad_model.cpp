/*
 * Edits the text in the window's own buffer and follows it through shadow, a copy taken after the
 * last edit. The window changes the buffer first and then calls notepad_changed, which compares
 * the two and puts the older text on the undo list. Undo and redo share step, which moves a
 * snapshot from one list into the buffer and the replaced text onto the other. Loading and
 * clearing end in reset, so history starts afresh. Being changed is a comparison of hashes, so
 * undoing back to the saved text makes it unchanged again.
 */
#include "client/models/notepad_model.h"

#include <cstring>

#include "common/text.h"

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Must run after the buffer holds its new text, since shadow and saved_hash are taken from it. The
// far past edit time makes the next edit open a new undo step.
void reset(notepad_model *m) {
    m->undo.clear();
    m->redo.clear();
    m->last_edit_large = false;
    m->last_edit_time = -1e9;
    m->shadow = m->text ? m->text : "";
    m->saved_hash = notepad_hash(m->text);
    m->changed = false;
}

// The oldest snapshots go until count and bytes, terminators included, are within their limits.
// The newest stays even when it alone is over the byte limit.
void push(std::vector<notepad_snapshot> *h, notepad_snapshot s) {
    if (int(h->size()) >= NOTEPAD_HISTORY_MAX) h->erase(h->begin());
    h->push_back(std::move(s));
    size_t total = 0;
    for (const notepad_snapshot &x : *h) total += x.text.size() + 1;
    while (int(h->size()) > NOTEPAD_HISTORY_MAX || (h->size() >= 2 && total > NOTEPAD_HISTORY_BYTES)) {
        total -= h->front().text.size() + 1;
        h->erase(h->begin());
    }
}

// Nothing is touched on refusal, also when the snapshot and its terminator would not fit the
// buffer. cursor may be null; otherwise the caller's position is stored with the replaced text and
// the snapshot's is returned, held to the restored length.
bool step(notepad_model *m, std::vector<notepad_snapshot> *from, std::vector<notepad_snapshot> *to, size_t *cursor) {
    if (m->read_only || from->empty() || from->back().text.size() + 1 > m->capacity) return false;
    notepad_snapshot s = std::move(from->back());
    from->pop_back();
    push(to, notepad_snapshot{m->text, cursor ? *cursor : 0});
    std::memcpy(m->text, s.text.c_str(), s.text.size() + 1);
    if (cursor) *cursor = s.cursor < s.text.size() ? s.cursor : s.text.size();
    // shadow must follow the buffer, or the next notepad_changed would record this restore as an
    // edit.
    m->shadow = s.text;
    m->last_edit_large = false;
    m->last_edit_time = -1e9;
    m->changed = notepad_hash(m->text) != m->saved_hash;
    return true;
}

// Folds A to Z only; other bytes must match exactly. The caller makes sure n bytes remain in text.
bool same_at(const char *text, const char *needle, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(needle[i]);
        if (a >= 'A' && a <= 'Z') a = a - 'A' + 'a';
        if (b >= 'A' && b <= 'Z') b = b - 'A' + 'a';
        if (a != b) return false;
    }
    return true;
}

}  // namespace

uint32_t notepad_hash(const char *text) {
    uint32_t h = 0x811c9dc5u;
    for (const char *p = text ? text : ""; *p; p++) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h;
}

void notepad_init(notepad_model *m, char *buffer, size_t capacity) {
    *m = notepad_model{};
    m->text = buffer;
    m->capacity = capacity;
    if (buffer && capacity) buffer[0] = '\0';
    reset(m);
}

void notepad_free(notepad_model *m) {
    std::vector<notepad_snapshot>().swap(m->undo);
    std::vector<notepad_snapshot>().swap(m->redo);
    std::string().swap(m->shadow);
}

void notepad_new(notepad_model *m) {
    if (m->text && m->capacity) m->text[0] = '\0';
    m->path[0] = '\0';
    m->read_only = m->partial = m->from_end = false;
    m->disk_valid = false;
    reset(m);
}

bool notepad_load(notepad_model *m, const char *path, const char *bytes, size_t size, int flags) {
    if (!m->text || m->capacity == 0 || !bytes) return false;
    std::string t;
    t.reserve(size);
    for (size_t i = 0; i < size; i++) {
        const char c = bytes[i];
        // Zero bytes are dropped because the buffer is a C string and would end at the first one.
        if (c == '\0') continue;
        if (c == '\r') {
            t += '\n';
            if (i + 1 < size && bytes[i + 1] == '\n') i++;
        } else {
            t += c;
        }
    }
    bool partial = false, from_end = false;
    if (flags & NOTEPAD_DROP_FIRST_LINE) {
        const size_t nl = t.find('\n');
        t = nl == std::string::npos ? std::string() : t.substr(nl + 1);
        partial = true;
    }
    const size_t room = m->capacity - 1;
    size_t lines = 0;
    for (char c : t) lines += c == '\n';
    if (!(flags & NOTEPAD_KEEP_END)) {
        if (lines >= size_t(NOTEPAD_LINES_MAX) + 1) {
            size_t seen = 0, at = 0;
            while (seen < size_t(NOTEPAD_LINES_MAX)) seen += t[at++] == '\n';
            t.resize(at);
            partial = true;
        }
        if (t.size() > room) {
            // t[cut] is the first byte left out. With room 5 and "abcd" before a two-byte
            // character, t[5] is a continuation byte, so cut goes back to 4 and the character is
            // left out whole.
            size_t cut = room;
            while (cut > 0 && continuation(t[cut])) cut--;
            t.resize(cut);
            partial = true;
        }
    } else {
        bool cut_any = false;
        if (lines >= size_t(NOTEPAD_LINES_MAX) + 1) {
            // The last 14,999 lines start after the line feed that ends the line before them.
            size_t seen = 0, at = t.size();
            // A final line feed ends the last line, so one more must be counted. With a limit of
            // 3, "a\nb\nc\nd\n" counts 4 from the end and keeps "b\nc\nd\n".
            const size_t wanted = t.back() == '\n' ? NOTEPAD_LINES_MAX + 1 : NOTEPAD_LINES_MAX;
            while (at > 0) {
                if (t[at - 1] == '\n' && ++seen == wanted) break;
                at--;
            }
            t.erase(0, at);
            cut_any = true;
        }
        if (t.size() > room) {
            std::string tail = t.substr(t.size() - room);
            // The tail may begin inside a line, so it is cut to the next line start; without a
            // line feed only the leading bytes of a split character go.
            const size_t nl = tail.find('\n');
            if (nl != std::string::npos) tail.erase(0, nl + 1);
            else {
                size_t k = 0;
                while (k < tail.size() && continuation(tail[k])) k++;
                tail.erase(0, k);
            }
            t = tail;
            cut_any = true;
        }
        if (cut_any) partial = from_end = true;
    }
    if ((flags & NOTEPAD_KEEP_END) && (flags & NOTEPAD_DROP_FIRST_LINE)) from_end = true;
    m->partial = partial;
    m->from_end = from_end;
    m->read_only = (flags & NOTEPAD_READ_ONLY) || partial;
    std::memcpy(m->text, t.c_str(), t.size() + 1);
    text_copy(m->path, sizeof m->path, path);
    m->disk_valid = false;
    reset(m);
    return true;
}

// Saving under another name makes a read-only text editable, so the comparison must come before
// path is overwritten. History stays, and undoing past the save shows the text as changed.
void notepad_mark_saved(notepad_model *m, const char *path) {
    if (m->read_only && path && std::strcmp(path, m->path) != 0) m->read_only = false;
    text_copy(m->path, sizeof m->path, path);
    m->disk_valid = false;
    m->saved_hash = notepad_hash(m->text);
    m->changed = false;
}

void notepad_changed(notepad_model *m, size_t cursor, double now_s) {
    if (m->read_only || !m->text) return;
    const size_t len = std::strlen(m->text);
    if (m->shadow.size() == len && std::memcmp(m->shadow.data(), m->text, len) == 0) {
        m->changed = notepad_hash(m->text) != m->saved_hash;
        return;
    }
    const size_t a = m->shadow.size();
    const bool small = (a > len ? a - len : len - a) < 2;
    if (!small || m->last_edit_large || m->undo.empty() || now_s - m->last_edit_time >= 1.0) {
        // shadow still holds the text from before this edit, which is what undo must bring back.
        // Merged edits need not clear redo: step resets the edit time, so the first edit after an
        // undo lands here.
        push(&m->undo, notepad_snapshot{m->shadow, cursor});
        m->redo.clear();
    }
    m->shadow.assign(m->text, len);
    m->last_edit_large = !small;
    m->last_edit_time = now_s;
    m->changed = notepad_hash(m->text) != m->saved_hash;
}

bool notepad_can_undo(const notepad_model *m) { return !m->read_only && !m->undo.empty(); }

bool notepad_can_redo(const notepad_model *m) { return !m->read_only && !m->redo.empty(); }

bool notepad_undo(notepad_model *m, size_t *cursor) { return step(m, &m->undo, &m->redo, cursor); }

bool notepad_redo(notepad_model *m, size_t *cursor) { return step(m, &m->redo, &m->undo, cursor); }

bool notepad_needs_ask(const notepad_model *m) { return m->changed && !m->read_only; }

void notepad_set_stamp(notepad_model *m, int64_t time, int64_t size) {
    m->disk_time = time;
    m->disk_size = size;
    m->disk_valid = true;
}

// An equal time still compares sizes; another time or a negative size counts as changed.
bool notepad_disk_changed(const notepad_model *m, int64_t time, int64_t size) {
    if (!m->path[0] || !m->disk_valid) return false;
    if (time == m->disk_time && size >= 0) return size != m->disk_size;
    return true;
}

bool notepad_find(const notepad_model *m, const char *needle, size_t from, bool forward, size_t *start, size_t *end,
                  bool *wrapped) {
    const size_t n = needle ? std::strlen(needle) : 0;
    const size_t len = m->text ? std::strlen(m->text) : 0;
    if (n == 0 || len < n) return false;
    if (from > len) from = len;
    const auto found = [&](size_t at, bool wrap) {
        *start = at;
        *end = at + n;
        if (wrapped) *wrapped = wrap;
        return true;
    };
    if (forward) {
        for (size_t i = from; i + n <= len; i++)
            if (same_at(m->text + i, needle, n)) return found(i, false);
        for (size_t i = 0; i < from && i + n <= len; i++)
            if (same_at(m->text + i, needle, n)) return found(i, true);
    } else {
        // Backwards, a match must end at or before from: with from 10 and a needle of 3 bytes, the
        // first start tried is 7. The wrapped pass then takes only matches ending after from.
        for (size_t i = from >= n ? from - n + 1 : 0; i-- > 0;)
            if (same_at(m->text + i, needle, n)) return found(i, false);
        for (size_t i = len - n + 1; i-- > 0 && i + n > from;)
            if (same_at(m->text + i, needle, n)) return found(i, true);
    }
    return false;
}

int notepad_find_count(const notepad_model *m, const char *needle, size_t at, int *number) {
    if (number) *number = 0;
    const size_t n = needle ? std::strlen(needle) : 0;
    const size_t len = m->text ? std::strlen(m->text) : 0;
    if (n == 0) return 0;
    int count = 0;
    // Each match is jumped over, so "aa" in "aaaa" counts 2, at 0 and 2; for at 1, *number stays
    // 0.
    for (size_t i = 0; i + n <= len;) {
        if (same_at(m->text + i, needle, n)) {
            count++;
            if (i == at && number) *number = count;
            i += n;
        } else {
            i++;
        }
    }
    return count;
}

std::string notepad_display_name(const notepad_model *m) {
    const char *p = m->path;
    const char *slash = std::strrchr(p, '/'), *back = std::strrchr(p, '\\');
    const char *sep = slash > back ? slash : back;
    const char *name = sep ? sep + 1 : p;
    return name[0] ? name : "Untitled";
}
