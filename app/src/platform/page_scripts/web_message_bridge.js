// Gives each document window.pindrel.invoke where the engine carries only strings between the
// page and the application (WebView2's web messages). It runs before the page's own scripts, so
// it keeps everything it uses: a page that replaces them later changes nothing here.
(function () {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const Promise_ = Promise, String_ = String, stringify = JSON.stringify;
  const create = Object.create, freeze = Object.freeze, define = Object.defineProperty;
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
  const invoke = function invoke(command, args) {
    return new Promise_(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        reject(String_(error));
        return;
      }
      if (text === undefined) text = "{}";
      // Arguments over the limit stay here: the call goes without them, and the application
      // answers it (who may call it comes first).
      const oversized = text.length > maxArguments;
      const id = nextId++;
      pending[id] = { resolve: resolve, reject: reject };
      post(stringify({ pindrel: "invoke", id: id, command: String_(command),
                       args: oversized ? "" : text, oversized: oversized }));
    });
  };
  define(window, "pindrel", { value: freeze({ invoke: invoke }), enumerable: true });
})();
