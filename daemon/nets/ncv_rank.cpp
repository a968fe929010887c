// The candidate rank score: fresh link reports weighted by strength and age, mutual hearing and
// at least two reports make a station eligible.
#include "daemon/nets/ncv_rank.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"

namespace {

constexpr int k_links_read = 256;
constexpr int k_heard_max = 32;
// The 256 link rows and 32 heard stations that ncv_self_rank can gather add up to 288, so this has
// to grow with either of them. ncv_rank looks at up to 512 reports and so cuts none of these.
constexpr int k_reports_held = 288;
constexpr int k_reports_looked = 512;
constexpr uint32_t k_window_min_s = 1800;

bool set(const char *cs) { return cs && cs[0]; }

// Adds the age the sighting already had when it was reported to the time since the report: made at
// 1000 with age 120, it is 420 s old at 1300. A report time ahead of now_s counts as made now
// instead of wrapping round to a huge age.
uint64_t report_age(const ncv_link_report &r, uint64_t now_s) {
    const uint64_t since = now_s > r.report_s ? now_s - r.report_s : 0;
    return since + r.age_s;
}

// The strict comparison keeps the time factor in ncv_rank above zero. A station's report about
// itself does not count.
bool fresh(const ncv_link_report &r, uint64_t now_s, uint32_t window_s) {
    return set(r.reporter) && set(r.heard) && std::strcmp(r.reporter, r.heard) != 0 &&
           report_age(r, now_s) < window_s;
}

int find_entry(ncv_rank_entry *entries, int count, const char *cs) {
    for (int i = 0; i < count; i++)
        if (std::strcmp(entries[i].callsign, cs) == 0) return i;
    return -1;
}

bool in_heard(const char (*heard)[16], int n, const char *cs) {
    for (int i = 0; i < n; i++)
        if (std::strcmp(heard[i], cs) == 0) return true;
    return false;
}

void copy_cs(char *dst, const char *src) {
    std::strncpy(dst, src, 15);
    dst[15] = '\0';
}

// The callsign settles equal scores, so the result does not hang on the order of the reports.
// ncv_rank_of depends on the eligible entries coming first.
bool before(const ncv_rank_entry &a, const ncv_rank_entry &b) {
    if (a.eligible != b.eligible) return a.eligible > b.eligible;
    if (a.score != b.score) return a.score > b.score;
    return std::strcmp(a.callsign, b.callsign) < 0;
}

}  // namespace

int ncv_rank(const ncv_link_report *links, int link_count, const char (*heard)[16], int heard_count, uint64_t now_s,
             uint32_t window_s, ncv_rank_entry *entries, int room) {
    if (!entries || room <= 0 || !links || link_count <= 0 || window_s == 0) return 0;
    const int n_links = std::min(link_count, k_reports_looked);
    int count = 0;
    for (int i = 0; i < n_links; i++) {
        const ncv_link_report &r = links[i];
        if (!fresh(r, now_s, window_s)) continue;
        int x = find_entry(entries, count, r.heard);
        // With the table full a new callsign gets no entry, while stations already in it go on
        // collecting score and reports.
        if (x < 0 && count < room) {
            x = count++;
            entries[x] = ncv_rank_entry{};
            copy_cs(entries[x].callsign, r.heard);
        }
        if (x >= 0) {
            float weight = r.strong ? 1.0f : 0.6f;
            if (r.weakened) weight *= 0.5f;
            // The station that was heard earns the score. A strong report 450 s old in an 1800 s
            // window gives 0.75, or 0.9375 when its reporter is also heard here; a weak one of
            // that age gives 0.45.
            float d = (1.0f - float(report_age(r, now_s)) / float(window_s)) * weight;
            if (heard && in_heard(heard, heard_count, r.reporter)) d *= 1.25f;
            entries[x].score += d;
        }
        int rep = find_entry(entries, count, r.reporter);
        if (rep < 0 && count < room) {
            rep = count++;
            entries[rep] = ncv_rank_entry{};
            copy_cs(entries[rep].callsign, r.reporter);
        }
        // Reporting earns this count and no score, so a station that nobody reports stays at score
        // 0 however many others it hears.
        if (rep >= 0) entries[rep].reports++;
    }
    // Looks for a fresh report in the opposite direction; one is enough, hence the break. Either
    // station may have no entry if the table was full.
    for (int i = 0; i < n_links; i++) {
        const ncv_link_report &r = links[i];
        if (!fresh(r, now_s, window_s)) continue;
        for (int j = 0; j < n_links; j++) {
            const ncv_link_report &q = links[j];
            if (!fresh(q, now_s, window_s) || std::strcmp(q.reporter, r.heard) != 0 ||
                std::strcmp(q.heard, r.reporter) != 0)
                continue;
            const int a = find_entry(entries, count, r.reporter), b = find_entry(entries, count, r.heard);
            if (a >= 0) entries[a].mutual = 1;
            if (b >= 0) entries[b].mutual = 1;
            break;
        }
    }
    // Eligibility can be settled only here, once the passes above have completed both the counts
    // and the mutual marks.
    for (int i = 0; i < count; i++) entries[i].eligible = entries[i].reports >= 2 ? entries[i].mutual : 0;
    for (int i = 1; i < count; i++) {
        const ncv_rank_entry e = entries[i];
        int j = i - 1;
        while (j >= 0 && before(e, entries[j])) {
            entries[j + 1] = entries[j];
            j--;
        }
        entries[j + 1] = e;
    }
    return count;
}

