/*
 * Shows the built-in help: a tree of topics, the text of the picked topic, and buttons that open
 * the set-up window and the manual. The selection is a row number in k_tree; that row's topic
 * number leads through help_topic_body to the text, which pieces and help_wrap_paragraph split
 * into lines for topic_text. The desktop and phone draws work on one help_window record, which
 * hangs on the vd_window and holds what must last between frames. Each draw first takes a waiting
 * help request from the navigation model, so the asked topic is selected before the tree and the
 * text are drawn.
 */
#include "client/windows/help_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_state.h"
#include "client/desktop/menu_tree.h"
#include "client/desktop/vdesktop.h"
#include "client/models/manual_opener.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "common/text.h"
#include "common/version.h"

namespace {

// Each widget needs its own number, because the toolkit is handed nothing else to tell one from
// another. Values after ID_SPLIT count up by one, so ID_TREE is ID_BASE + 2. ID_PANE serves both
// the topic's scroll area and its copy menu.
enum : vui_widget_id {
    ID_BASE = 0x484c0000,
    ID_SPLIT = ID_BASE + 1,
    ID_TREE,
    ID_PANE,
    ID_SETUP,
    ID_MANUAL,
    ID_QUICK,
    ID_WEB,
    ID_WEB_COPY,
};

// One line of the tree. Depth 0 is a group header and depth 1 a topic below it; the two fields go
// together, so a header carries topic 0 and a topic row a number from 1 up.
struct tree_row {
    const char *title;
    int depth;
    int topic;  // 0 for a group header
};

// The row's position here is its identity: the record's open flags and the tree's selected row use
// the same index, so a new row shifts those after it. Topic numbers are separate and follow no
// order; "Keyboard shortcuts" is row 6 but topic 28. A topic must stand below its group's header,
// since help_focus_component unfolds the nearest header above it.
const tree_row k_tree[HELP_TREE_ROWS] = {
    {"Introduction", 0, 0},
    {"Overview", 1, 1},
    {"Getting started", 1, 2},
    {"Time & timezones", 1, 3},
    {"The desktop", 0, 0},
    {"Windows & taskbar", 1, 4},
    {"Keyboard shortcuts", 1, 28},
    {"Emergency", 0, 0},
    {"Emergency", 1, 10},
    {"Communicate", 0, 0},
    {"Mail & Compose", 1, 6},
    {"Mail on Air & Relaying", 1, 7},
    {"Chat", 1, 8},
    {"Virtual Nets", 1, 11},
    {"Standard Forms", 1, 9},
    {"Beacons", 1, 16},
    {"Heard & Map", 0, 0},
    {"Heard Stations & Friends", 1, 5},
    {"Logbook", 1, 12},
    {"World Map", 1, 13},
    {"Map objects", 1, 14},
    {"Internet data", 1, 21},
    {"Radio", 0, 0},
    {"Waterfall", 1, 20},
    {"Spectrum (in Waterfall)", 1, 19},
    {"Radio Configuration", 1, 18},
    {"Audio (Settings tab)", 1, 17},
    {"This station", 0, 0},
    {"Station (status, send queue)", 1, 15},
    {"Notifications", 1, 22},
    {"Settings", 1, 25},
    {"Organization", 1, 24},
    {"Connect to a station", 1, 23},
    {"Tools", 0, 0},
    {"Notepad", 1, 26},
    {"Diagnostics", 1, 27},
    {"Lua applets", 1, 32},
    {"Help", 0, 0},
    {"Troubleshooting", 1, 29},
    {"About this build", 1, 30},
    {"Send a report to the project", 1, 31},
};

// Ties a window kind's id to the topic that explains it. Several kinds may share a topic, as
// compose, outbox and messages do with 6.
struct kind_topic {
    const char *id;
    int topic;
};

// Searched from the top by exact match before the rules for ids in topic_of_kind, so "lua-chat"
// gets topic 8 and "lua-diagnostics" 27 although both begin with "lua-". An id missing here still
// gets a topic from those rules. Each number must also have a row in k_tree, or the window has
// nothing to select.
const kind_topic k_kinds[] = {
    {"connect", 23},   {"organization", 24}, {"status", 15},       {"compose", 6},     {"outbox", 6},
    {"messages", 6},   {"lua-chat", 8},      {"forms", 9},         {"emergency", 10},  {"nets", 11},
    {"stations", 5},   {"friends", 5},       {"qso_log", 12},      {"map", 13},        {"beacons", 16},
    {"audio", 17},     {"spectrum", 19},     {"waterfall", 20},    {"tracked_data", 21}, {"inet_sources", 21},
    {"notifications", 22}, {"settings", 25}, {"notepad", 26},      {"lua-diagnostics", 27}, {"station", 15},
    {"help", 1},       {"filepicker", 4},    {"about", 30},        {"feedback", 31},   {"prerelease", 30},
    {"notice", 30},    {"first_run", 2},     {"emerg_abort", 10},
};

// What the Overview adds to each Start menu group. The names are compared byte for byte with the
// group names passed to help_group_blurb, so renaming a menu group without changing it here loses
// its description.
const struct {
    const char *group, *blurb;
} k_blurbs[] = {
    {"Emergency", "in red"},
    {"Communicate", "mail, chat, Virtual Nets, forms, canned chat messages"},
    {"Heard & Map", "stations heard, the map, internet data"},
    {"Radio", "waterfall, rig control, MeshCore"},
    {"This station", "status, notifications, settings, updates, people and cluster"},
    {"Tools", "Notepad, diagnostics, applets, games"},
    {"Help", "this help, About this build, Send a report to the project"},
};

// The fixed texts, by topic id (1..32); topics 1 and 4 are completed with the menu groups.
const char *const k_body[HELP_TOPICS + 1] = {
    "",
    // 1 Overview (the menu groups follow)
    "Zevra is a low-bandwidth amateur-radio data network: mail, chat, positions, forms and weather "
    "travel between stations over the air, with or without the internet.\n\n"
    "Two habits shape how the station behaves. First, it stays off the air whenever silence, patience or "
    "an internet link can do the job: it waits for a clear channel, bundles what it can and hands mail "
    "to the internet when one of its paths has it.\n"
    "Second, every signal is measured with one yardstick: the SNR referenced to a 3 kHz SSB channel. "
    "Announce frames decode from about -10 dB, bulk frames need a few dB more, and emergency frames are "
    "built to get through at the weakest levels.\n\n"
    "This client is a thin front end: the station itself is a separate program, the daemon, which keeps "
    "the radio, the sound card, the mail and the database. The client connects to it, on this computer "
    "or across the network, and shows what it does.\n\nThe Start menu holds the windows in seven groups: ",
    // 2 Getting started
    "The set-up window (\"Set up the station\" above) walks through the station's rows one by one: the "
    "connection, callsign and grid, rig control, the transmit switch, the keying test, the sound devices "
    "and the levels.\n\n1. Connect: a daemon on this computer answers on its default port; \"Start local "
    "daemon\" starts one.\n2. Enter your callsign and Maidenhead grid.\n"
    "3. Choose how the rig is controlled (CAT, VOX or none) and its serial port.\n"
    "4. The station starts in listen-only: turn the transmit switch on only when you are ready.\n"
    "5. Run the keying test: the rig must key and unkey when asked.\n"
    "6. Pick the sound devices for receive and transmit.\n"
    "7. Set the levels: receive so the meter sits in the green, transmit with Tune so the rig shows no "
    "ALC.\n8. Run the self test, then watch traffic in the Waterfall, Stations and Mail windows.",
    // 3 Time & timezones
    "Every time the station shows or keeps is UTC. The clock in the tray has three views: UTC, the "
    "station's own clock and its offset, and the local time of this computer; click it to change the "
    "view or open the Time window.\nThe World Map can show local solar time for a point. Date pickers "
    "read and write UTC days.",
    // 4 Windows & taskbar (the groups follow, then the second text)
    "Windows move by their title bar and resize by their edges and corners. The title-bar buttons ask "
    "for help on the window (?), minimize it, maximize or restore it, and close it.\n"
    "The taskbar at the bottom lists the open windows; click one to raise it or minimize it. On a first "
    "run the client arranges Stations, Mail and Chat side by side.\n\nThe Start menu groups the windows (",
    // 5 Heard Stations & Friends
    "The Heard tab of the Stations window lists every station heard: callsign, when it was last heard, "
    "its SNR, distance and bearing, and what it sent. From a row you can chat, write mail, show it on "
    "the map, add it as a friend or log a contact with it.\n"
    "After a direct exchange the client offers to log the contact.\n\n"
    "The Friends tab keeps the stations you care about; a friend who comes on the air raises a chat "
    "alert.",
    // 6 Mail & Compose
    "The Mail window has the folders Inbox, Waiting, Sent, Drafts and Carried. \"Get mail\" asks for "
    "waiting mail over the internet when the station has it, else over the radio.\n"
    "Mailing lists and internet e-mail pass through the mail server the station is set up with.\n\n"
    "The composer completes callsigns as you type and shows how large the mail will be on the air and "
    "whether it fits. A mail can go to everyone in an area (area broadcast) and can carry map objects.",
    // 7 Mail on Air & Relaying
    "A mail takes the first path that works, in this order: directly to the addressee over the air, over "
    "this station's own internet link, through a gateway station that has the internet, and last as a "
    "pickup broadcast that the addressee collects later.\n\n"
    "Stations receive passively through gateways too. Any station may relay a mail for others when its "
    "rules allow it; a relayed mail is checked when it arrives so that it is neither lost nor delivered "
    "twice.",
    // 8 Chat
    "Chat keeps rooms and one-to-one conversations. Each line shows its link state and delivery marks: "
    "sent, heard by the other station, acknowledged. A chat line carries at most 160 bytes.\n"
    "A line that cannot be delivered is retried for its lifetime and can then be sent again as mail.\n\n"
    "Chat keeps running with its window closed: new lines raise an alert.",
    // 9 Standard Forms
    "Standard Forms fill in and submit standard message forms (such as ICS-213). A form can be kept as a "
    "draft and printed as a PDF. You can add your own text forms, hide the forms you never use, and see "
    "what is installed on the Installed tab.",
    // 10 Emergency
    "The Emergency window declares a distress beacon: say what happened, where, and how many people; the "
    "station then sends the beacon until it hears confirmation. A drill is sent and handled the same way "
    "but marked as a drill everywhere.\nA beacon stays unconfirmed until another station acknowledges "
    "it. \"All clear\" ends an emergency and \"Stop\" stops sending.\n\n"
    "Emergencies heard from others show in the window's Heard tab and on the World Map in red. When an "
    "emergency broadcast must go out, a queued message of yours may be stopped for it.",
    // 11 Virtual Nets
    "A Virtual Net is a net run over the data link. Open a net as net control or join one that is "
    "running. Net control calls the roll; members check in with traffic or a need for help, and the "
    "roster shows who is in.\nStations that listen without checking in show as bystanders. Net control "
    "can hand the net over, and another station can take it over when net control goes silent.",
    // 12 Logbook
    "The Logbook tab of the Stations window keeps your contacts. \"New\" opens the editor; a contact can "
    "be mailed or chatted from its row. ADIF export writes the log for other programs, and ADIF import "
    "reads theirs.\nA contact can also be logged from a heard station or from the offer after a direct "
    "exchange.",
    // 13 World Map
    "The World Map shows this station, the stations heard, objects and weather. Drag to pan and use the "
    "wheel or pinch to zoom. The drawing tools place objects, lines, areas and circles; drawings stay "
    "drafts until you send them.\nThe Maps panel downloads map packs through the station. A right click "
    "opens the context menu, and objects can be grouped.",
    // 14 Map objects
    "The Objects panel of the map lists every object: yours and those heard. An object on the air is "
    "new, sent, acknowledged or withdrawn.\nThe editor changes its name, symbol and notes; \"Send\" puts "
    "it on the air, \"Withdraw\" tells the other stations it is gone and \"Delete\" removes it from this "
    "station only.",
    // 15 Station (status, send queue)
    "The Status tab of the Station window shows four groups: the connection to the daemon, the station "
    "itself, the radio and the cluster.\nThe Send queue tab lists everything waiting to go on the air, "
    "with buttons to send a message now, hold it or drop it; \"Stop all waiting...\" empties the queue "
    "after asking.",
    // 16 Beacons
    "The Beacons window keeps sixteen canned chat messages. %CALLSIGN% in a message is replaced with "
    "your callsign when it is sent. The SEND button beside a message sends it at once.",
    // 17 Audio (Settings tab)
    "The Audio settings pick the sound devices and the sound system they go through. Set the receive "
    "level so the meter stays in the green and the transmit level with Tune so the rig shows no ALC "
    "action. Alert sounds can be chosen per kind.\n"
    "The station checks its own audio and radio and reports what it finds.",
    // 18 Radio Configuration
    "The Radio settings follow the order of setting up: the keying test, rig control (CAT port and "
    "model), the keying rules on HF, the VOX leader tone on FM, the FM mode, following the rig's "
    "frequency, the radio self test, the CAT profile report and the\nMeshCore board.",
    // 19 Spectrum (in Waterfall)
    "The spectrum strip above the waterfall shows the audio band from 0 to 3 kHz in 10 Hz steps on a "
    "fixed scale from -90 to -10 dB.",
    // 20 Waterfall
    "The Waterfall shows the received audio band over time, flat or as an isometric view. Each view has "
    "its toolbar: colours, speed and the drawing rate. The station's own signals sit in the middle of "
    "the audio band; markers show where they are.",
    // 21 Internet data
    "The Internet data window keeps data from the internet fresh. The Tracked tab lists the queries the "
    "station keeps, with their age, status and cached payload; \"+ Add\" tracks new data over the "
    "station's internet or asks a neighbour over the air.\n"
    "The Sources tab lists where the data comes from. Weather for a point can be tracked from the World "
    "Map.",
    // 22 Notifications
    "Notifications tell what happened while you looked elsewhere: new mail, chat, emergencies, station "
    "findings. The last 64 are kept; \"Go to\" opens the window each one is about.",
    // 23 Connect to a station
    "The sign-in window asks for the station's address, its port and your password. \"Start local "
    "daemon\" starts a station on this computer.\n"
    "The Start menu's Connect opens this window again; \"Stop daemon\" stops the station and \"Quit "
    "client\" closes only this client.",
    // 24 Organization
    "The Cluster tab lists the daemons that work together as one station, lets you approve a joiner by "
    "its key fingerprint, and shows the mail-key lease.\n\n"
    "The People tab keeps the station's people: one person may have several accounts, each with its own "
    "password. The sign-in rule decides who may sign in; walk-up guests get a limited seat. Signed-in "
    "sessions can be revoked.",
    // 25 Settings
    "The Settings window lists its pages in order on the left. Each page has one Apply bar: nothing "
    "changes until you apply. The text size is on the Display page. A development build shows one extra "
    "page.",
    // 26 Notepad
    "The Notepad edits text and applet files with undo, find and replace. A note can be sent as mail. It "
    "also shows the daemon's log. In a web browser it can only open and save what the browser allows.",
    // 27 Diagnostics
    "The Diagnostics window has tabs for the station's audio and radio findings, the radio self test, "
    "the CAT profile, the log, the counters and the relay state.",
    // 28 Keyboard shortcuts
    "Tab and Shift+Tab move the focus; Ctrl+Tab switches windows; the Windows key or Ctrl+Esc opens the "
    "Start menu; Esc closes a menu or dialog. Text fields know Ctrl+A, C, X, V and Z.\n"
    "Number fields step with the arrow keys, sliders with the arrows and Page keys. On maps drag to pan "
    "and wheel to zoom; on sheets and scroll bars the wheel scrolls and a click on the track pages.",
    // 29 Troubleshooting
    "No spectrum frames: the daemon hears no audio; check the sound device in Settings.\n"
    "No connection: check the address, port and password, or start the local daemon.\n"
    "HF VOX refused: keying by VOX is not allowed on HF; use CAT or a keying line.\n"
    "Audio or radio trouble: run the self test and read Diagnostics.\n"
    "Map objects not kept: the station keeps only objects that were sent or saved.",
    // 30 About this build
    "About this build shows the version, its revision, the release channel, the platform and the log "
    "file; the last update check and, when a newer release exists, the Update block; what the station "
    "reports to the project (telemetry) and the state of its\n"
    "audio and radio. It links to the pre-release notice and to the report window.",
    // 31 Send a report to the project
    "Write a note about what worked and what did not, and tick what goes with it: the journal, recorded "
    "radio audio, the self test result, the CAT profile, the daemon log, the device.\n"
    "The preview shows exactly what will be sent before you press Send; each report needs your consent. "
    "When the project cannot be reached the report can go by Zevra mail instead. Development builds send "
    "to the developers.",
    // 32 Lua applets
    "Applets are small Lua programs that run inside the client, each in its own window, with limits on "
    "what they may touch. The Installed tab lists yours, the Available tab those you can install.\n"
    "Applets can be hidden, are updated by mail when no internet is at hand, and you can submit your own.",
};

// The second fixed text of topic 4, after the group names.
const char k_body4_tail[] =
    "); click an item to launch or focus it.\n\n"
    "The tray at the right of the taskbar shows the clock, the link and the radio; click a cell to open "
    "what it stands for. The bell counts unread notifications.\n"
    "The status row above the taskbar tells what "
    "the station does and whether you are present. To declare an emergency open Emergency from the Start "
    "menu.";

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct help_window {
    // The window's state for the run.
    bool opened = false;
    // One byte per row of k_tree, 1 for an unfolded group. Only header rows are set by this code;
    // the bytes of topic rows stay 0 unless the tree widget changes them.
    uint8_t open[HELP_TREE_ROWS] = {};
    // Its expanded pointer is aimed at the open array by draw_tree before each use, so the record
    // must stay at one address while the widget works with it.
    vui_tree_state tree{nullptr, 0, 0, 0, -1, -1, -1, {}};
    // The tree's share of the width on the desktop, about a third at first; the splitter gets its
    // address and so can change it when dragged.
    float split = 0.32f;
    vui_scroll scroll{};
    // On the phone, which has room for one page at a time: true shows the topic's text, false the
    // buttons and the tree. The desktop draw does not read it.
    bool phone_topic = false;
    // What the last attempt to open the manual left behind; manual_buttons takes its status line
    // and the offer of a web copy from here.
    manual_open_state manual;
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }

// Unfolds every group the first time the record is used. The flag stops later frames from doing it
// again, which would undo each fold the operator makes. Both draws and help_focus_component call
// it, because any of them may come first.
void open_groups_once(help_window &rec) {
    if (rec.opened) return;
    rec.opened = true;
    for (int i = 0; i < HELP_TREE_ROWS; i++) rec.open[i] = k_tree[i].depth == 0 ? 1 : 0;
}

// Finds the topic for a window id: the table first, then the applet rule, then the Overview. For
// example "map" gives 13 from the table, "lua-clock" gives 32 by its prefix, and an id known to
// neither gives 1. The result is therefore a real topic for any non-null id.
int topic_of_kind(const char *id) {
    for (const kind_topic &k : k_kinds)
        if (!std::strcmp(k.id, id)) return k.topic;
    // Must stay after the table search; ahead of it, the prefix test would send "lua-chat" to the
    // applets topic too.
    if (!std::strncmp(id, "lua-", 4) || !std::strcmp(id, "applets")) return 32;
    return 1;
}

// Fits the text measure to the callback form help_wrap_paragraph expects; the context is unused.
// The font must be the one topic_text draws with, or lines would break at the wrong places.
int measure_body(const char *text, void *) { return vs_text_w_r(text, VS_BODY); }

// The pieces of a topic between line feeds, each cut at 255 bytes.
std::vector<std::string> pieces(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        // A line feed at the very end adds no empty piece: "a\n\nb\n" gives "a", "" and "b", and
        // empty text gives nothing. When the last piece has no line feed, the position moves to
        // one past the size and the loop condition ends the search.
        if (nl == std::string::npos && end == at) break;
        char piece[256];
        text_copy(piece, sizeof piece, text.c_str() + at, std::min<size_t>(end - at, 255), TEXT_CUT_UTF8);
        out.emplace_back(piece);
        at = end + 1;
    }
    return out;
}

