/*
 * Forwards mail requests to the handler table installed through control_mail_install; while no
 * table with a submit handler is installed, it answers with a cleared result and a fixed error
 * text.
 */
#include "daemon/control/control_mail.h"

#include "common/lent_table.h"

namespace {

constinit lent_table<control_mail_ops> g_mail{.name = "control_mail_ops"};

}  // namespace

bool control_mail_install(const control_mail_ops *ops) { return g_mail.install(ops); }

bool control_mail_submit(zevrad_daemon *d, const char *request, mail_submit_result *out, std::string *error) {
    const control_mail_ops *ops = g_mail.get();
    if (ops && ops->submit) return ops->submit(d, request, out, error);
    if (out) *out = mail_submit_result{};
    if (error) *error = "mail is not available on this station";
    return false;
}
