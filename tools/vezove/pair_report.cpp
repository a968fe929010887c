// The report of pair mode: who the two stations are, how their clocks relate, what went wrong at
// each, one timeline of what each keyed and whether the other decoded it, and the link each way.
// All times are on A's clock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/vezove/pair.h"
#include "tools/vezove/report.h"
#include "tools/vezove/summary.h"
#include "tools/vezove/text.h"

namespace {

// A shared window longer than this (four hours) gets half-hour rows in the link table; one of
// exactly four hours or less gets ten-minute rows.
constexpr double k_short_window_s = 14400;

// The fallback letter follows the index, so i must be the station's place in the pair. The pointer
// returned can point into st and lives no longer than it does.
const char *station_name(const pair_station &st, int i) {
    return st.own_callsign[0] ? st.own_callsign : (i == 0 ? "A" : "B");
}

// "HH:MM:SS.t" of an absolute time; "?.t" for 0 or less.
void clock_time(double t, char *out, size_t size) {
    char wall[16];
    // Rounding down, not towards zero, keeps the fraction from going negative. The tenth is cut,
    // not rounded, so it never carries into the seconds: 12.37 gives second 12 and tenth 3.
    const int64_t whole = static_cast<int64_t>(std::floor(t));
    ls_fmt_utc(whole, wall, sizeof wall, false);
    // The suffix has to go so that the tenth can follow the seconds directly.
    if (char *utc = strstr(wall, " UTC")) *utc = '\0';
    int tenths = static_cast<int>((t - std::floor(t)) * 10);
    // A tiny negative t, such as -1e-17, has floor -1 and a fraction that rounds to 1.0, which
    // would print as a tenth of 10.
    if (tenths < 0 || tenths > 9) tenths = 0;
    snprintf(out, size, "%s.%d", wall, tenths);
}

// count can exceed levels, and the three level fields mean something only when levels is above 0.
struct heard {
    int count = 0;
    int levels = 0;  // decodes that came with a level (a bulk frame's "-127" means none was measured)
    double first_snr = 0, min_snr = 0, max_snr = 0;
};

// The receivers write -127 dB for a frame whose level they did not measure.
constexpr double k_no_level_db = -100;

// The receiver's decodes of one transmission of the sender.
heard heard_of(const pair_station &sender, const pair_station &receiver, double t, double duration, double offset) {
    heard h;
    // t is on the sender's clock, and adding offset moves it to the receiver's. With t 100, offset
    // 2 and duration 5, decodes from 102.2 to 108.6 count, which leaves room for decodes logged
    // after the transmission ends.
    const double from = t + offset + 0.2, to = t + offset + duration + 1.6;
    for (int i = 0; i < receiver.item_count; i++) {
        const pair_item &d = receiver.items[i];
        if (d.kind != PAIR_DECODE || d.own_echo || d.t < from || d.t > to) continue;
        // A decode is refused by name only when both call signs are known and differ. One without
        // a sender is credited on its time alone.
        if (d.sender[0] && sender.own_callsign[0] && strcmp(d.sender, sender.own_callsign) != 0) continue;
        h.count++;
        if (d.snr <= k_no_level_db) continue;
        // The first measured level sets all three fields, so their starting zeros never enter the
        // range.
        if (h.levels++ == 0) {
            h.first_snr = h.min_snr = h.max_snr = d.snr;
        } else {
            h.min_snr = std::min<double>(h.min_snr, d.snr);
            h.max_snr = std::max<double>(h.max_snr, d.snr);
        }
    }
    return h;
}

struct window {
    double from, to;  // on A's clock, both included
};

// item points into the pair's own item arrays, so an entry must not outlive the pair.
struct entry {
    double t;  // on A's clock
    int station;
    const pair_item *item;
};

void clocks(const ls_pair *p, ls_sb *sb) {
    const pair_clock &c = p->clock;
    const char *a = station_name(p->st[0], 0), *b = station_name(p->st[1], 1);
    ls_sb_puts(sb, "\nCLOCKS\n");
    char line[1000];
    if (!c.aligned) {
        ls_sb_wrap(sb, "  ", "  ", c.status[0] ? c.status : "The clocks could not be lined up.");
        ls_sb_puts(sb, "  The timeline below uses each log's own start time as printed, which may be off.\n");
        return;
    }
    // The offset is B's clock minus A's, so a positive one means B is ahead, and subtracting it
    // from a time of B gives A's time.
    snprintf(line, sizeof line,
             "%s's log clock is %.2f s %s %s's (plus or minus %.2f s), found from %d transmissions of %s that %s "
             "decoded and %d of %s that %s decoded.",
             b, std::fabs(c.offset), c.offset >= 0 ? "ahead of" : "behind", a, c.uncertainty, c.matched_ab, a, b,
             c.matched_ba, b, a);
    ls_sb_wrap(sb, "  ", "  ", line);
    snprintf(line, sizeof line,
             "From a key-up on one station to the first decode on the other takes %.2f s (the spread of single "
             "transmissions: %.2f s one way, %.2f s the other).",
             c.latency, c.spread_ab, c.spread_ba);
    ls_sb_wrap(sb, "  ", "  ", line);
    if (c.drift != 0) {
        snprintf(line, sizeof line,
                 "The two clocks drift apart by %.2f s per hour over the run, so a time far from the middle of it is "
                 "off by up to that much more.",
                 std::fabs(c.drift));
        ls_sb_wrap(sb, "  ", "  ", line);
    }
    ls_sb_wrap(sb, "  ", "  ",
               "This assumes decoding takes as long on both computers; a slower one biases the offset by half the "
               "difference. The times below are on A's clock (UTC as A's computer had it).");
}

void what_went_wrong(const ls_pair *p, ls_sb *sb) {
    for (int i = 0; i < 2; i++) {
        const log_summary *s = p->st[i].summary;
        ls_sb_printf(sb, "\nSTATION %c (%s): WHAT WENT WRONG\n", 'A' + i, station_name(p->st[i], i));
        // The count is tested first because verdicts[0] means nothing in an empty list. Testing
        // that one score for the whole station relies on the verdicts standing highest score
        // first.
        if (s->verdict_count == 0 || s->verdicts[0].score <= 29) {
            ls_sb_puts(sb, "  No problem found.\n");
            continue;
        }
        ls_sb_wrap(sb, "  ", "  ", s->verdicts[0].text);
        for (int v = 1; v < 4 && v < s->verdict_count; v++)
            if (s->verdicts[v].score > 29) ls_sb_wrap(sb, "   - ", "     ", s->verdicts[v].text);
        if (s->verdict_count > 4)
            ls_sb_printf(sb, "  (%d more: run zevra-logsum on that log alone)\n", s->verdict_count - 4);
    }
}

void timeline(const ls_pair *p, double offset, window w, ls_sb *sb) {
    ls_sb_puts(sb, "\nTIMELINE OF THE TWO STATIONS (A's clock; each transmission, and whether the other decoded it)\n");
    std::vector<entry> entries;
    try {
        for (int i = 0; i < 2; i++) {
            const pair_station &st = p->st[i];
            for (int k = 0; k < st.item_count; k++) {
                const pair_item &it = st.items[k];
                // Decodes get no line of their own; heard_of reads them to complete the line of
                // the transmission they belong to.
                if (it.kind == PAIR_DECODE) continue;
                // Only B's times move: with an offset of 2.5, B's 100.0 becomes 97.5 on A's clock.
                const double t = i == 0 ? it.t : it.t - offset;
                if (t >= w.from && t <= w.to) entries.push_back(entry{.t = t, .station = i, .item = &it});
            }
        }
    } catch (const std::bad_alloc &) {
        entries.clear();
    }
    // At equal times A comes before B, and the stable sort keeps two items of one station in the
    // order they had in its list.
    std::stable_sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) {
        return a.t != b.t ? a.t < b.t : a.station < b.station;
    });
    if (entries.empty()) {
        ls_sb_puts(sb, "  The two logs do not cover the same time.\n");
        return;
    }
    // Wrapped lines start just past the columns for time and station, which take 2 + 10 + 2 + 1 +
    // 2 = 17 characters.
    const char *eighteen = "                  ";
    for (const entry &e : entries) {
        char when[40], line[900];
        clock_time(e.t, when, sizeof when);
        const char letter = char('A' + e.station), other = char('B' - e.station);
        const pair_item &it = *e.item;
        if (it.kind == PAIR_NOTE) {
            char again[80] = "";
            if (it.repeats)
                snprintf(again, sizeof again, " (said again %lu more time%s)", static_cast<unsigned long>(it.repeats),
                         ls_plural(it.repeats));
            snprintf(line, sizeof line, "%s  %c  %s%s", when, letter, it.text, again);
        } else {
            const pair_station &sender = p->st[e.station], &receiver = p->st[1 - e.station];
            // This passes the item's own time, not e.t, because heard_of wants the sender's clock.
            // From A to B the offset is added, from B to A it is taken off.
            const heard h = heard_of(sender, receiver, it.t, it.duration, e.station == 0 ? offset : -offset);
            char decoded[120];
            // An item with no frame count is taken as one frame. Where several decodes were found,
            // the total is raised to at least their number, so 3 decodes of a 2-frame item read "3
            // of 3".
            const int frames = it.frames ? it.frames : 1;
            char level[48] = "";
            if (h.levels == 1)
                snprintf(level, sizeof level, ", %.1f dB", h.first_snr);
            else if (h.levels > 1)
                snprintf(level, sizeof level, ", %.1f to %.1f dB", h.min_snr, h.max_snr);
            if (h.count == 0)
                snprintf(decoded, sizeof decoded, "%c decoded nothing", other);
            else if (h.count == 1)
                snprintf(decoded, sizeof decoded, "%c decoded 1 of %d frame%s%s", other, frames, ls_plural(frames),
                         level);
            else
                snprintf(decoded, sizeof decoded, "%c decoded %d of %d frames%s", other, h.count,
                         std::max(h.count, it.frames), level);
            snprintf(line, sizeof line, "%s  %c  keyed %.1f s: %s -> %s", when, letter, it.duration, it.text, decoded);
        }
        ls_sb_wrap(sb, "  ", eighteen, line);
    }
}

