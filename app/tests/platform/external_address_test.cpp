/*
 * Runs address_to_hand_on over pairs of a given address and the exact text expected back. Mail and
 * telephone links come back rebuilt, with fields dropped and characters escaped, while the web,
 * file and Windows path rows come back unchanged.
 */
#include <gtest/gtest.h>

#include "platform/external_address.hpp"

using pindrel::platform::address_to_hand_on;

// What reaches the mail program is a message: recipients and the four fields, nothing it could
// read as a file to attach or as another argument on its command line.
TEST(ExternalAddress, AMailLinkCarriesOnlyAMessage) {
    // Field names are compared after decoding and without regard to case, so %61ttach is dropped
    // just like attach. When no field is left, the question mark goes too. A lone percent sign
    // becomes %25, while a valid escape such as %C3%A9 is not escaped twice. In a tel link the
    // part from the question mark on is cut: "1 2&calc?x=1#y" gives 1%202%26calc.
    const struct {
        const char* given;
        const char* handed_on;
    } cases[] = {
        {"mailto:boss@example.com?attach=/home/u/.ssh/id_rsa", "mailto:boss@example.com"},
        {"mailto:boss@example.com?subject=Hi%20there&body=a%26attach%3Dx&Attach=/etc/passwd"
         "&ATTACHMENT=x&%61ttach=x&attach%3D=y",
         "mailto:boss@example.com?subject=Hi%20there&body=a%26attach%3Dx"},
        {"mailto:?to=a@x.com&cc=b@y.com,c@z.com&bcc=hidden@z.com&In-Reply-To=%3Cid%3E",
         "mailto:?to=a@x.com&cc=b@y.com,c@z.com"},
        {"MAILTO:A+tag@x.com?Subject=x&BODY=y", "mailto:A+tag@x.com?subject=x&body=y"},
        {"mailto:a@x.com,b@y.com#fragment", "mailto:a@x.com,b@y.com"},
        {"mailto:a@x.com?body=line%0D%0Anext&body=more",
         "mailto:a@x.com?body=line%0D%0Anext&body=more"},
        {"mailto:a@x.com?subject&&=x&body=", "mailto:a@x.com?subject=&body="},
        // Quotes and spaces would end the address on a handler's command line.
        {"mailto:a\"b@x.com?subject=\" /a \"c:\\x",
         "mailto:a%22b@x.com?subject=%22%20%2Fa%20%22c%3A%5Cx"},
        {"mailto:a@x.com?to=b@y.com%22%20--attach%20x",
         "mailto:a@x.com?to=b@y.com%22%20--attach%20x"},
        {"mailto:a@x.com?subject=100%", "mailto:a@x.com?subject=100%25"},
        {"mailto:b\xc3\xbc@x.com?subject=%C3%A9", "mailto:b%C3%BC@x.com?subject=%C3%A9"},
        {"mailto:", "mailto:"},
        {"https://example.com/?attach=1", "https://example.com/?attach=1"},
        {"  mAiLtO:a@x.com?attach=x", "mailto:a@x.com"},
        {"tel:+1-555-0100", "tel:+1-555-0100"},
        {"tel:+1 (555) 0100;ext=12", "tel:+1%20(555)%200100;ext=12"},
        {"tel:+1\" --evil \"x", "tel:+1%22%20--evil%20%22x"},
        {"tel:1 2&calc?x=1#y", "tel:1%202%26calc"},
        {"TEL:%2B1%25", "tel:+1%25"},
        {"file:///home/u/My Downloads", "file:///home/u/My Downloads"},
        {"C:\\Users\\u\\Downloads", "C:\\Users\\u\\Downloads"},
    };
    // The comparison is of whole strings, so field order and the case of escapes count as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(address_to_hand_on(c.given), c.handed_on);
    }
}
