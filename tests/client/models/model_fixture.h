// A client state with every model made and every model's rows registered, the seams recording
// each toast, for the models' tests: answers and events go in through the routes as the link
// hands them over.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/models.h"
#include "client/models/notify.h"

struct ModelToast {
    std::string kind, tag, text;
    int level;
};
inline std::vector<ModelToast> g_model_toasts;

class ModelTest : public ::testing::Test {
protected:
    client_state *cs = nullptr;

    static void on_notify(client_state *, const char *kind, int level, const char *tag, const char *text) {
        g_model_toasts.push_back({kind ? kind : "", tag ? tag : "", text ? text : "", level});
    }
    static void on_toast(client_state *c, int level, const char *tag, const char *text) { on_notify(c, "", level, tag, text); }

    void SetUp() override {
        client_seams s{};
        s.toast = on_toast;
        s.notify_toast = on_notify;
        client_seams_install(nullptr);  // the test's own table replaces any other
        client_seams_install(&s);
        cr_reset();
        ASSERT_TRUE(client_models_register());
        g_model_toasts.clear();
        np_standin_set_radio_state(-1);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        client_models_destroy(cs);
        client_state_destroy(cs);
        client_seams_install(nullptr);
        np_standin_set_radio_state(-1);
        cr_reset();
    }
    void answer(const char *handler, const std::string &json) { ASSERT_TRUE(cr_answer(cs, handler, json.c_str(), nullptr)); }
    void event(const char *stream, const std::string &json) { ASSERT_GE(cr_event(cs, stream, json.c_str()), 1); }
    int toasts_of(const std::string &kind) const {
        int n = 0;
        for (const ModelToast &t : g_model_toasts) n += t.kind == kind;
        return n;
    }
};