// One cell of the link table: the sender's transmissions of the bin [bin, bin + width) in the window.
void link_cell(const ls_pair *p, int sender, double offset, double bin, double width, window w, char *out, size_t size) {
    const pair_station &st = p->st[sender], &other = p->st[1 - sender];
    int keyed = 0, decoded = 0;
    std::vector<double> snrs;
    for (int k = 0; k < st.item_count; k++) {
        const pair_item &it = st.items[k];
        if (it.kind != PAIR_TX) continue;
        const double t = sender == 0 ? it.t : it.t - offset;
        // The bin leaves out its upper end, so a transmission on a border falls in one bin only.
        // The window test is still needed because the first and last bins can reach beyond the
        // window.
        if (t < bin || t >= bin + width || t < w.from || t > w.to) continue;
        keyed++;
        const heard h = heard_of(st, other, it.t, it.duration, sender == 0 ? offset : -offset);
        if (h.count) {
            decoded++;
            // Each transmission gives at most one level, its first. Past 512 levels the
            // transmissions are still counted as decoded, but no longer shape the median.
            if (h.levels && snrs.size() < 512) snrs.push_back(h.first_snr);
        }
    }
    // link compares against this exact "-" to leave out rows where neither station keyed.
    if (!keyed) {
        snprintf(out, size, "-");
    } else if (!decoded) {
        snprintf(out, size, "%d keyed, 0 decoded", keyed);
    } else if (snrs.empty()) {
        snprintf(out, size, "%d keyed, %d decoded", keyed, decoded);
    } else {
        std::sort(snrs.begin(), snrs.end());
        const size_t n = snrs.size();
        // The list must be sorted by now. An even count takes the mean of the middle two: -12, -8,
        // -4 and 0 give -6.
        const double med = n % 2 ? snrs[n / 2] : (snrs[n / 2 - 1] + snrs[n / 2]) / 2;
        snprintf(out, size, "%d keyed, %d decoded, %+.0f dB", keyed, decoded, med);
    }
}

