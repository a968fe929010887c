// The general message (ICS 213) of the forms set the client ships, as two operators meet it: two
// real zevrad on the simulated air with the sample clock and a zevra-client at each under its own
// X server, both windows maximised as on a small laptop screen. A's operator opens the form in
// Standard Forms and types every field with Tab between them (the callsign, date and time filled
// in for them typed over), saves its PDF through the File window (qpdf accepts it; pdftotext reads
// each value beside its label), submits it and sends the mail to N0BBB. B's operator opens the
// mail from the Inbox and presses Show form: Standard Forms shows the form's viewer page with
// every value, read back from the text log and from the screen, where each of its fields, from
// the top of the page to its end, holds text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace general_message_road_test {

namespace {

using client_road::wait_for;

// The form's fields in their Tab order: the label the page gives each, what the operator types
// and whether the form filled it in first (typed over).
struct field_row {
    const char *label, *value;
    bool filled_in;
};
const field_row FIELDS[] = {
    {"Incident name (optional)", "Levee breach", false},
    {"To (name)", "Jane Smith", false},
    {"To (position)", "Logistics chief", false},
    {"From (name)", "Ann Lee", true},
    {"From (position)", "Radio operator", false},
    {"Subject", "Sandbags needed", false},
    {"Date", "2026-05-04", true},
    {"Time (UTC)", "13:45", true},
    {"Message", "Send 400 sandbags to the north levee.\nTrucks leave the depot at 14:00.", false},
    {"Approved by (name)", "Bob Ray", false},
    {"Approved by (position)", "Incident commander", false},
    {"Reply", "Twenty trucks are on the way.\nETA 15:30.", false},
    {"Replied by (name)", "Cy Dunn", false},
    {"Replied by (position)", "Planning", false},
    {"Date and time of the reply", "2026-05-04 14:10Z", false},
};
constexpr int FIELD_COUNT = int(sizeof FIELDS / sizeof FIELDS[0]);

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t a = 0;
    for (size_t b; (b = text.find('\n', a)) != std::string::npos; a = b + 1)
        out.push_back(text.substr(a, b - a));
    out.push_back(text.substr(a));
    return out;
}

// Where the maximised windows put what the operators press, at 1280 x 800.
constexpr int MAXIMISE_X = 889, MAXIMISE_Y = 78;       // Standard Forms at its first place
constexpr int B_MAXIMISE_X = 917, B_MAXIMISE_Y = 100;  // Standard Forms opened over the Mail window
constexpr int FOLDER_X = 25, FOLDER_Y = 233;           // the tree's "Incident Command"
constexpr int ICS213_X = 78, ICS213_Y = 259;           // its first form
constexpr int INCIDENT_X = 370, INCIDENT_Y = 216;      // the form's first field
constexpr int PAGE_X = 640, PAGE_Y = 450;              // over the page, for the wheel
constexpr int SAVE_PDF_X = 347, SAVE_PDF_Y = 125, FILE_SAVE_X = 893, FILE_SAVE_Y = 563;
constexpr int SUBMIT_X = 57, SUBMIT_Y = 728;                       // the page scrolled to its end
constexpr int TO_X = 650, TO_Y = 211, SEND_X = 843, SEND_Y = 537;  // the composer over the form
constexpr int ROW_X = 700, ROW_Y = 174;                            // the Inbox's first row
constexpr int SHOW_FORM_X = 442, SHOW_FORM_Y = 626;                // the reader's button of form.zvfd
// The form page's view in a maximised Standard Forms window: below the toolbar, above the frame.
constexpr int VIEW_TOP = 167, VIEW_BOTTOM = 758, VIEW_RIGHT = 1250;

// One operator's client on its own X server.
struct Desk {
    TestTempDir dir{"zevra-general-message"};
    Xvfb x;
    TestChild client;
    std::string log;

