// The Badging API script (as the build made it) in a real JavaScript engine, Node's V8, over the
// real page bridge as WebKit's extension installs it before: what a call sends, which values
// are refused before anything goes, how the application's refusal reaches the page, and that a
// page which replaces what the script uses after it ran changes nothing.
//   node badge_api_test.mjs <folder of the built page scripts>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import vm from "node:vm";

const folder = process.argv[2];
const bridgeScript = readFileSync(join(folder, "webkit_bridge.js"), "utf8");
const badgeScript = readFileSync(join(folder, "badge_api.js"), "utf8");

// A document whose bridge is in place and which then gets the Badging API, as the engine runs
// them. `sent()` lists the calls that reached the extension's native send; `answer(index, ok,
// valueOrText)` answers one as the application does.
function page({ bridge = true } = {}) {
  const calls = [];
  const context = vm.createContext({});
  context.window = context;
  context.DOMException = DOMException;
  vm.runInContext("globalThis.Navigator = function Navigator() {};"
                  + "globalThis.navigator = new Navigator();", context);
  if (bridge) vm.runInContext(bridgeScript, context)((...args) => { calls.push(args); });
  vm.runInContext(badgeScript, context);
  return {
    context,
    run: (expression) => vm.runInContext(expression, context),
    sent: () => calls.map(([command, args]) => ({ command, args })),
    answer(index, ok, value) {
      const [, , resolve, reject] = calls[index];
      if (ok) resolve(JSON.stringify(value));
      else reject(value);
    },
  };
}

// How a promise of the page settled, without looking up anything the page may have replaced.
function settled(promise, then) {
  return new Promise((resolve) => {
    Reflect.apply(then, promise, [(value) => resolve({ value }), (error) => resolve({ error })]);
  });
}

test("a value is sent as the API's IDL converts it, and the call resolves to nothing", async () => {
  const cases = [
    ["navigator.setAppBadge()", "{}"],
    ["navigator.setAppBadge(undefined)", "{}"],
    ["navigator.setAppBadge(3)", '{"contents":3}'],
    ["navigator.setAppBadge(0)", '{"contents":0}'],
    ["navigator.setAppBadge('12.9')", '{"contents":12}'],
    ["navigator.setAppBadge(-0.9)", '{"contents":0}'],
    ["navigator.setAppBadge(null)", '{"contents":0}'],
    ["navigator.setAppBadge(true)", '{"contents":1}'],
    ["navigator.setAppBadge({ valueOf() { return 7; } })", '{"contents":7}'],
    ["navigator.setAppBadge(2 ** 53 - 1)", '{"contents":9007199254740991}'],
    ["navigator.clearAppBadge()", '{"contents":0}'],
    ["navigator.clearAppBadge(5)", '{"contents":0}'],
  ];
  const document = page();
  const calls = cases.map(([expression]) => document.run(expression));
  assert.deepEqual(document.sent(),
                   cases.map(([, args]) => ({ command: "navigator.setAppBadge", args })));
  // Whatever the application answers, the page learns only that it was done.
  cases.forEach((_, index) => document.answer(index, true, { shown: index }));
  for (const call of calls) assert.equal(await call, undefined);
});

test("a value out of range or not a number rejects with a TypeError and sends nothing",
     async () => {
  const cases = ["-1", "-1.5", "NaN", "Infinity", "-Infinity", "2 ** 53", "'three'", "{}",
                 "[1, 2]", "Symbol('x')"];
  const document = page();
  const PageTypeError = document.run("TypeError");
  for (const value of cases) {
    const call = document.run(`navigator.setAppBadge(${value})`);
    await assert.rejects(call, (error) => error instanceof PageTypeError, value);
  }
  // The page's own conversion fails as it threw, still as a rejection.
  const thrown = document.run("navigator.setAppBadge({ valueOf() { throw new RangeError('x'); } })");
  await assert.rejects(thrown, (error) => error.name === "RangeError" && error.message === "x");
  assert.deepEqual(document.sent(), []);
});

test("a call the application refuses rejects with a NotAllowedError", async () => {
  const document = page();
  const calls = [document.run("navigator.setAppBadge(2)"), document.run("navigator.clearAppBadge()")];
  document.answer(0, false, "The page may not show a badge");
  document.answer(1, false, "The page may not show a badge");
  for (const call of calls)
    await assert.rejects(call, (error) => error instanceof DOMException
                                          && error.name === "NotAllowedError"
                                          && error.message === "The page may not show a badge");
});

test("a page that replaces what the script uses changes nothing", async () => {
  const document = page();
  const then = document.run("Promise.prototype.then");
  const PageTypeError = document.run("TypeError");
  document.run(`
    Number = () => 1;
    Number.isFinite = () => true;
    Math.trunc = () => 1;
    String = () => "forged";
    TypeError = function () { return { forged: true }; };
    DOMException = function () { return { forged: true }; };
    Reflect.apply = () => { throw new Error("swapped"); };
    Promise.prototype.then = () => { throw new Error("swapped"); };
    Promise.reject = () => "forged";
    JSON.stringify = () => '"forged"';
    try { Object.defineProperty(window, "pindrel", { value: null }); } catch (e) {}
  `);
  const set = document.run("navigator.setAppBadge(2.5)");
  const bad = document.run("navigator.setAppBadge(-1)");
  const refused = document.run("navigator.clearAppBadge()");
  assert.deepEqual(document.sent(), [
    { command: "navigator.setAppBadge", args: '{"contents":2}' },
    { command: "navigator.setAppBadge", args: '{"contents":0}' },
  ]);
  document.answer(0, true, null);
  document.answer(1, false, "The page may not show a badge");
  assert.deepEqual(await settled(set, then), { value: undefined });
  const { error: badError } = await settled(bad, then);
  assert.ok(badError instanceof PageTypeError);
  const { error: refusal } = await settled(refused, then);
  assert.ok(refusal instanceof DOMException);
  assert.equal(refusal.name, "NotAllowedError");
});

test("without the page bridge, the page gets no functions that could never work", () => {
  const document = page({ bridge: false });
  assert.equal(document.run("'setAppBadge' in navigator || 'clearAppBadge' in navigator"), false);
});
