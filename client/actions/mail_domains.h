// Outside mail domains the client decides by, in one place: form data files go only to
// addresses of the outside mail system, and mailing-list subscriptions are addresses of the list
// server's domain.
#pragma once

inline constexpr const char *OUTSIDE_MAIL_DOMAIN = "winlink.org";
inline constexpr const char *MAILING_LIST_DOMAIN = "lists.zevra.radio";
