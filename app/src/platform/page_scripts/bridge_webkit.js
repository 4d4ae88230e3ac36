// The page bridge's transport in WebKit's web processes. Built as this function called with
// bridge.js's, the script evaluates to a function that the web extension calls, before any page
// script, with its native send(command, argumentsJson, resolve, reject); that one answers with
// the result's JSON text, or the rejection's text.
(function (install) {
  "use strict";
  return function (native) {
    const parse = JSON.parse;
    install(function (command, text, resolve, reject) {
      native(command, text, function (json) { resolve(parse(json)); }, reject);
    });
  };
})
