// The labels mixed into every derivation and MAC this station shares with its mail server, so a
// value made for one purpose never verifies for another. The mail server must hold the same
// bytes; the build exports this file for the test mail server, which reads the values from it.
// Each is a dotted word ending in a version suffix; the lengths are fixed.
#pragma once

constexpr char MSV_LABEL_REQUEST_MAC[] = "zevra.req.v1";
constexpr char MSV_LABEL_MAILKEY[] = "zevra.mailbox.key.v1";
constexpr char MSV_LABEL_STATION_CODE[] = "zevra.addstation.otp.v1";
constexpr char MSV_LABEL_PORTAL_CODE[] = "zevra.portal.otp.v1";
constexpr char MSV_LABEL_REGISTER[] = "zevra.register.pop.v1";
// The mail tag's label carries its newline: the tag's HMAC runs over these 21 bytes first.
constexpr char MSV_LABEL_MAIL_TAG[] = "zevra.mail.tagmac.v1\n";

static_assert(sizeof MSV_LABEL_REQUEST_MAC - 1 == 12);
static_assert(sizeof MSV_LABEL_MAILKEY - 1 == 20);
static_assert(sizeof MSV_LABEL_STATION_CODE - 1 == 23);
static_assert(sizeof MSV_LABEL_PORTAL_CODE - 1 == 19);
static_assert(sizeof MSV_LABEL_REGISTER - 1 == 21);
static_assert(sizeof MSV_LABEL_MAIL_TAG - 1 == 21);