void link(const ls_pair *p, double offset, window w, ls_sb *sb) {
    ls_sb_puts(sb,
               "\nTHE LINK EACH WAY (transmissions keyed, how many the other decoded, and the median level of the "
               "first frame decoded)\n");
    // Without an overlap only the heading is printed.
    if (!(w.to > w.from)) return;
    ls_sb_printf(sb, "  %-8s  %-28s  %-28s\n", "from", "A -> B", "B -> A");
    const double width = w.to - w.from > k_short_window_s ? 1800 : 600;
    try {
        // Rows start at multiples of the width, not at the window's start: a window from 10:07
        // with ten-minute rows begins with the 10:00 row.
        for (double bin = std::floor(w.from / width) * width; bin < w.to; bin += width) {
            char ab[64], ba[64], when[40];
            link_cell(p, 0, offset, bin, width, w, ab, sizeof ab);
            link_cell(p, 1, offset, bin, width, w, ba, sizeof ba);
            if (strcmp(ab, "-") == 0 && strcmp(ba, "-") == 0) continue;
            clock_time(bin, when, sizeof when);
            // This cuts "HH:MM:SS.t" down to "HH:MM".
            when[5] = '\0';
            ls_sb_printf(sb, "  %-8s  %-28s  %-28s\n", when, ab, ba);
        }
    } catch (const std::bad_alloc &) {
        sb->failed = true;
    }
}

}  // namespace

char *ls_pair_text(const ls_pair *p, size_t max_cap) {
    ls_sb sb;
    sb.max_cap = max_cap;
    ls_sb_puts(&sb, "Zevra log summary: two stations\n===============================\n");
    ls_sb_printf(&sb, "A: %s, %s\nB: %s, %s\n", station_name(p->st[0], 0), p->st[0].name, station_name(p->st[1], 1),
                 p->st[1].name);
    clocks(p, &sb);
    what_went_wrong(p, &sb);
    // Without an alignment both logs are compared on their printed times, as clocks tells the
    // reader.
    const double offset = p->clock.aligned ? p->clock.offset : 0;
    // The window is the time both logs cover. With A from 100 to 500, B from 160 to 600 and an
    // offset of 10, B spans 150 to 590 on A's clock and the window is 150 to 500. Logs that do not
    // overlap give from above to, which both sections below must accept.
    const window w{.from = std::max(p->st[0].first_t, p->st[1].first_t - offset),
                   .to = std::min(p->st[0].last_t, p->st[1].last_t - offset)};
    timeline(p, offset, w, &sb);
    link(p, offset, w, &sb);
    char *text = ls_sb_take(&sb);
    // This runs on the finished text, so it also covers the names and messages copied in from the
    // logs.
    ls_neutralise_report(text);
    return text;
}