// The height of a topic's text at width, or draws it from (x, y) when draw is set.
float topic_text(const std::string &text, float x, float y, int width, bool draw) {
    const float lh = float(vs_line_h(VS_BODY));
    float h = 0;
    for (const std::string &p : pieces(text)) {
        // An empty piece stands for a blank line between paragraphs. Wrapping it would return no
        // lines at all and the gap would vanish, so its height is added here: "a\n\nb" comes to
        // three line heights.
        if (p.empty()) {
            h += lh;
            continue;
        }
        for (const std::string &l : help_wrap_paragraph(p.c_str(), width, measure_body, nullptr)) {
            if (draw) vs_text_r(l.c_str(), int(x), int(y + h), VS_BODY, col(th()->text));
            h += lh;
        }
    }
    return h;
}

// Draws the text of the selected row. With no row, a header or a row out of range the topic is 0,
// and help_topic_body answers with the prompt to pick one. The copy commands act on that same
// string.
void draw_topic_pane(help_window &rec, Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->field));
    vcr_DrawRectangleLinesEx(r, 1, col(th()->frame));
    const int s = rec.tree.selected;
    const int topic = s >= 0 && s < HELP_TREE_ROWS ? k_tree[s].topic : 0;
    const std::string text = help_topic_body(topic);
    // Copy and share of the whole topic: the secondary button or Ctrl+C over the pane.
    if (vui_mouse_in(r) && vin_pressed(1)) vui_selection_menu_open(ID_PANE, 0);
    // Asked on each frame and without testing the pointer, because the menu opened by the click
    // lives on over later frames and the pointer is then over the menu's entries. A negative value
    // means nothing was chosen.
    const int pick = vui_selection_menu_pick(ID_PANE);
    if (pick >= 0) vui_selection_menu_apply(pick, text.c_str());
    const bool ctrl = IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL);
    // The pointer has to be over the pane, since no keyboard focus is checked here; without that
    // test Ctrl+C meant for another window would copy the help text as well.
    if (ctrl && vin_key_pressed(KEY_C) && vui_mouse_in(r)) vui_copy_text(text.c_str());

    vui_scroll_show(&rec.scroll, uint64_t(topic));
    // The text is laid out twice: this pass draws nothing and only adds up the height, which the
    // scroll area needs before any drawing can start.
    const float content = topic_text(text, 0, 0, int(r.width - 36), false) + 32;
    const Rectangle in = vui_scroll_begin(ID_PANE, Rectangle{r.x + 1, r.y + 1, r.width - 2, r.height - 2},
                                          &rec.scroll, content);
    // Placed from the rectangle that vui_scroll_begin returned, not from the pane's own corner, so
    // the text follows the scroll position. The drawing has to stay between the begin and end
    // calls.
    topic_text(text, in.x + 11, in.y + 11, int(r.width - 24), true);
    vui_scroll_end();
}

