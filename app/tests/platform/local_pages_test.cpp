/*
 * Sends addresses to the responder for the packaged pages and checks status, type, reason and
 * body. Addresses are compared as written, without decoding, folding case or resolving dots; only
 * a query and a fragment are set aside.
 */
#include <gtest/gtest.h>

#include <string>

#include "assembly/packaged_context.hpp"
#include "platform/local_pages.hpp"

using pindrel::platform::respond_to_local_request;

// The packaged pages answer by their exact names; nothing else on the origin, and nothing of
// another origin, is served.
TEST(LocalPages, OnlyThePackagedFilesByTheirExactNames) {
    const auto context = pindrel::make_packaged_context();
    ASSERT_TRUE(context);
    struct Case {
        std::string uri;
        int status;
        std::string content_type;
        std::string page = "";  // the packaged file served
    };
    // The last row needs its explicit length of 35: 30 characters of address, the NUL and ".png".
    // Without it the string would end at the NUL and be the valid index.html address.
    const Case cases[] = {
        {"pindrel://localhost/index.html", 200, "text/html; charset=utf-8", "index.html"},
        {"pindrel://localhost/settings.html?from=tray#top", 200, "text/html; charset=utf-8",
         "settings.html"},
        {"pindrel://localhost/logo.png", 200, "image/png", "logo.png"},
        {"pindrel://localhost/", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost/INDEX.html", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost/%69ndex.html", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost/./index.html", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost/x/../index.html", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost/index.html/", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost/service-workspace.json", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhost.evil/index.html", 404, "text/plain; charset=utf-8"},
        {"pindrel://localhostindex.html", 404, "text/plain; charset=utf-8"},
        {"https://localhost/index.html", 404, "text/plain; charset=utf-8"},
        {std::string("pindrel://localhost/index.html\0.png", 35), 404, "text/plain; charset=utf-8"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.uri);
        const auto response = respond_to_local_request(*context, each.uri);
        EXPECT_EQ(response.status, each.status);
        EXPECT_EQ(response.content_type, each.content_type);
        if (each.status == 200) {
            EXPECT_EQ(response.reason, "OK");
            const auto* file = context->page(each.page);
            ASSERT_TRUE(file);
            // Compares addresses, not contents: the body must point at the packaged bytes
            // themselves, not at a copy. The context therefore has to outlive the response.
            EXPECT_EQ(response.body.data(), file->bytes.data());
            EXPECT_EQ(response.body.size(), file->bytes.size());
        } else {
            // Every refusal carries the same body, whatever the reason for it.
            EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "Not found");
        }
    }
}
