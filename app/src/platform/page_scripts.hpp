#pragma once

// The scripts the engines run in pages. Each is made of the files in platform/page_scripts/ and
// compiled in (tools/embed_page_script.cmake); the tests run the very same bytes in a JavaScript
// engine. Each ends with a NUL and holds none before it, so it serves as a C string too.
namespace pindrel::platform::page_scripts {

// WebView2: gives each document window.pindrel.invoke over the engine's web messages
// (bridge.js called by bridge_web_message.js).
extern const char web_message_bridge[];

// WebKit's web extension: evaluates to a function that takes the extension's native send and
// gives the document window.pindrel.invoke (bridge.js called by bridge_webkit.js).
extern const char webkit_bridge[];

// WebKit's web extension: evaluates to a function that takes the native clicked() and tells it
// of each of the user's clicks in the document (clicks.js).
extern const char clicks[];

// navigator.setAppBadge and navigator.clearAppBadge over the bridge (badge_api.js).
extern const char badge_api[];

}  // namespace pindrel::platform::page_scripts
