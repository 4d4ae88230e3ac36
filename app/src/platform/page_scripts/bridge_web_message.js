// The page bridge's transport where the engine carries only strings between the page and the
// application (WebView2's web messages): each call is posted with an id, and the answer posted
// back with that id settles it. Built as this function called with bridge.js's; it runs before
// the page's own scripts and keeps everything it uses.
(function (install) {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const String_ = String, stringify = JSON.stringify, create = Object.create;
  const post = webview.postMessage.bind(webview);
  // Calls waiting for their answer, by id; no prototype for a page to reach into.
  const pending = create(null);
  const maxArguments = 1048576;
  // Ids start at a random point in each document: an answer that reaches the next page after a
  // navigation (the engine posts to whatever document is there) finds no call of its own.
  const random = new Uint32Array(2);
  if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(random);
  let nextId = (random[0] & 0xfffff) * 4294967296 + random[1] + 1;
  webview.addEventListener("message", function (event) {
    const answer = event.data;
    if (!answer || answer.pindrel !== "answer") return;
    const call = pending[answer.id];
    if (!call) return;
    delete pending[answer.id];
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(String_(answer.error));
  });
  install(function (command, text, resolve, reject) {
    // Arguments over the limit stay here: the call goes without them, and the application
    // answers it (who may call it comes first).
    const oversized = text.length > maxArguments;
    const id = nextId++;
    pending[id] = { resolve: resolve, reject: reject };
    post(stringify({ pindrel: "invoke", id: id, command: command,
                     args: oversized ? "" : text, oversized: oversized }));
  });
})
