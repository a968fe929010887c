// The File window's title and places: who asks joined to what with a spaced dash, and the
// station's log folder offered only when the station reported a log path with a folder in it.
#include <string>
#include <vector>

#include "client/models/release_model.h"
#include "client/toolkit/vui_filedialog.h"
#include "client/windows/filepicker_window.h"
#include "common/text.h"
#include "tests/client/actions/action_fixture.h"

namespace filepicker_window_test {

class FilePicker : public ActionTest {
protected:
    std::vector<std::string> labels() {
        vui_place p[8];
        std::vector<std::string> out;
        for (int i = 0, n = filepicker_places(cs, p, 8); i < n; i++) out.push_back(p[i].label);
        return out;
    }
};

TEST_F(FilePicker, TheTitleSaysWhoAsksForWhat) {
    char t[80];
    filepicker_title("Standard Forms", "Save PDF", t, sizeof t);
    EXPECT_STREQ(t, "Standard Forms \xe2\x80\x94 Save PDF");
    filepicker_title("", "Attach file", t, sizeof t);
    EXPECT_STREQ(t, "Attach file");
    filepicker_title(nullptr, "", t, sizeof t);
    EXPECT_STREQ(t, "File");
}

TEST_F(FilePicker, StationLogsOnlyWithAFolderInTheReportedPath) {
    const std::string logs = dir.path + "/logs";
    ASSERT_EQ(client_make_dirs(logs.c_str()), 0);
    const struct {
        std::string path;
        bool offered;
    } cases[] = {{"", false},
                 {"zevrad.log", false},
                 {"/zevrad.log", false},
                 {logs + "/zevrad.log", true},
                 {dir.path + "/gone/zevrad.log", false}};
    for (const auto &c : cases) {
        text_copy(cs->release->log_path, sizeof cs->release->log_path, c.path.c_str());
        const auto l = labels();
        EXPECT_EQ(std::count(l.begin(), l.end(), "Station logs"), c.offered ? 1 : 0) << c.path;
        EXPECT_EQ(std::count(l.begin(), l.end(), "Forms"), 1);
    }
}

}  // namespace filepicker_window_test
