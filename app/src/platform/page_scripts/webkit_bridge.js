// Gives every document window.pindrel.invoke in WebKit's web processes. The script evaluates to
// a function that the web extension calls, before any page script, with its native
// send(command, argumentsJson, resolve, reject), so the page cannot swap Promise or JSON under it.
(function (send) {
  const Promise_ = Promise, stringify = JSON.stringify, parse = JSON.parse, String_ = String;
  const invoke = function invoke(command, args) {
    return new Promise_(function (resolve, reject) {
      let text;
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        reject(String_(error));
        return;
      }
      send(String_(command), text === undefined ? "{}" : text,
           function (json) { resolve(parse(json)); }, reject);
    });
  };
  Object.defineProperty(window, "pindrel", {
    value: Object.freeze({ invoke: invoke }), enumerable: true,
  });
})