// The buttons at their natural widths from x, wrapping within width; the y below them.
float manual_buttons(help_window &rec, client_state *cs, Rectangle r) {
    const float gap = float(vs_metrics()->gap), h = ctl_h();
    float x = r.x, y = r.y;
    // Places one button, draws it and reports a click, moving x on for the next. With a row from 0
    // to 300, x at 210 and a button 120 wide, 330 is past the edge, so it goes to x 0 one row
    // down. The test x > r.x keeps a button wider than the whole row from wrapping, which would
    // only leave an empty row above it.
    auto button = [&](vui_widget_id id, const char *text) {
        const float w = float(vs_text_w_r(text, VS_BODY)) + 20;
        if (x > r.x && x + w > r.x + r.width) {
            x = r.x;
            y += h + gap;
        }
        const bool hit = vui_button(id, Rectangle{x, y, w, h}, text);
        x += w + gap;
        return hit;
    };
    // The button call has to stand first in the condition: it also draws the button, so testing cs
    // before it would make the button disappear, and shift the others, when there is no client
    // state.
    if (button(ID_SETUP, "Set up the station") && cs && cs->nav) nav_model_open(cs->nav, "first_run");
    char host[128];
    zevra_build_web_host(host, sizeof host);
    // The last argument picks what to open: 0 the manual, 1 the quickstart, 2 the web host, and 3,
    // further down, the web copy. All four share one manual state, so the status below is about
    // the latest attempt.
    if (button(ID_MANUAL, "Open the manual")) manual_help_activate(&rec.manual, manual_env_system(), 0);
    if (button(ID_QUICK, "Open the quickstart")) manual_help_activate(&rec.manual, manual_env_system(), 1);
    if (button(ID_WEB, host)) manual_help_activate(&rec.manual, manual_env_system(), 2);
    // Until here y is the top of the last row of buttons, which may be the second or third after
    // wrapping; this moves it below that row.
    y += h + gap;
    // Read after the buttons, so that what a click recorded in this frame can show at once. An
    // empty status takes no space and what follows moves up.
    const std::string status = manual_help_status_text(&rec.manual);
    if (!status.empty()) {
        char line[1400];
        text_copy(line, sizeof line, status.c_str(), sizeof line - 1, TEXT_CUT_UTF8);
        // These results get the warning colour; other results with a status text get the hint
        // colour.
        const bool failed = rec.manual.result == 2 || rec.manual.result == 3 || rec.manual.result == 5;
        y += float(vs_text_wrapped_r(line, int(r.x), int(y), int(r.width), VS_SMALL,
                                     col(failed ? th()->tone_warn : th()->text_hint))) +
             gap;
    }
    if (manual_help_offers_web_copy(&rec.manual)) {
        // The earlier buttons left x at the end of their row, so this one starts again at the left
        // edge, on the line y already points to.
        x = r.x;
        // Large enough for the longest host: 21 characters of text, up to 127 from the host buffer
        // and the terminator make 149 of 192 bytes.
        char label[192];
        std::snprintf(label, sizeof label, "Open the web copy on %s", host);
        if (button(ID_WEB_COPY, label)) manual_help_activate(&rec.manual, manual_env_system(), 3);
        y += h + gap;
    }
    return y;
}

