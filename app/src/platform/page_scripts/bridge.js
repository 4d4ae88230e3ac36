// The page bridge's half that both engines share: gives the document window.pindrel.invoke over
// the transport that the engine's own file passes in, send(command, argumentsJson, resolve,
// reject), which settles the call once the application answers. The engine runs it before any of
// the page's scripts, and it keeps everything it uses: a page that replaces them later changes
// nothing here.
(function (send) {
  "use strict";
  const Promise_ = Promise, String_ = String, stringify = JSON.stringify;
  const invoke = function invoke(command, args) {
    return new Promise_(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        reject(String_(error));
        return;
      }
      send(String_(command), text === undefined ? "{}" : text, resolve, reject);
    });
  };
  Object.defineProperty(window, "pindrel", {
    value: Object.freeze({ invoke: invoke }), enumerable: true,
  });
})
