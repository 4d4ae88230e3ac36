// The click script (as the build made it) in a real JavaScript engine, Node's V8: which events
// reach the extension's native clicked(), and that the page cannot get in their way.
//   node clicks_test.mjs <folder of the built page scripts>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import vm from "node:vm";

const folder = process.argv[2];
const script = readFileSync(join(folder, "clicks.js"), "utf8");

// A document given the script as the extension does; its listeners as the engine keeps them. The
// script runs before any of the page's, so what the page later does to addEventListener cannot
// reach these.
function page() {
  const listeners = [];
  const reports = [];
  const context = vm.createContext({});
  context.window = context;
  context.addEventListener = (type, listener, capture) => {
    listeners.push({ type, listener, capture });
  };
  vm.runInContext(script, context)((...args) => { reports.push(args); });
  // Dispatch as the engine does: in the capture phase, before any listener of the page's.
  const dispatch = (event) => {
    for (const { type, listener, capture } of listeners)
      if (type === event.type && capture === true) listener(event);
  };
  return { reports, dispatch };
}

test("only the user's own clicks and right clicks are told, each once, with nothing of the page",
     () => {
  const cases = [
    [{ type: "click", isTrusted: true }, 1],
    [{ type: "contextmenu", isTrusted: true }, 1],
    [{ type: "auxclick", isTrusted: true }, 0],
    [{ type: "mousedown", isTrusted: true }, 0],
    // The page's own click() and dispatchEvent(): a real Event that it cannot make trusted.
    [new Event("click"), 0],
    [new Event("contextmenu"), 0],
  ];
  for (const [event, told] of cases) {
    const document = page();
    document.dispatch(event);
    assert.deepEqual(document.reports, Array.from({ length: told }, () => []), event.type);
  }
});