// The tree; a topic row picked sets the phone's shown flag.
void draw_tree(help_window &rec, Rectangle r) {
    vui_tree_row rows[HELP_TREE_ROWS];
    // The widget's rows are built anew on each frame from the constant table, in the same order,
    // so a row number coming back from vui_tree is directly an index into k_tree.
    for (int i = 0; i < HELP_TREE_ROWS; i++)
        rows[i] = vui_tree_row{k_tree[i].title, k_tree[i].depth, uint8_t(k_tree[i].depth == 1), nullptr};
    rec.tree.expanded = rec.open;
    const int hit = vui_tree(ID_TREE, r, &rec.tree, rows, HELP_TREE_ROWS);
    // Only rows with a topic turn the phone to the text page; a click on a header leaves the tree
    // in view, so groups can be folded there.
    if (hit >= 0 && hit < HELP_TREE_ROWS && k_tree[hit].topic) rec.phone_topic = true;
}

}  // namespace

// Selects the topic for a window kind and unfolds its group. For "waterfall" the topic is 20,
// found in row 23, and the last header passed is row 22, "Radio", whose open byte is set. A null
// or empty id keeps the current selection but still asks the phone for its text page. Without a
// record nothing happens.
void help_focus_component(vd_window *w, const char *component_id) {
    help_window *recp = static_cast<help_window *>(w ? w->record : nullptr);
    if (!recp) return;
    help_window &rec = *recp;
    open_groups_once(rec);
    rec.phone_topic = true;
    if (!component_id || !component_id[0]) return;
    const int topic = topic_of_kind(component_id);
    int header = -1;
    for (int i = 0; i < HELP_TREE_ROWS; i++) {
        // Remembers the latest header on the way down, so that when the topic is found this is its
        // own group. Without unfolding it, the selected row could sit hidden inside a folded
        // group.
        if (k_tree[i].depth == 0) header = i;
        if (k_tree[i].topic != topic) continue;
        rec.tree.selected = i;
        if (header >= 0) rec.open[header] = 1;
        return;
    }
}

