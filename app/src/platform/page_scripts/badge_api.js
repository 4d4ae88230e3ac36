// navigator.setAppBadge and navigator.clearAppBadge for the pages that may show a badge. The
// engine runs it in the page's main frame before any of the page's scripts, after the page
// bridge is in place, so nothing the page changes later reaches it. The value is converted as
// the API's IDL says ([EnforceRange] unsigned long long): a bad one rejects with a TypeError
// and sends nothing; a call the application refuses rejects with a NotAllowedError.
(function () {
  "use strict";
  const bridge = window.pindrel;
  if (!bridge || typeof bridge.invoke !== "function" || typeof Navigator !== "function") return;
  const invoke = bridge.invoke, apply = Reflect.apply, then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise), defineProperty = Object.defineProperty;
  const toNumber = Number, isFinite = Number.isFinite, trunc = Math.trunc, String_ = String;
  const TypeError_ = TypeError, DOMException_ = DOMException;
  const send = function (args) {
    return apply(then, invoke("navigator.setAppBadge", args), [
      function () { return undefined; },
      function (reason) { throw new DOMException_(String_(reason), "NotAllowedError"); },
    ]);
  };
  const methods = {
    setAppBadge() {
      const contents = arguments[0];
      if (contents === undefined) return send({});
      let whole;
      try {
        const number = toNumber(contents);
        if (!isFinite(number)) throw new TypeError_("The badge's value is not a finite number");
        whole = trunc(number);
        if (whole < 0 || whole > 9007199254740991)
          throw new TypeError_("The badge's value is outside the range of unsigned long long");
      } catch (error) {
        return reject(error);
      }
      return send({ contents: whole });
    },
    clearAppBadge() {
      return send({ contents: 0 });
    },
  };
  for (const name of ["setAppBadge", "clearAppBadge"])
    defineProperty(Navigator.prototype, name, {
      value: methods[name], writable: true, enumerable: true, configurable: true,
    });
})();
