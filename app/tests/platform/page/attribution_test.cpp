/*
 * Tables for the two decisions that tie a page's bridge call to a document: attribute_call names
 * the caller or returns nothing, and same_document_origin tells whether two addresses share an
 * origin. A call is attributed when it comes from the main frame, the window is not leaving its
 * page, and the document's origin is that of the committed page. Being attributed and being local
 * are separate results: a web page can be the first without the second.
 */
#include <gtest/gtest.h>

#include "platform/page/attribution.hpp"

using namespace pindrel;

TEST(Bridge, CallsBelongToTheDocumentThatMadeThem) {
    const std::string local = "pindrel://localhost/";
    // The document and committed addresses may differ in path, query and fragment, but not in
    // scheme, host or port. own_page is compared only in rows where attributed is true.
    const struct {
        const char* why;
        const char* document;
        bool main_frame;
        const char* committed;
        bool leaving;
        bool attributed;
        bool own_page;
    } cases[] = {
        {"local page", "pindrel://localhost/index.html", true,
         "pindrel://localhost/index.html?reset=1", false, true, true},
        {"web page after pushState", "https://acme.example.com/app", true,
         "https://acme.example.com/other#x", false, true, false},
        {"frame inside a local page", "pindrel://localhost/index.html", false,
         "pindrel://localhost/index.html", false, false, false},
        {"frame inside a web page", "https://acme.example.com/app", false,
         "https://acme.example.com/app", false, false, false},
        // An outgoing page's unload handlers and timers: its own address, not the new page's.
        {"gone: another site shows now", "https://acme.example.com/app", true,
         "https://evil.example.org/", false, false, false},
        {"gone: the chooser shows now", "https://evil.example.org/", true,
         "pindrel://localhost/index.html?reset=1", false, false, false},
        {"gone: a web page shows now", "pindrel://localhost/index.html", true,
         "https://acme.example.com/", false, false, false},
        {"gone: other scheme", "https://acme.example.com/app", true, "http://acme.example.com/app",
         false, false, false},
        {"gone: other port", "https://acme.example.com/app", true, "https://acme.example.com:8443/",
         false, false, false},
        // While the window loads another page, the page it shows is leaving.
        {"leaving web page", "https://acme.example.com/app", true, "https://acme.example.com/app",
         true, false, false},
        {"leaving local page", "pindrel://localhost/index.html", true,
         "pindrel://localhost/index.html", true, false, false},
        {"nothing committed yet", "pindrel://localhost/index.html", true, "", false, false, false},
        // Opaque origins are never the same as one another.
        {"other local host", "pindrel://evil/index.html", true, "pindrel://evil/index.html", false,
         false, false},
        {"data page", "data:text/html,x", true, "data:text/html,x", false, false, false},
        {"blank page", "about:blank", true, "about:blank", false, false, false},
        {"no address", "", true, "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto caller = platform::attribute_call({.window = "main",
                                                .document_url = c.document,
                                                .main_frame = c.main_frame,
                                                .committed_url = c.committed,
                                                .leaving = c.leaving},
                                               local);
        // Fatal, unlike the checks below it: a wrong answer here ends the test, and the rows after
        // it do not run.
        ASSERT_EQ(caller.has_value(), c.attributed);
        if (caller) {
            EXPECT_EQ(caller->window, "main");
            // The caller carries the document's own address, not the committed one: in the first
            // row that is index.html without ?reset=1.
            EXPECT_EQ(caller->page.href(), url::parse(c.document)->href()) << "the document's URL";
            EXPECT_EQ(caller->local, c.own_page);
        }
    }
}

// An answer to a page call goes to a document of the caller's whole origin, port included.
TEST(Bridge, AnswersGoOnlyToADocumentOfTheSameOrigin) {
    // Equal text is neither needed nor enough: a written :443 and a missing port match under
    // https, while about:blank does not match itself. The acme.example.com.evil.com row would pass
    // a comparison by prefix.
    const struct {
        const char* now;
        const char* asked;
        bool same;
    } cases[] = {
        {"https://acme.example.com/app", "https://acme.example.com/other?x#y", true},
        {"https://acme.example.com:443/", "https://ACME.example.com/", true},
        {"http://localhost:3000/", "http://localhost:3000/x", true},
        {"https://acme.example.com:8443/", "https://acme.example.com/", false},
        {"http://localhost:3000/", "http://localhost:3001/", false},
        {"http://acme.example.com/", "https://acme.example.com/", false},
        {"https://evil.example.com/", "https://acme.example.com/", false},
        {"https://acme.example.com.evil.com/", "https://acme.example.com/", false},
        {"about:blank", "about:blank", false},
        {"data:text/html,x", "data:text/html,x", false},
        {"", "https://acme.example.com/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " / " + c.asked);
        // The answer may not depend on which address comes first, so each row runs both ways
        // round.
        EXPECT_EQ(platform::same_document_origin(c.now, c.asked), c.same);
        EXPECT_EQ(platform::same_document_origin(c.asked, c.now), c.same);
    }
}