    bool start(uint16_t port, const std::vector<std::string> &more) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        log = dir.path + "/text.log";
        std::vector<std::string> args = {"--host",     "127.0.0.1",           "--port", std::to_string(port),
                                         "--password", STATION_PAIR_PASSWORD, "--solo", "--text-log",
                                         log};
        args.insert(args.end(), more.begin(), more.end());
        return client_road::start_client(&client, dir, x.name(), args);
    }
    bool has(const std::string &t) const { return client_road::log_has(log, t); }
    bool has_line(const std::string &t) const { return client_road::log_has_line(log, t); }
    bool click(int cx, int cy) { return client_road::click(x.name(), dir.path, cx, cy); }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); }
    bool double_click(int cx, int cy) {
        return xdo({"mousemove", "--window", "%1", std::to_string(cx), std::to_string(cy), "sleep", "0.2",
                    "click", "--repeat", "2", "--delay", "80", "1"});
    }
    bool type(const std::string &t) {
        return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "30", t});
    }
    bool key(const std::string &k) { return xdo({"windowfocus", "--sync", "%1", "key", k}); }
    // Turns the wheel down over the page: far enough reaches its end, which stops it.
    bool wheel_down(int notches) {
        return xdo({"mousemove", "--window", "%1", std::to_string(PAGE_X), std::to_string(PAGE_Y), "click",
                    "--repeat", std::to_string(notches), "--delay", "30", "5"});
    }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    ~Desk() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

// An input field of the page on the screen: its field-coloured box, whole within the view, and
// whether anything is written in it (a dark pixel inside).
struct box {
    int x, y, w, h;
    bool ink;
};

std::vector<box> page_fields(const XwdShot &s) {
    const uint32_t field = vst_classic.field;
    std::vector<box> out;
    for (int y = VIEW_TOP + 1; y < VIEW_BOTTOM; y++)
        for (int x = 1; x < VIEW_RIGHT; x++) {
            if (s.at(x, y) != field || s.at(x - 1, y) == field || s.at(x, y - 1) == field) continue;
            box b{x, y, 0, 0, false};
            while (x + b.w < VIEW_RIGHT && s.at(x + b.w, y) == field) b.w++;
            while (y + b.h < VIEW_BOTTOM && s.at(x, y + b.h) == field) b.h++;
            if (b.w < 40 || b.h < 16 || y + b.h >= VIEW_BOTTOM) continue;
            // A box's edge above it and left of it is whole: a corner a text's letters leave is none.
            bool edged = true;
            for (int k = 0; k < b.w && edged; k++) edged = s.at(x + k, y - 1) != field;
            for (int k = 0; k < b.h && edged; k++) edged = s.at(x - 1, y + k) != field;
            if (!edged) continue;
            for (int yy = y; yy < y + b.h && !b.ink; yy++)
                for (int xx = x; xx < x + b.w && !b.ink; xx++) {
                    const uint32_t p = s.at(xx, yy);
                    b.ink = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 200;
                }
            out.push_back(b);
        }
    return out;
}

// The page's fields from a view of its top and one of its end, the second moved onto the first by
// the tallest field both show (the message); empty when the views share none.
std::vector<box> whole_page(const std::vector<box> &top, const std::vector<box> &end) {
    auto tallest = [](const std::vector<box> &v) {
        return std::max_element(v.begin(), v.end(), [](const box &a, const box &b) { return a.h < b.h; });
    };
    if (top.empty() || end.empty() || tallest(top)->h != tallest(end)->h) return {};
    const int shift = tallest(top)->y - tallest(end)->y;
    std::vector<box> all = top;
    for (box b : end) {
        b.y += shift;
        if (std::none_of(all.begin(), all.end(), [&](const box &a) { return a.x == b.x && a.y == b.y; }))
            all.push_back(b);
    }
    return all;
}

