// The form engines read files from outside: DEFLATE entries of the forms collection, form sets,
// text forms, standard form pages and form data files. Whatever the bytes, each reader stays
// within its buffers and its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "client/forms/form_data.h"
#include "client/forms/form_doc.h"
#include "client/forms/form_inputs.h"
#include "client/forms/form_set.h"
#include "client/forms/puff.h"
#include "client/forms/zvform.h"

// Feeds the same bytes to each reader in turn and aborts when a result breaks its bounds; a
// refused input is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<uint8_t> out(1 << 16);
    const long n = inflate_bounded(data, size, out.data(), out.size());
    // -1 is the one negative result accepted; otherwise the length has to fit the 65536-byte
    // buffer.
    if (n < -1 || n > long(out.size())) abort();

    form_set set;
    char msg[128];
    if (form_set_open(data, size, &set, msg, sizeof msg)) {
        for (int i = 0; i < set.count; i++)
            if (set.files[i].offset + set.files[i].size > set.size || !form_set_path_ok(set.files[i].path))
                abort();
    } else if (set.count != 0 || set.data) {
        // A refused set has to come back empty, with no files and no data pointer.
        abort();
    }
    form_set_free(&set);

    // Kept between inputs, so each parse starts on a document that earlier parses have filled.
    static std::unique_ptr<form_doc> doc = std::make_unique<form_doc>();
    const char *text = reinterpret_cast<const char *>(data);
    zvform_error err{};
    if (zvform_parse(text, size, nullptr, doc.get(), nullptr, &err) && doc->count > FORM_MAX_NODES) abort();
    // A refusal has to carry a message.
    if (!zvform_parse(text, size, nullptr, doc.get(), nullptr, &err) && std::strlen(err.message) == 0)
        abort();
    form_html_parse(text, size, nullptr, doc.get());
    // Checked whatever the parser returned, since the document is walked and serialized next.
    if (doc->count > FORM_MAX_NODES) abort();
    for (int i = 0; i < doc->count; i++)
        if (doc->nodes[i].option_count > FORM_MAX_OPTIONS || std::strlen(doc->nodes[i].text) > 255) abort();
    char subject[256], body[8192];
    // Works on the document the HTML parse left behind, so attaching and serializing meet odd node
    // mixes.
    form_txt_attach(text, size, doc.get());
    form_serialize(doc.get(), subject, sizeof subject, body, sizeof body);

    form_inputs list;
    if (form_inputs_scan(text, size, &list) && list.count > FORM_INPUTS_MAX) abort();
    form_inputs_free(&list);

    char hash[9], buf[4096];
    char *slots[64];
    const int values = form_data_decode(text, size, hash, buf, sizeof buf, slots, 64);
    // More values than the 64 slots offered would mean entries past the array.
    if (values > 64) abort();
    return 0;
}
