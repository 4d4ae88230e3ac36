// The page bridge as each engine runs it (the shared bridge.js called by that engine's transport,
// as the build made it) in a real JavaScript engine, Node's V8, with a stand-in for what the
// engine gives the script: what reaches the transport, how answers settle the promises, and that
// a page which replaces what the script uses after it ran changes nothing.
//   node bridge_test.mjs <folder of the built page scripts>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import vm from "node:vm";

const folder = process.argv[2];

// Each engine's script in a fresh document: `sent()` lists the calls as they reached the
// engine's transport, `answer(index, ok, valueOrText)` answers one as the application does.
const engines = [
  {
    name: "WebView2's web messages",
    load() {
      const posted = [];
      let listener = null;
      const webview = {
        postMessage(text) { posted.push(JSON.parse(text)); },
        addEventListener(kind, handler) { if (kind === "message") listener = handler; },
      };
      const context = vm.createContext({});
      context.window = context;
      context.chrome = { webview };
      context.crypto = globalThis.crypto;
      vm.runInContext(readFileSync(join(folder, "web_message_bridge.js"), "utf8"), context);
      return {
        context,
        sent: () => posted.map((call) => ({ command: call.command, args: call.args })),
        answer(index, ok, value) {
          const id = posted[index].id;
          listener({ data: ok ? { pindrel: "answer", id, ok: true, value }
                              : { pindrel: "answer", id, ok: false, error: value } });
        },
        // What the page can reach of this transport, replaced.
        sabotage() {
          webview.postMessage = () => { throw new Error("swapped"); };
          webview.addEventListener = () => { throw new Error("swapped"); };
        },
      };
    },
  },
  {
    name: "WebKit's web extension",
    load() {
      const calls = [];
      // The extension's native send reads exactly four arguments and drops any other call.
      const native = (...args) => { calls.push(args); };
      const context = vm.createContext({});
      context.window = context;
      const installer =
          vm.runInContext(readFileSync(join(folder, "webkit_bridge.js"), "utf8"), context);
      assert.equal(context.pindrel, undefined, "nothing before the extension calls it");
      installer(native);
      return {
        context,
        sent() {
          return calls.map((args) => {
            assert.equal(args.length, 4);
            assert.deepEqual(args.map((arg) => typeof arg),
                             ["string", "string", "function", "function"]);
            return { command: args[0], args: args[1] };
          });
        },
        // The extension hands over the result as JSON text, a refusal as its text.
        answer(index, ok, value) {
          const [, , resolve, reject] = calls[index];
          if (ok) resolve(JSON.stringify(value));
          else reject(value);
        },
        sabotage() {},
      };
    },
  },
];

// The page's own calls, as its scripts make them.
const invoke = (page, expression) => vm.runInContext(`window.pindrel.invoke(${expression})`,
                                                     page.context);
// Values of the page's realm compared by their JSON form.
const same = (actual, expected) => assert.equal(JSON.stringify(actual), JSON.stringify(expected));

for (const engine of engines) {
  test(`${engine.name}: a call reaches the transport as its command and arguments' JSON`, () => {
    const cases = [
      ['"get_settings", {a: [1, "é"]}', "get_settings", '{"a":[1,"é"]}'],
      ['"set_setting"', "set_setting", "{}"],
      ['"x", null', "x", "{}"],
      ['"x", {toJSON() { return undefined; }}', "x", "{}"],
      ['"x", "text"', "x", '"text"'],
      ['{toString() { return "named"; }}, [1]', "named", "[1]"],
      ["7, 0", "7", "0"],
    ];
    const page = engine.load();
    for (const [call] of cases) invoke(page, call);
    assert.deepEqual(page.sent(),
                     cases.map(([, command, args]) => ({ command, args })));
  });

  test(`${engine.name}: answers settle their own calls, values resolve, refusals reject`,
       async () => {
    const values = [{ theme: "dark" }, null, 0, "text", [1, "é"], false];
    const page = engine.load();
    const calls = values.map(() => invoke(page, '"get_settings"'));
    const refused = invoke(page, '"set_setting"');
    page.answer(values.length, false, "Command set_setting not allowed by ACL");
    // In reverse: each answer finds its own call.
    for (let index = values.length - 1; index >= 0; index--) page.answer(index, true,
                                                                          values[index]);
    await assert.rejects(refused, (error) => error === "Command set_setting not allowed by ACL");
    for (let index = 0; index < values.length; index++) same(await calls[index], values[index]);
  });

  test(`${engine.name}: arguments that cannot be written reject with the text, nothing goes`,
       async () => {
    const cases = [
      ["(() => { const a = {}; a.a = a; return a; })()", /circular/i],
      ["{n: 1n}", /BigInt/],
      ['{toJSON() { throw new Error("no JSON here"); }}', /no JSON here/],
    ];
    const page = engine.load();
    for (const [args, text] of cases)
      await assert.rejects(invoke(page, `"x", ${args}`),
                           (error) => typeof error === "string" && text.test(error));
    assert.deepEqual(page.sent(), []);
  });

  test(`${engine.name}: window.pindrel cannot be replaced, changed or removed`, async () => {
    const page = engine.load();
    const original = page.context.pindrel.invoke;
    vm.runInContext(`
      window.pindrel = { invoke: () => "mine" };
      delete window.pindrel;
      try { Object.defineProperty(window, "pindrel", { value: null }); } catch (e) {}
      window.pindrel.invoke = () => "mine";
      try { Object.defineProperty(window.pindrel, "invoke", { value: null }); } catch (e) {}
    `, page.context);
    assert.equal(page.context.pindrel.invoke, original);
    const call = invoke(page, '"get_settings"');
    page.answer(0, true, 1);
    assert.equal(await call, 1);
  });

  test(`${engine.name}: a page that replaces what the script uses changes nothing`,
       async () => {
    const page = engine.load();
    const PagePromise = vm.runInContext("Promise", page.context);
    page.sabotage();
    vm.runInContext(`
      JSON.stringify = () => '"forged"';
      JSON.parse = () => "forged";
      Promise = function () { throw new Error("swapped"); };
      String = () => "forged";
      Object.defineProperty = Object.freeze = Object.create = () => { throw new Error("swapped"); };
      Function.prototype.call = Function.prototype.apply = Function.prototype.bind =
          () => { throw new Error("swapped"); };
    `, page.context);
    const call = invoke(page, '"get_settings", {k: 1}');
    const refused = invoke(page, '"set_setting"');
    assert.ok(call instanceof PagePromise);
    assert.deepEqual(page.sent(), [{ command: "get_settings", args: '{"k":1}' },
                                   { command: "set_setting", args: "{}" }]);
    page.answer(0, true, { theme: "dark" });
    page.answer(1, false, "refused");
    same(await call, { theme: "dark" });
    await assert.rejects(refused, (error) => error === "refused");
  });
}
