/*
 * Raises ASCII letters to upper case and leaves other bytes alone, so "ab1-c" becomes "AB1-C".
 */
#include "daemon/core/cmd_dest.h"

std::string cmd_dest_normal(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}
