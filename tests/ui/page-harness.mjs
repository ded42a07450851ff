// The page with its real script in Debian's headless Chromium, served from
// 127.0.0.1 with the window's content security policy, and a scripted stand-in
// for the shell's injected interface that records every call and answers each
// from the test's script (at once, with an error, or when the test lets it).
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../ui");

// The policy the shell serves with index.html.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; " +
  "img-src 'self' data:";

const TYPES = new Map([
  [".html", "text/html; charset=utf-8"],
  [".css", "text/css; charset=utf-8"],
  [".js", "text/javascript; charset=utf-8"],
  [".png", "image/png"],
]);

function startServer() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const file = normalize(join(uiRoot, path === "/" ? "index.html" : decodeURIComponent(path)));
    if (!file.startsWith(uiRoot + sep)) {
      response.writeHead(404).end();
      return;
    }
    let body;
    try {
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    const headers = {
      "Content-Type": TYPES.get(extname(file)) ?? "application/octet-stream",
      "Cache-Control": "no-store",
    };
    if (file.endsWith(`${sep}index.html`)) headers["Content-Security-Policy"] = CONTENT_SECURITY_POLICY;
    response.writeHead(200, headers).end(body);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

// How long a wait for the page may take before the test fails. Only a broken
// page comes near it: what takes milliseconds on an idle machine can take
// many seconds on a loaded one (the browser's first page especially), and a
// tighter limit would turn load into failures.
export const PATIENCE_MS = 60000;

// ---- Records the program sends ------------------------------------------------

export function clientState(client, fields = {}) {
  return {
    client,
    installed: true,
    configured: false,
    automatic: client === "codex",
    profile_path: null,
    error: null,
    version: null,
    configuration_state: "unconfigured",
    restart_state: "not_required",
    key_mask: null,
    key_validation: null,
    key_verified_at: null,
    model: null,
    authentication: null,
    validation_message: null,
    ...fields,
  };
}

export function status({ sandbox = false, codex = {}, claude = {} } = {}) {
  return { sandbox, clients: [clientState("codex", codex), clientState("claude", claude)] };
}

export const progress = (phase, message = "", received = 0, total = null) => ({ phase, message, received, total });

// An answer that fails with one message text.
export class Failure {
  constructor(message) {
    this.message = message;
  }
}
export const fail = (message) => new Failure(message);

// An answer the test gives later: `const h = hold(); bridge.on("x", h.answer)`,
// then `h.release(value)` or `h.release(fail("…"))`.
export function hold() {
  let release;
  const promise = new Promise((done) => {
    release = done;
  });
  return { answer: () => promise, release };
}

// The program's version, passed in by CMake (tests/ui/tests.cmake).
export const APP_VERSION = process.env.PLUMASET_APP_VERSION;
if (!APP_VERSION) throw new Error("PLUMASET_APP_VERSION is not set: run the page tests through ctest");

const DEFAULT_SCRIPT = {
  status: () => status(),
  installer_progress: null,
  app_version: APP_VERSION,
  check_update: { state: "current", version: null, message: "当前已是最新版本" },
};

// The Node side of the stand-in: the script of answers and the record of calls.
export class StandIn {
  constructor() {
    this.calls = [];
    this.script = new Map(Object.entries(DEFAULT_SCRIPT));
    this.waiters = [];
  }

  // `answer`: a value, a Failure, or a function of (args, nth call from 1)
  // giving either, or a promise of either.
  on(command, answer) {
    this.script.set(command, answer);
    return this;
  }

  callsOf(command) {
    return this.calls.filter((call) => call.cmd === command).map((call) => call.args);
  }

  commands() {
    return this.calls.map((call) => call.cmd);
  }

  waitFor(command, count = 1) {
    const reached = () => this.callsOf(command).length >= count;
    if (reached()) return Promise.resolve(this.callsOf(command)[count - 1]);
    return new Promise((done, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no call ${count} of ${command}; calls: ${this.commands()}`)),
        PATIENCE_MS,
      );
      this.waiters.push(() => {
        if (!reached()) return false;
        clearTimeout(timer);
        done(this.callsOf(command)[count - 1]);
        return true;
      });
    });
  }

  async reply(cmd, args) {
    this.calls.push({ cmd, args });
    this.waiters = this.waiters.filter((waiter) => !waiter());
    let answer = this.script.has(cmd) ? this.script.get(cmd) : null;
    if (typeof answer === "function") answer = await answer(args, this.callsOf(cmd).length);
    if (answer instanceof Failure) return JSON.stringify({ err: answer.message });
    return JSON.stringify({ ok: answer === undefined ? null : answer });
  }
}

// Runs in the page before its own scripts: the injected interface, with every
// call going to the Node side. Channels travel as {channel: id}; the test
// sends events with `emit(page, id, message)`.
function injectStandIn() {
  // The page's own record of its calls: one made in a click handler or a
  // timer is in it as soon as that handler has run, where the Node side may
  // still be receiving it. `answered` turns true in the same run of promise
  // reactions as the page's own reaction to the answer, so a reading that
  // shows it also shows what the page did with the answer (unless that was
  // another call, which has its own entry).
  const record = [];
  window.__standInCalls = record;
  const send = (cmd, args) => {
    const call = { cmd, answered: false };
    record.push(call);
    const answer = window.__standInReply(cmd, JSON.parse(JSON.stringify(args ?? {}))).then((text) => {
      const reply = JSON.parse(text);
      if ("err" in reply) throw reply.err;
      return reply.ok;
    });
    const answered = () => {
      call.answered = true;
    };
    answer.then(answered, answered);
    return answer;
  };
  const channels = new Map();
  let next = 1;
  class Channel {
    constructor() {
      this.id = next++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { channel: this.id };
    }
  }
  window.__standInEmit = (id, message) => channels.get(id)?.onmessage(message);
  Object.defineProperty(window, "__PLUMASET__", {
    value: Object.freeze({
      invoke: (cmd, args = {}) => send(String(cmd), args),
      currentWindow: Object.freeze({
        minimize: () => send("window:minimize", {}),
        close: () => send("window:close", {}),
        startDragging: () => send("window:start_dragging", {}),
      }),
      Channel,
    }),
  });
}

// Collects content-security-policy violations, so that a test can show there
// were none.
function watchPolicy() {
  window.__policyViolations = [];
  document.addEventListener("securitypolicyviolation", (event) =>
    window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`),
  );
}

export async function emit(page, channel, message) {
  await page.evaluate(([id, event]) => window.__standInEmit(id, event), [channel, message]);
}

// One browser and one server for a test file; a fresh page for each test.
export async function startBrowser() {
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(join(tmpdir(), "plumaset-page-test-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 760, height: 500 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  context.setDefaultTimeout(PATIENCE_MS);

  return {
    origin,
    // Opens the page. `bridge` false: without the injected interface.
    // `before(page)` runs before the page loads (clock, clipboard …).
    async open({ bridge = true, before } = {}) {
      const page = await context.newPage();
      const standIn = new StandIn();
      const errors = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      await page.addInitScript(watchPolicy);
      if (bridge) {
        await page.exposeFunction("__standInReply", (cmd, args) => standIn.reply(cmd, args));
        await page.addInitScript(injectStandIn);
      }
      if (before) await before(page, standIn);
      return {
        page,
        bridge: standIn,
        errors,
        load: async () => {
          await page.goto(`${origin}/index.html`);
          return page;
        },
        close: () => page.close(),
      };
    },
    async close() {
      await context.close();
      await new Promise((done) => server.close(done));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- Reading the page ---------------------------------------------------------

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Waits until `read(page)` gives something for which `accept` holds, and gives it.
export async function until(page, read, accept, what = "the page state") {
  const deadline = Date.now() + PATIENCE_MS;
  let last;
  for (;;) {
    last = await read(page);
    if (accept(last)) return last;
    if (Date.now() > deadline) throw new Error(`${what} never matched; last: ${JSON.stringify(last)}`);
    await pause(20);
  }
}

// Waits until one reading passes all of `check`'s assertions, and gives it.
// A state the page reaches in more than one task (a dialog's close event runs
// after `open` turns false; a card shows an answer before the status read
// that follows it) is only there once every part of it is: a wait for one
// part and assertions on the others would read it half-way.
export async function settle(page, read, check, what = "the page state") {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const last = await read(page);
    try {
      check(last);
      return last;
    } catch (error) {
      if (!(error instanceof assert.AssertionError)) throw error;
      if (Date.now() > deadline) {
        error.message = `${what} never settled: ${error.message}`;
        throw error;
      }
    }
    await pause(20);
  }
}

// What a person sees of one card. Runs in the page, so it uses nothing outside.
function cardView(client) {
  const card = document.querySelector(`.client-card[data-client="${client}"]`);
  const shown = (el) => el !== null && getComputedStyle(el).display !== "none";
  const field = (f) => card.querySelector(`[data-field="${f}"]`);
  const button = (action) => {
    const el = card.querySelector(`[data-action="${action}"]`);
    return {
      text: el.textContent.trim(),
      shown: shown(el),
      enabled: !el.disabled,
      error: el.classList.contains("is-error"),
    };
  };
  return {
    badge: field("badge").textContent,
    tone: field("badge").dataset.tone ?? null,
    keyMask: field("key_mask").textContent,
    keyMaskTitle: field("key_mask").getAttribute("title"),
    version: field("version").textContent,
    model: field("model") ? field("model").textContent : null,
    apply: button("apply"),
    test_inference: button("test_inference"),
    restart: button("restart"),
    restore: button("restore"),
    prepare_installer: button("prepare_installer"),
    cancel_installer: button("cancel_installer"),
    download: button("download"),
    open_installer: button("open_installer"),
    note: button("show_status"),
  };
}

// What a person sees of the two dialogs, the title bar, the footer and both
// cards, with the calls the page has made, all from one moment. Runs in the
// page, given `cardView`.
function pageView(cardView) {
  const q = (s) => document.querySelector(s);
  const shown = (el) => getComputedStyle(el).display !== "none";
  const buttons = (dialog) =>
    Object.fromEntries(
      [...q(dialog).querySelectorAll("button")]
        .filter(shown)
        .map((b) => [b.dataset.action ?? b.id, { text: b.textContent.trim(), enabled: !b.disabled }]),
    );
  const bar = (action) => {
    const el = q(`.window-bar [data-action="${action}"]`);
    return {
      text: el.textContent.trim(),
      shown: shown(el),
      enabled: !el.disabled,
      title: el.getAttribute("title"),
      label: el.getAttribute("aria-label"),
    };
  };
  return {
    global: q("#global-status").textContent,
    update: q("#update-status").textContent,
    updateError: q("#update-status").classList.contains("is-error"),
    sandbox: shown(q("#sandbox-mark")),
    version: bar("check_update"),
    install: bar("install_update"),
    cancelUpdate: bar("cancel_update"),
    closeWindow: bar("close_window"),
    editor: {
      open: q("#key-editor").open,
      title: q("#key-editor-title").textContent,
      value: q("#client-key").value,
      placeholder: q("#client-key").placeholder,
      fieldEnabled: !q("#client-key").disabled,
      hint: q("#key-hint").textContent,
      error: q("#key-error").textContent,
      buttons: buttons("#key-editor"),
    },
    status: {
      open: q("#client-status").open,
      title: q("#client-status-title").textContent,
      detail: q("#client-status-detail").textContent,
      detailError: q("#client-status-detail").classList.contains("is-error"),
      profileShown: shown(q("#client-profile")),
      profilePath: q("#profile-path").value,
      buttons: buttons("#client-status"),
    },
    cards: { codex: cardView("codex"), claude: cardView("claude") },
    calls: (window.__standInCalls ?? []).map(({ cmd, answered }) => ({ cmd, answered })),
    violations: window.__policyViolations,
  };
}

export function readCard(page, client) {
  return page.evaluate(cardView, client);
}

export function readPage(page) {
  return page.evaluate(`(${pageView})(${cardView})`);
}

// How many calls of `command` a reading of readPage shows the page made.
export const made = (state, command) => state.calls.filter((call) => call.cmd === command).length;

// Every call the page made up to that reading (of `command`, if named) has
// been answered, and the page has handled the answer.
export const quiet = (state, command = null) =>
  state.calls.every((call) => call.answered || (command !== null && call.cmd !== command));

export async function click(page, selector) {
  await page.locator(selector).click();
}

export const cardButton = (client, action) => `.client-card[data-client="${client}"] [data-action="${action}"]`;
export const dialogButton = (dialog, action) => `#${dialog} [data-action="${action}"]`;
