// The page bridge's web-message script in a real JavaScript engine (Node's V8), with a stand-in
// for the engine's chrome.webview: what it posts, how answers settle the promises, and that a
// page which replaces what the script uses after it ran changes nothing.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const script = readFileSync(process.argv[2], "utf8");

function page() {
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
  vm.runInContext(script, context);
  const answer = (data) => listener({ data });
  return { context, posted, answer, webview };
}

let failures = 0;
async function check(name, body) {
  try {
    await body();
    console.log("ok", name);
  } catch (error) {
    failures++;
    console.log("FAILED", name, "\n", error);
  }
}

await check("a call posts its command and JSON text and settles by its id", async () => {
  const { context, posted, answer } = page();
  const first = vm.runInContext('window.pindrel.invoke("get_settings", {a: [1, "é"]})', context);
  const second = vm.runInContext('window.pindrel.invoke("set_setting")', context);
  assert.equal(posted.length, 2);
  const id = posted[0].id;
  assert.deepEqual(posted[0], { pindrel: "invoke", id: id, command: "get_settings",
                                args: '{"a":[1,"é"]}', oversized: false });
  assert.equal(posted[1].args, "{}");
  assert.equal(posted[1].id, id + 1);
  assert.ok(Number.isSafeInteger(id) && id > 0);
  answer({ pindrel: "answer", id: id + 1, ok: false, error: "refused" });
  answer({ pindrel: "answer", id: id, ok: true, value: { theme: "dark" } });
  await assert.rejects(second, (e) => e === "refused");
  assert.deepEqual({ ...(await first) }, { theme: "dark" });
});

await check("answers for no call, twice, or of another kind settle nothing", async () => {
  const { context, posted, answer } = page();
  const call = vm.runInContext('window.pindrel.invoke("x", {})', context);
  const id = posted[0].id;
  answer({ pindrel: "answer", id: id + 1, ok: true, value: 1 });
  answer({ pindrel: "invoke", id: id, ok: true, value: 2 });
  answer(null);
  answer("text");
  answer({ pindrel: "answer", id: id, ok: true, value: 3 });
  answer({ pindrel: "answer", id: id, ok: true, value: 4 });
  assert.equal(await call, 3);
});

await check("each document's ids start elsewhere: a late answer finds no call in the next", async () => {
  const first = page(), next = page();
  vm.runInContext('window.pindrel.invoke("x")', first.context);
  vm.runInContext('window.pindrel.invoke("x")', next.context);
  assert.notEqual(first.posted[0].id, next.posted[0].id);
  assert.ok(Number.isSafeInteger(next.posted[0].id + 1000000));
});

await check("arguments that cannot be written or are too long", async () => {
  const { context, posted } = page();
  await assert.rejects(
    vm.runInContext("const a = {}; a.a = a; window.pindrel.invoke('x', a)", context),
    (e) => typeof e === "string" && /circular/i.test(e));
  assert.equal(posted.length, 0);
  vm.runInContext("window.pindrel.invoke('x', 'y'.repeat(1048577))", context);
  assert.equal(posted[0].oversized, true);
  assert.equal(posted[0].args, "");
});

await check("the bridge is frozen and the page cannot swap what it uses", async () => {
  const { context, posted, answer, webview } = page();
  vm.runInContext(`
    try { window.pindrel = null; } catch (e) {}
    try { window.pindrel.invoke = () => "mine"; } catch (e) {}
    JSON.stringify = () => '{"pindrel":"invoke","id":1,"command":"forged","args":"{}"}';
    Promise = function () { throw new Error("swapped"); };
    Object.prototype.resolve = () => {};
    String = () => "swapped";
  `, context);
  webview.postMessage = () => { throw new Error("swapped"); };
  assert.equal(Object.isFrozen(context.window.pindrel), true);
  const call = vm.runInContext('window.pindrel.invoke("get_settings", {k: 1})', context);
  assert.equal(posted.length, 1);
  assert.equal(posted[0].command, "get_settings");
  assert.equal(posted[0].args, '{"k":1}');
  answer({ pindrel: "answer", id: posted[0].id, ok: true, value: true });
  assert.equal(await call, true);
});

await check("no chrome.webview, no bridge", async () => {
  const context = vm.createContext({});
  context.window = context;
  vm.runInContext(script, context);
  assert.equal(context.window.pindrel, undefined);
});

const total = 6;
console.log(`${total - failures} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
