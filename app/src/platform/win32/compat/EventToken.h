// The one Windows SDK header WebView2.h includes that mingw-w64 does not ship: the token an
// event subscription answers, which unsubscribing takes back.
#pragma once

typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
