// The mail submit the mail commands lend to the command files below them: answered through the
// installed table, another table refused while one is in, and a clear refusal without one.
#include "daemon/control/control_mail.h"

#include <gtest/gtest.h>

#include <string>

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace control_mail_test {

namespace {

bool submit_inet(zevrad_daemon *, const char *request, mail_submit_result *out, std::string *) {
    out->by_internet = true;
    out->encoded_bytes = std::string(request).size();
    return true;
}
bool submit_refuse(zevrad_daemon *, const char *, mail_submit_result *, std::string *error) {
    *error = "second";
    return false;
}
const control_mail_ops FIRST{.submit = submit_inet};
const control_mail_ops SECOND{.submit = submit_refuse};

}  // namespace

TEST(ControlMail, TheLentSubmitAnswersAndAnotherIsRefusedUntilItIsTakenBack) {
    mail_submit_result r;
    std::string why;
    EXPECT_FALSE(control_mail_submit(nullptr, "{}", &r, &why));
    EXPECT_EQ(why, "mail is not available on this station");

    ASSERT_TRUE(control_mail_install(&FIRST));
    EXPECT_FALSE(control_mail_install(&SECOND));
    EXPECT_TRUE(control_mail_submit(nullptr, "{\"to\":1}", &r, &why));
    EXPECT_TRUE(r.by_internet);
    EXPECT_EQ(r.encoded_bytes, 8u);

    ASSERT_TRUE(control_mail_install(nullptr));
    ASSERT_TRUE(control_mail_install(&SECOND));
    EXPECT_FALSE(control_mail_submit(nullptr, "{}", &r, &why));
    EXPECT_EQ(why, "second");
    control_mail_install(nullptr);
}

}  // namespace control_mail_test