// The selected row as an index into k_tree, headers included; -1 when the window has no record.
int help_selected_row(const vd_window *w) {
    const help_window *recp = static_cast<const help_window *>(w ? w->record : nullptr);
    if (!recp) return -1;
    return recp->tree.selected;
}

// The topic number of the selected row. 0 covers three cases alike: no record, no valid row, and a
// group header.
int help_selected_topic(const vd_window *w) {
    const help_window *recp = static_cast<const help_window *>(w ? w->record : nullptr);
    if (!recp) return 0;
    const int s = recp->tree.selected;
    return s >= 0 && s < HELP_TREE_ROWS ? k_tree[s].topic : 0;
}

// Given to menu_groups_join as a callback for the Overview. Null means the group has no
// description, which is also the answer for a null name. The text returned is constant and needs
// no freeing.
const char *help_group_blurb(const char *group) {
    if (!group) return nullptr;
    for (const auto &b : k_blurbs)
        if (!std::strcmp(b.group, group)) return b.blurb;
    return nullptr;
}

// Builds a topic's full text. Most come straight from k_body; topics 1 and 4 have the Start menu's
// groups inserted, taken from the menu so the help agrees with it. A number outside the range,
// such as the 0 of a header, gives a prompt instead of reading past the table.
std::string help_topic_body(int topic) {
    if (topic < 1 || topic > HELP_TOPICS) return "Pick a topic on the left.\n";
    if (topic != 1 && topic != 4) return k_body[topic];
    char groups[700];
    std::string out;
    if (topic == 1) {
        // The separators hold line feeds, so the groups are listed one below the other, with "and"
        // before the last. Topic 4 uses " / " and no descriptions, which keeps its list within one
        // sentence.
        menu_groups_join(groups, sizeof groups, ",\n", ",\nand ", help_group_blurb);
        out.resize(6144);
        // The text is passed as an argument to %s and not as the format, so a percent sign in it
        // is copied as it stands.
        const int n = std::snprintf(out.data(), out.size(), "%s%s%s", k_body[1], groups, ".\n");
        // snprintf returns the length it wanted, which can exceed the buffer, or a negative value
        // on failure. The clamp turns 7000 into 6143, the most that fits beside the terminator,
        // and -1 into 0; the string then ends at its text and not at the 6144 bytes reserved.
        out.resize(size_t(std::clamp(n, 0, int(out.size()) - 1)));
    } else {
        menu_groups_join(groups, sizeof groups, " / ", " / ", nullptr);
        out.resize(6144);
        const int n = std::snprintf(out.data(), out.size(), "%s%s%s", k_body[4], groups, k_body4_tail);
        out.resize(size_t(std::clamp(n, 0, int(out.size()) - 1)));
    }
    return out;
}

