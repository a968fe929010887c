// Answers of the repository's answering service: reading and applying.
#include "client/repository/applet_answer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/civil_date.h"
#include "common/payloads/applet_pkg.h"
#include "common/text.h"

namespace {

void answer_say(char *buf, size_t cap, const char *text) {
    if (buf && cap) text_copy(buf, cap, text);
}

// The length cap keeps the later atoi and atoll in range: 6 digits end at 999999, 9 digits at
// 999999999. An empty field, a sign or a blank fails.
bool answer_digits(const std::string &s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A row line: name version bytes hash8 [title].
bool answer_row_line(const std::string &line, bool forms, applet_cat_row *row) {
    // Splits at single spaces, so two in a row give an empty field and refuse the line. "clock 3
    // 2048 1A2B3C4D Wall clock" gives version 3, 2048 bytes, hash8 "1a2b3c4d" and the rest, spaces
    // included, as the title "Wall clock".
    std::string f[4];
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        const size_t sp = line.find(' ', at);
        f[i] = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
        if (f[i].empty()) return false;
        at = sp == std::string::npos ? line.size() : sp + 1;
        if (sp == std::string::npos && i < 3) return false;
    }
    // A hash shorter than 8 gets past this test but not past applet_cat_row_check, which wants
    // exactly 8 hex digits when sha256 is empty, as it is here.
    if (f[0].size() > APPLET_PKG_NAME_MAX || !answer_digits(f[1], 6) || !answer_digits(f[2], 9) || f[3].size() > 8) return false;
    memset(row, 0, sizeof *row);
    text_copy(row->name, sizeof row->name, f[0].c_str());
    row->version = atoi(f[1].c_str());
    row->bytes = atoll(f[2].c_str());
    for (size_t i = 0; i < f[3].size(); i++) row->hash8[i] = static_cast<char>(tolower(f[3][i]));
    const std::string title = at < line.size() ? line.substr(at) : "";
    // Without a title the name stands in. applet_cat_merge reads a title equal to the name as a
    // placeholder that a real one may replace.
    text_copy(row->title, sizeof row->title, title.empty() ? row->name : title.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
    return applet_cat_row_check(row, forms);
}

const char *noun_of(bool forms) { return forms ? "forms" : "applets"; }
const char *robot_of(bool forms) { return forms ? "FORMS" : "APPLETS"; }

// Merges every row (with seen_as_of); false when one did not fit.
bool merge_rows(applet_cat *cat, const applet_answer *a, int64_t seen) {
    bool all = true;
    for (int i = 0; i < a->row_count; i++) {
        applet_cat_row r = a->rows[i];
        r.seen_as_of = seen;
        // The merge stands left of && so that it still runs after an earlier row failed; the other
        // way round, the first failure would skip the rest.
        all = applet_cat_merge(cat, &r) && all;
    }
    return all;
}

}  // namespace

bool applet_answer_parse(const char *body, applet_answer *a, char *err, size_t err_cap) {
    memset(a, 0, sizeof *a);
    const char *p = body ? body : "";
    while (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t') p++;
    std::string text(p);
    size_t eol = text.find_first_of("\r\n");
    std::string first = text.substr(0, eol);
    if (first.size() > 399) first.resize(399);
    std::string head;
    if (first.rfind("Zevra forms: ", 0) == 0) {
        a->forms = true;
        head = first.substr(13);
    } else if (first.rfind("Zevra applets: ", 0) == 0) {
        head = first.substr(15);
    } else {
        answer_say(err, err_cap, "this mail is not an answer from APPLETS or FORMS");
        return false;
    }
    // Searched from the end, because the words of a search come earlier in the line and may hold
    // the same text. The marker is 8 characters long, so the date's digits start at asof + 8.
    const size_t asof = head.rfind(", as of ");
    if (asof == std::string::npos || !isdigit(static_cast<unsigned char>(head[asof + 8]))) {
        answer_say(err, err_cap, "the answer has no date");
        return false;
    }
    a->as_of = atoll(head.c_str() + asof + 8);
    if (head.rfind("page ", 0) == 0) {
        a->kind = APPLET_ANSWER_PAGE;
        // Two numbers are enough: "page 2 of 3, 120 listed, as of 1700000000" fills all three,
        // while "page 2 of 3, as of 1700000000" stops after the second and leaves count at 0 from
        // the memset.
        if (sscanf(head.c_str(), "page %d of %d, %d", &a->page, &a->pages, &a->count) < 2) {
            answer_say(err, err_cap, "the page line is not readable");
            return false;
        }
    } else if (head.rfind("find ", 0) == 0) {
        a->kind = APPLET_ANSWER_FIND;
        const size_t pg = head.find(": page ");
        if (pg == std::string::npos ||
            sscanf(head.c_str() + pg, ": page %d of %d, %d", &a->page, &a->pages, &a->count) < 2) {
            answer_say(err, err_cap, "the find line is not readable");
            return false;
        }
        text_copy(a->words, sizeof a->words, head.substr(5, pg - 5).c_str());
    } else if (head.rfind("info,", 0) == 0) {
        a->kind = APPLET_ANSWER_INFO;
    } else if (head.rfind("check,", 0) == 0) {
        a->kind = APPLET_ANSWER_CHECK;
    } else if (head.rfind("since ", 0) == 0) {
        a->kind = APPLET_ANSWER_SINCE;
        a->since = atoll(head.c_str() + 6);
        // The count is looked for after the date, since the head has an earlier comma in front of
        // "as of". For the tail "1700000000, 5 changes" it is 5.
        const std::string tail = head.substr(asof + 8);
        const size_t comma = tail.find(", ");
        if (comma != std::string::npos) a->count = atoi(tail.c_str() + comma + 2);
        a->too_many = tail.find("too many for one answer") != std::string::npos;
    } else {
        answer_say(err, err_cap, "this answer is not one this client reads");
        return false;
    }
    if (a->kind == APPLET_ANSWER_PAGE || a->kind == APPLET_ANSWER_FIND) {
        if (a->pages < 1) a->pages = 1;
        if (a->page < 1) a->page = 1;
    }
    // Orders the lines of a details answer. It leaves 0 once a row has been stored, so the later
    // steps can write to rows[0] without checking row_count.
    int details_step = 0;  // 1: a row read, 2: the "by" line read, 3: the summary read
    size_t at = eol == std::string::npos ? text.size() : eol;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) at++;
        const size_t end = text.find_first_of("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line.size() > 1099) continue;
        const bool info = a->kind == APPLET_ANSWER_INFO;
        if (line == "no such page") {
            a->no_such_page = true;
        } else if (!info && line.rfind("more: ", 0) == 0) {
            text_copy(a->more, sizeof a->more, line.c_str() + 6);
        } else if ((a->kind == APPLET_ANSWER_SINCE || a->kind == APPLET_ANSWER_CHECK) && line.rfind("- ", 0) == 0 &&
                   applet_pkg_name_ok(line.c_str() + 2)) {
            if (a->removed_count < APPLET_ANSWER_ROWS) text_copy(a->removed[a->removed_count++], 28, line.c_str() + 2);
            else a->overflow = true;
        } else if (info && details_step == 1 && line.rfind("by ", 0) == 0) {
            applet_cat_row &r = a->rows[0];
            const size_t comma = line.find(',');
            text_copy(r.author, sizeof r.author, line.substr(3, comma == std::string::npos ? std::string::npos : comma - 3).c_str());
            // "by zed, listed 2024-01-02" gives the author "zed" and day 19724, so listed_unix is
            // 1704153600. If the date is missing or its month or day is out of range, listed_unix
            // stays 0, which a merge treats as not known.
            int y = 0, m = 0, d = 0;
            if (comma != std::string::npos && sscanf(line.c_str() + comma + 1, " listed %d-%d-%d", &y, &m, &d) == 3 &&
                m >= 1 && m <= 12 && d >= 1 && d <= 31)
                r.listed_unix = days_from_civil(y, m, d) * 86400;
            details_step = 2;
        } else if (info && details_step == 2) {
            // The line after the "by" line is taken as the summary whatever it says, so this test
            // has to stand before those for icons, unlisted names and rows.
            text_copy(a->rows[0].summary, sizeof a->rows[0].summary, line.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
            details_step = 3;
        } else if (info && details_step == 3 && !a->forms && line.rfind("icon ", 0) == 0) {
            a->rows[0].icon = applet_cat_icon_keep(line.c_str() + 5);
        } else if (info && line.size() >= 15 && line.compare(line.size() - 14, 14, " is not listed") == 0) {
            // The suffix is 14 characters, and the minimum of 15 leaves at least one for the name.
            text_copy(a->not_listed, sizeof a->not_listed, line.substr(0, line.size() - 14).c_str());
        } else {
            // Lists of changes put "+ " before a row; without it the line reads like a row of a
            // page. Text that does not parse as a row is passed over, so greetings or footers in
            // the mail do not fail the answer.
            if (line.rfind("+ ", 0) == 0) line.erase(0, 2);
            applet_cat_row row;
            if (!answer_row_line(line, a->forms, &row)) continue;
            if (a->row_count < APPLET_ANSWER_ROWS) a->rows[a->row_count++] = row;
            else a->overflow = true;
            if (info && details_step == 0) details_step = 1;
        }
    }
    return true;
}

// The two refusals come before any change to the catalogue. Past them the result is true even when
// rows did not fit or no page was found; msg then carries the outcome. An answer dated the same as
// the list is accepted, since only an older one is refused.
bool applet_cat_apply(applet_cat *cat, const applet_answer *a, char *msg, size_t msg_cap) {
    char buf[256];
    if (a->forms != cat->forms) {
        snprintf(buf, sizeof buf, "An answer from %s was left out: it is not about %s.", robot_of(a->forms),
                 noun_of(cat->forms));
        answer_say(msg, msg_cap, buf);
        return false;
    }
    if (a->as_of < cat->generated_unix) {
        snprintf(buf, sizeof buf, "An older answer from %s was left out.", robot_of(cat->forms));
        answer_say(msg, msg_cap, buf);
        return false;
    }
    const char *noun = noun_of(cat->forms);
    switch (a->kind) {
    case APPLET_ANSWER_PAGE: {
        // A page with another date starts a new assembly, and pages may then come in any order,
        // one bit each in assembly_seen. The page total is the one named by the first page to
        // arrive.
        if (a->as_of != cat->assembly_as_of) {
            cat->assembly_as_of = a->as_of;
            cat->assembly_seen = 0;
            cat->assembly_pages = a->pages;
        }
        const bool fitted = merge_rows(cat, a, a->as_of);
        // A page that lost rows must not count towards a complete list, as the lost ones would
        // look unlisted. With -1 this assembly cannot finish, and the next page finds a differing
        // date and starts again with no pages seen.
        if (a->overflow || !fitted || a->pages > APPLET_ANSWER_PAGES_MAX) cat->assembly_as_of = -1;
        if (a->page >= 1 && a->page <= APPLET_ANSWER_PAGES_MAX && !a->no_such_page)
            cat->assembly_seen |= 1ull << (a->page - 1);
        const int pages = cat->assembly_pages;
        // For 3 pages the mask is 7; pages 1 and 3 give 5, so the list waits until page 2 makes it
        // 7. Shifting a 64-bit value by 64 is undefined, hence the separate case for 64 pages.
        const uint64_t all = pages >= 64 ? ~0ull : (1ull << pages) - 1;
        if (cat->assembly_as_of != -1 && pages >= 1 && pages <= APPLET_ANSWER_PAGES_MAX &&
            (cat->assembly_seen & all) == all) {
            // Rows that no page of this date has stamped are dropped. The walk goes backwards
            // because a removal moves the later rows down, and a forward walk would step over the
            // one that takes the freed place.
            for (int i = cat->count - 1; i >= 0; i--)
                if (cat->rows[i].seen_as_of != a->as_of) applet_cat_remove(cat, cat->rows[i].name);
            cat->generated_unix = a->as_of;
            cat->assembly_seen = 0;
            snprintf(buf, sizeof buf, "The list is complete: %d %s listed.", cat->count, noun);
        } else if (a->no_such_page) {
            snprintf(buf, sizeof buf, "%s has no page %d of the list.", robot_of(cat->forms), a->page);
        } else {
            snprintf(buf, sizeof buf, "Page %d of %d of the list arrived (%d %s listed).", a->page, a->pages, a->count,
                     noun);
        }
        break;
    }
    case APPLET_ANSWER_FIND:
        // A search shows part of the list, so its rows are stamped 0. The merge keeps the higher
        // stamp, and an assembly in progress is not disturbed.
        merge_rows(cat, a, 0);
        if (a->no_such_page) snprintf(buf, sizeof buf, "%s has no page %d of the search.", robot_of(cat->forms), a->page);
        else snprintf(buf, sizeof buf, "Search \"%s\": page %d of %d, %d found.", a->words, a->page, a->pages, a->count);
        break;
    case APPLET_ANSWER_INFO:
        merge_rows(cat, a, 0);
        if (a->not_listed[0]) {
            applet_cat_remove(cat, a->not_listed);
            snprintf(buf, sizeof buf, "%s is not listed any more.", a->not_listed);
        } else {
            snprintf(buf, sizeof buf, "Details arrived.");
        }
        break;
    case APPLET_ANSWER_SINCE: {
        // Leaves before removing or merging, so the rows and the list's date stay as they were.
        if (a->too_many) {
            snprintf(buf, sizeof buf, "Too many changes since your last list for one answer (%d).", a->count);
            break;
        }
        // Removals go first: they free places for new rows, and a name that is both removed and
        // listed again ends up listed.
        for (int i = 0; i < a->removed_count; i++) applet_cat_remove(cat, a->removed[i]);
        const bool fitted = merge_rows(cat, a, 0);
        const int n = a->row_count + a->removed_count;
        if (a->overflow || !fitted) {
            // Moving the date here would claim changes that were not stored. The branch below
            // holds it back too: a list dated 100 given the changes since 200 knows nothing of
            // those between, though the rows that came are still merged.
            snprintf(buf, sizeof buf, "%d changes arrived, more than this client keeps; the list's date is not moved.", n);
        } else if (cat->generated_unix < a->since) {
            snprintf(buf, sizeof buf, "%d changes arrived.", n);
        } else {
            cat->generated_unix = a->as_of;
            if (n > 0) snprintf(buf, sizeof buf, "Your list is up to date: %d changes applied.", n);
            else snprintf(buf, sizeof buf, "Nothing changed. Your list is up to date.");
        }
        break;
    }
    default: {
        // A check covers installed packages and not the whole list, so generated_unix is left
        // alone.
        for (int i = 0; i < a->removed_count; i++) applet_cat_remove(cat, a->removed[i]);
        merge_rows(cat, a, 0);
        const int n = a->row_count + a->removed_count;
        if (n > 0) snprintf(buf, sizeof buf, "Your installed %s: %d changes found.", noun, n);
        else snprintf(buf, sizeof buf, "Nothing newer for your installed %s.", noun);
        break;
    }
    }
    answer_say(msg, msg_cap, buf);
    return true;
}
