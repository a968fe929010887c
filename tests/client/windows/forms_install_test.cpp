// A text form mailed to the station installed from the Mail reader against the scripted daemon:
// the attachment asked of the station, a new form written with its sender as origin, the same
// form again only told, a changed one asked about first ("Keep mine" leaves the file, "Replace it"
// writes it), and the damaged answers refused with their sentences.
#include <dirent.h>
#include <unistd.h>

#include <string>

#include "client/forms/forms_mine.h"
#include "client/windows/forms_install.h"
#include "common/base64.h"
#include "tests/client/actions/action_fixture.h"

namespace forms_install_test {

std::string b64(const std::string &bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    out.resize(size_t(base64_encode(bytes.data(), bytes.size(), out.data(), out.size())));
    return out;
}

std::string form(int version, const std::string &label = "A") {
    return "zvform 1\nname: Net check\nversion: " + std::to_string(version) + "\n[fields]\ntext a \"" +
           label + "\"\n[message]\nx\n";
}

class FormsInstall : public ActionTest {
protected:
    std::string mine;
    void SetUp() override {
        ActionTest::SetUp();
        mine = forms_mine_dir();
        empty_folder();
    }
    void TearDown() override {
        empty_folder();
        ActionTest::TearDown();
    }
    void empty_folder() {
        if (DIR *d = opendir(mine.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
                    unlink((mine + "/" + e->d_name).c_str());
            closedir(d);
        }
    }
    // Presses Install form on attachment 0 of mail 7 from N0BBB; the station answers data.
    void install(const std::string &data) {
        ASSERT_TRUE(forms_install_from_mail(cs, 7, 0, "N0BBB"));
        const std::string cmd = next_named("get_mail_attachment");
        ASSERT_EQ(sent_args(cmd), "{\"mail_id\":7,\"idx\":0}");
        reply(cmd,
              "{\"mail_id\":7,\"idx\":0,\"name\":\"Net check.zvform\",\"data_b64\":\"" + b64(data) + "\"}");
    }
    std::string last_toast() const { return g_seen_toasts.empty() ? "" : g_seen_toasts.back().text; }
};

TEST_F(FormsInstall, NewSameAndChangedForms) {
    install(form(1));
    EXPECT_EQ(last_toast(), "Installed \"Net check\" version 1. It is under My forms in Standard Forms.");
    EXPECT_EQ(g_seen_toasts.back().tag, "forms");
    EXPECT_EQ(test_read_file(mine + "/Net check.zvform"), form(1));
    EXPECT_EQ(test_read_file(mine + "/.origin"), "N0BBB Net check.zvform\n");

    install(form(1));
    EXPECT_EQ(last_toast(), "\"Net check\" version 1 is already in My forms.");
    char q[400];
    EXPECT_FALSE(forms_install_question(q, sizeof q));

    install(form(2, "B"));
    ASSERT_TRUE(forms_install_question(q, sizeof q));
    EXPECT_NE(std::string(q).find("My forms already has \"Net check\", version 1 ("), std::string::npos) << q;
    EXPECT_NE(std::string(q).find("The form in this mail is version 2 ("), std::string::npos) << q;
    forms_install_answer(cs, false);
    EXPECT_FALSE(forms_install_question(q, sizeof q));
    EXPECT_EQ(test_read_file(mine + "/Net check.zvform"), form(1));

    install(form(2, "B"));
    ASSERT_TRUE(forms_install_question(q, sizeof q));
    forms_install_answer(cs, true);
    EXPECT_EQ(last_toast(), "Replaced \"Net check\" with version 2.");
    EXPECT_EQ(test_read_file(mine + "/Net check.zvform"), form(2, "B"));
}

TEST_F(FormsInstall, DamagedAnswersAreRefusedInWords) {
    const struct {
        const char *answer, *err, *toast;
    } cases[] = {
        {nullptr, "refused", "Could not fetch the form from the mail."},
        {"{\"mail_id\":7,\"idx\":0}", nullptr, "The attachment is damaged."},
        {"{\"mail_id\":7,\"idx\":0,\"data_b64\":\"\"}", nullptr, "The attachment is empty."},
    };
    for (const auto &c : cases) {
        forms_install_on_fetched(c.answer, c.err, cs);
        EXPECT_EQ(last_toast(), c.toast);
    }
    const std::string bad = "zvform 2\n";
    install(bad);
    EXPECT_EQ(last_toast().rfind("This form file does not open: ", 0), 0u) << last_toast();
    EXPECT_EQ(test_read_file(mine + "/Net check.zvform"), "");
}

}  // namespace forms_install_test