std::string describe(const std::vector<box> &v) {
    std::string s;
    for (const box &b : v)
        s += "(" + std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.w) + "x" +
             std::to_string(b.h) + (b.ink ? " text) " : " empty) ");
    return s;
}

}  // namespace

TEST(GeneralMessageRoad, FilledAtOneStationPrintedAndShownInItsViewerAtTheOther) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator a, b;
    AirHubOptions o;
    o.air = "frames";
    ASSERT_TRUE(station_pair_start(run, o, a, b)) << run.hub.output() << station_pair_output(run);
    Desk da, db;
    ASSERT_TRUE(da.start(run.ports[0], {"--nav", "forms"}));
    ASSERT_TRUE(db.start(run.ports[1], {"--open", "messages"}));

    // A fresh client lists the shipped set; the operator opens the general message.
    ASSERT_TRUE(wait_for([&] { return da.has("Incident Command") && da.has("N0AAA"); }, 60000))
        << test_read_file(da.log) << da.client.errors();
    ASSERT_TRUE(da.click(MAXIMISE_X, MAXIMISE_Y));
    ASSERT_TRUE(da.click(FOLDER_X, FOLDER_Y));
    ASSERT_TRUE(wait_for([&] { return da.has("ICS213_Reply"); })) << test_read_file(da.log);
    ASSERT_TRUE(da.double_click(ICS213_X, ICS213_Y));
    ASSERT_TRUE(wait_for([&] { return da.has("General Message (ICS 213)") && da.has("Save PDF"); }))
        << test_read_file(da.log);

    // Every field typed, Tab to the next; what the form filled in is typed over.
    ASSERT_TRUE(da.click(INCIDENT_X, INCIDENT_Y));
    for (int i = 0; i < FIELD_COUNT; i++) {
        if (i > 0) {
            ASSERT_TRUE(da.key("Tab"));
        }
        if (FIELDS[i].filled_in) {
            ASSERT_TRUE(da.key("ctrl+a"));
        }
        // Line by line with Return between, as the operator types it (a line end in xdotool's
        // type does not arrive as Return).
        const std::vector<std::string> lines = lines_of(FIELDS[i].value);
        for (size_t k = 0; k < lines.size(); k++) {
            if (k > 0) {
                ASSERT_TRUE(da.key("Return"));
            }
            ASSERT_TRUE(da.type(lines[k]));
        }
        for (const std::string &line : lines)
            ASSERT_TRUE(wait_for([&] { return da.has_line(line); })) << FIELDS[i].label << "\n"
                                                                     << test_read_file(da.log);
    }

    // Save PDF, in the home folder the File window starts in, with the form's name.
    ASSERT_TRUE(da.click(SAVE_PDF_X, SAVE_PDF_Y));
    ASSERT_TRUE(wait_for([&] {
        return da.has("Standard Forms \xe2\x80\x94 Save PDF") && da.has("Save as:");
    })) << test_read_file(da.log);
    ASSERT_TRUE(da.click(FILE_SAVE_X, FILE_SAVE_Y));
    ASSERT_TRUE(wait_for([&] { return da.has("PDF saved"); })) << test_read_file(da.log);
    const std::string pdf = da.dir.path + "/ICS213.pdf";
    TestChild qpdf;
    ASSERT_TRUE(qpdf.start("/usr/bin/qpdf", {"--check", pdf}, da.dir.path));
    EXPECT_EQ(qpdf.wait_exit(test_wait_ms(30000)), 0) << qpdf.output();
    TestChild to_text;
    ASSERT_TRUE(to_text.start("/usr/bin/pdftotext", {"-layout", pdf, "-"}, da.dir.path));
    ASSERT_EQ(to_text.wait_exit(test_wait_ms(30000)), 0) << to_text.output();
    const std::vector<std::string> printed = lines_of(to_text.output());
    // Each value's first line beside its label, its further lines below it.
    for (const field_row &f : FIELDS) {
        const std::vector<std::string> value = lines_of(f.value);
        auto at = std::find_if(printed.begin(), printed.end(), [&](const std::string &l) {
            return l.starts_with(f.label) && l.ends_with(value[0]);
        });
        ASSERT_NE(at, printed.end()) << f.label << ": " << value[0] << "\n" << to_text.output();
        for (size_t k = 1; k < value.size(); k++)
            EXPECT_TRUE(
                std::any_of(at + 1, printed.end(),
                            [&](const std::string &l) { return l.find(value[k]) != std::string::npos; }))
                << f.label << ": " << value[k] << "\n"
                << to_text.output();
    }
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "General Message (ICS 213)"), 1) << to_text.output();

    // Submitted from the page's end, addressed and sent.
    ASSERT_TRUE(da.wheel_down(40));
    ASSERT_TRUE(da.click(SUBMIT_X, SUBMIT_Y));
    ASSERT_TRUE(wait_for([&] {
        return da.has("Form harvested to Compose: 15") && da.has("ICS 213: Sandbags needed");
    })) << test_read_file(da.log);
    ASSERT_TRUE(da.click(TO_X, TO_Y));
    ASSERT_TRUE(da.type("N0BBB"));
    ASSERT_TRUE(wait_for([&] { return da.has("N0BBB"); }));
    ASSERT_TRUE(da.click(SEND_X, SEND_Y));
    ASSERT_TRUE(wait_for([&] { return da.has("Mail queued: see Waiting to send."); }))
        << test_read_file(da.log);

    // B's Inbox lists it; its reader offers the form data file and shows it in its viewer page.
    ASSERT_TRUE(wait_for([&] { return db.has("ICS 213: Sandbags needed") && db.has("Inbox (1)"); }, 180000))
        << test_read_file(db.log) << station_pair_output(run);
    ASSERT_TRUE(db.click(ROW_X, ROW_Y));
    ASSERT_TRUE(wait_for([&] { return db.has("form.zvfd") && db.has("Show form"); }))
        << test_read_file(db.log);
    const size_t before = test_read_file(db.log).size();
    ASSERT_TRUE(db.click(SHOW_FORM_X, SHOW_FORM_Y));
    ASSERT_TRUE(wait_for([&] { return db.has_line("General Message (ICS 213), received"); }))
        << test_read_file(db.log) << db.client.errors();
    // Every value as the page draws it: a field's whole text, an area's lines. A one-line value is
    // never a line of the mail's text (that has its label before it): the viewer drew it.
    for (const field_row &f : FIELDS)
        for (const std::string &line : lines_of(f.value)) {
            EXPECT_TRUE(wait_for([&] { return db.has_line(line); }, 10000)) << f.label << "\n"
                                                                            << test_read_file(db.log);
            if (!std::strchr(f.value, '\n')) {
                EXPECT_NE(test_read_file(db.log).find("\n" + line + "\n", before - 1), std::string::npos)
                    << f.label;
            }
        }

    // On the screen, maximised: the page's top and its end, every field of it holding text.
    ASSERT_TRUE(db.click(B_MAXIMISE_X, B_MAXIMISE_Y));
    XwdShot shot;
    std::vector<box> top, end;
    // Maximised once its title bar, in the active colour, spans the screen.
    ASSERT_TRUE(wait_for([&] { return db.shot(&shot) && shot.at(1100, 10) == vst_classic.select; }, 20000));
    top = page_fields(shot);
    ASSERT_TRUE(db.wheel_down(40));
    std::vector<box> page;
    ASSERT_TRUE(wait_for(
        [&] {
            if (!db.shot(&shot)) return false;
            end = page_fields(shot);
            page = whole_page(top, end);
            return int(page.size()) == FIELD_COUNT;
        },
        20000))
        << "top: " << describe(top) << "\nend: " << describe(end);
    EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](const box &f) { return f.ink; })) << describe(page);
}

}  // namespace general_message_road_test