// Breaks one paragraph at blanks into lines no wider than width as measure reports it. Counting
// characters with width 10, "aaa bbb  cccc" gives "aaa bbb" and "cccc", because the whole would be
// 13. Line feeds get no special treatment, so the caller splits at them first. A null text or
// measure gives no lines.
std::vector<std::string> help_wrap_paragraph(const char *text, int width, int (*measure)(const char *, void *),
                                             void *ctx) {
    std::vector<std::string> out;
    if (!text || !measure) return out;
    std::string line;
    const char *p = text;
    while (*p) {
        // The next word with the blanks before it.
        const char *w = p;
        while (*w == ' ') w++;
        const char *e = w;
        while (*e && *e != ' ') e++;
        // Only blanks were left, so they are dropped; a text of nothing but blanks gives no lines.
        if (w == e) break;
        const std::string with_blanks(p, size_t(e - p));
        const std::string candidate = line + with_blanks;
        // An empty line takes its word without measuring. A word wider than the width therefore
        // gets a line to itself and sticks out, rather than an empty line being pushed before it.
        if (!line.empty() && measure(candidate.c_str(), ctx) > width) {
            out.push_back(line);
            // A new line begins with the word alone; the blanks before it are left out so that it
            // is not indented. Blanks between words on the same line are kept in their number.
            line.assign(w, size_t(e - w));
        } else {
            line = line.empty() ? std::string(w, size_t(e - w)) : candidate;
        }
        p = e;
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// Help asked for a window (its "?" or "help:<id>"): that window's topic.
namespace {

// Takes over a focus request from the navigation model if it is meant for the help window;
// requests for other windows are left in place for them. The detail is the id of the window that
// help was asked for.
void take_focus(vd_window *w, client_state *cs) {
    if (!cs || !cs->nav || std::strcmp(cs->nav->focus.window, "help") != 0) return;
    help_focus_component(w, cs->nav->focus.detail);
    // Comes after the detail has been read. If the request were left standing, every later frame
    // would select its topic again and the operator could not move to another one.
    nav_model_focus_taken(cs->nav);
}

}  // namespace

void help_window_draw(vd_window *vdw, client_state *cs, Rectangle r) {
    help_window *recp = static_cast<help_window *>(vdw ? vdw->record : nullptr);
    if (!recp) return;
    help_window &rec = *recp;
    take_focus(vdw, cs);
    open_groups_once(rec);
    vcr_DrawRectangleRec(r, col(th()->face));
    const Rectangle in{r.x + 4, r.y + 4, r.width - 8, r.height - 8};
    const float below = manual_buttons(rec, cs, in);
    // The tree and text get what the buttons leave, but at least 40 high: with 300 inside and 280
    // used by buttons, 20 would remain and 40 is used. This also keeps the height from turning
    // negative in a very low window.
    const Rectangle rest{in.x, below, in.width, std::max(40.0f, in.y + in.height - below)};
    Rectangle left{}, right{};
    vui_splitter_h(ID_SPLIT, rest, &rec.split, 6, &left, &right);
    // The tree comes before the text, so a row picked in this frame already decides which topic is
    // drawn beside it.
    draw_tree(rec, left);
    draw_topic_pane(rec, right);
}

// The same record and parts as the desktop draw, but one page at a time: the text fills the whole
// area, or the buttons stand above the tree. A topic picked in the tree appears on the next frame,
// since the page is chosen before the tree is drawn.
void help_window_draw_phone(vd_window *vdw, client_state *cs, Rectangle r) {
    help_window *recp = static_cast<help_window *>(vdw ? vdw->record : nullptr);
    if (!recp) return;
    help_window &rec = *recp;
    take_focus(vdw, cs);
    open_groups_once(rec);
    vcr_DrawRectangleRec(r, col(th()->face));
    if (rec.phone_topic && rec.tree.selected >= 0) {
        draw_topic_pane(rec, r);
        return;
    }
    // Reached with the flag still set when help was asked for without an id and no row is
    // selected. Clearing it keeps help_window_phone_back from using up a back step on a text page
    // that is not showing.
    rec.phone_topic = false;
    const Rectangle in{r.x + 4, r.y + 4, r.width - 8, r.height - 8};
    const float below = manual_buttons(rec, cs, in);
    draw_tree(rec, Rectangle{in.x, below, in.width, std::max(40.0f, in.y + in.height - below)});
}

// Goes from the text page back to the tree and returns true when it did so. False means there was
// no page to leave, and the step is the caller's to handle. The selected row is kept, so the tree
// still marks the topic just read.
bool help_window_phone_back(vd_window *vdw, client_state *) {
    help_window *recp = static_cast<help_window *>(vdw ? vdw->record : nullptr);
    if (!recp) return false;
    help_window &rec = *recp;
    if (!rec.phone_topic) return false;
    rec.phone_topic = false;
    return true;
}

// Gives null when memory runs out instead of throwing; the draws and the selection calls test for
// a missing record and then do nothing or return their default.
void *help_window_make(client_state *) { return new (std::nothrow) help_window(); }

// The cast back to the real type is required: deleting through void * would not run the
// destructors of the record's members. A null record is allowed.
void help_window_free(void *record) { delete static_cast<help_window *>(record); }