// Needs the entries as ncv_rank sorted them, because the search stops at the first one that is not
// eligible.
int ncv_rank_of(const ncv_rank_entry *entries, int count, const char *callsign) {
    if (!entries || !set(callsign)) return 0;
    for (int i = 0; i < count && entries[i].eligible; i++)
        if (strcasecmp(entries[i].callsign, callsign) == 0) return i + 1;
    return 0;
}

int ncv_self_rank(station_manager *sm, const char *own_callsign, uint32_t window_s, uint64_t now_s) {
    if (!sm || !set(own_callsign)) return 0;
    window_s = std::max(window_s, k_window_min_s);
    std::vector<link_record> rows(k_links_read);
    const int n_rows = station_manager_get_links(sm, nullptr, rows.data(), k_links_read);
    std::vector<ncv_link_report> reports;
    reports.reserve(k_reports_held);
    for (int i = 0; i < n_rows; i++) {
        const link_record &l = rows[i];
        if (!l.heard_here) continue;  // a report that no longer counts here
        ncv_link_report r{};
        copy_cs(r.reporter, l.reporter);
        copy_cs(r.heard, l.subject);
        r.strong = l.strong;
        r.weakened = l.inferred;
        r.snr_known = l.has_snr;
        r.snr_db = l.snr_db;
        r.age_s = l.subject_age_s;
        r.report_s = l.reported_at > 0 ? uint64_t(l.reported_at) : 0;
        r.valid = 1;
        reports.push_back(r);
    }
    std::vector<station_record> stations(k_heard_max);
    const int n_heard =
        station_manager_heard_here_list(sm, int64_t(now_s) - int64_t(window_s), nullptr, stations.data(), k_heard_max);
    char heard[k_heard_max][16];
    int heard_count = 0;
    // Each station heard here becomes a report made by this station, which counts towards the two
    // it needs. The mutual mark still takes a link row in which the other station heard this one.
    for (int i = 0; i < n_heard; i++) {
        const station_record &s = stations[i];
        if (strcasecmp(s.callsign, own_callsign) == 0) continue;
        copy_cs(heard[heard_count++], s.callsign);
        if (int(reports.size()) >= k_reports_held) continue;
        ncv_link_report r{};
        copy_cs(r.reporter, own_callsign);
        copy_cs(r.heard, s.callsign);
        float snr = 0;
        // Without a known SNR strong stays 0, so the report gets the weak weight.
        if (station_link_snr_db(&s, &snr)) {
            r.snr_known = 1;
            r.snr_db = int32_t(snr);
            r.strong = snr >= 3.0f;
        }
        // The whole age goes into age_s because report_s is now. A missing last_heard, or one not
        // before now, counts as age 0.
        r.age_s = (s.last_heard > 0 && uint64_t(s.last_heard) < now_s) ? uint32_t(now_s - uint64_t(s.last_heard)) : 0;
        r.report_s = now_s;
        r.valid = 1;
        reports.push_back(r);
    }
    if (reports.empty()) return 0;
    ncv_rank_entry entries[NCV_RANK_ROOM];
    const int n = ncv_rank(reports.data(), int(reports.size()), heard, heard_count, now_s, window_s, entries,
                           NCV_RANK_ROOM);
    return ncv_rank_of(entries, n, own_callsign);
}
