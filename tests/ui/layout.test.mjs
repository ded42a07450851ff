// The static page at the window's size: what shows at start, that nothing
// scrolls, that long texts are cut instead of wrapping, and the drawing of
// disabled buttons.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageUrl } from "./browser.mjs";

let session;
let page;

before(async () => {
  session = await openPage({ width: 760, height: 500 });
  page = session.page;
});
after(async () => {
  await session?.close();
});
beforeEach(async () => {
  await page.goto(pageUrl);
  await page.evaluate(() => document.fonts.ready);
});

const LONG = "很长的文本".repeat(30) + "-" + "x".repeat(120);

// Everything that can make the page taller or wider: every hidden control shown
// with text, both messages, a note on each card.
async function fillEverything() {
  await page.evaluate((long) => {
    for (const el of document.querySelectorAll("main [hidden], header [hidden]")) el.hidden = false;
    document.querySelector("#app-version").textContent = "v0.1.12";
    document.querySelector("#global-status").textContent = long;
    document.querySelector("#update-status").textContent = long;
    for (const card of document.querySelectorAll(".client-card")) {
      card.querySelector('[data-field="version"]').textContent = long;
      card.querySelector('[data-field="key_mask"]').textContent = "••••abcd";
      card.querySelector('[data-action="show_status"]').textContent = long;
    }
    document.querySelector('[data-field="model"]').textContent = "Auto";
  }, LONG);
}

function noScroll() {
  return page.evaluate(() => {
    const root = document.scrollingElement;
    const main = document.querySelector("main");
    const footer = document.querySelector(".status-bar");
    return {
      rootFits: root.scrollHeight <= innerHeight && root.scrollWidth <= innerWidth,
      mainFits: main.scrollHeight <= main.clientHeight && main.scrollWidth <= main.clientWidth,
      footerBottom: footer.getBoundingClientRect().bottom,
      barFits: document.querySelector(".window-bar").scrollWidth <= innerWidth,
    };
  });
}

function cardHeights() {
  return page.$$eval(".client-card", (cards) => cards.map((c) => c.getBoundingClientRect().height));
}

test("the static state before the script runs", async () => {
  const state = await page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const cards = [...document.querySelectorAll(".client-card")];
    const shown = (el) => getComputedStyle(el).display !== "none";
    return {
      lang: document.documentElement.lang,
      title: document.title,
      clients: cards.map((c) => [c.dataset.client, c.dataset.shortName, c.querySelector("h2").textContent]),
      badges: cards.map((c) => c.querySelector('[data-field="badge"]').textContent),
      cardButtons: cards.flatMap((c) =>
        ["apply", "test_inference", "restart", "restore", "prepare_installer"].map(
          (a) => c.querySelector(`[data-action="${a}"]`).disabled,
        ),
      ),
      officialDownloadEnabled: cards.map((c) => !c.querySelector('.card-footer [data-action="download"]').disabled),
      version: [q("#app-version").textContent, q("#app-version").disabled, shown(q("#app-version"))],
      hiddenShown: [
        ...document.querySelectorAll(
          '[data-action="install_update"], [data-action="cancel_update"], [data-action="cancel_installer"],' +
            ' [data-action="open_installer"], [data-action="show_status"], #sandbox-mark, #client-profile,' +
            ' #global-status, #update-status, [data-field="model"]',
        ),
      ].filter(shown).length,
      dialogsOpen: [q("#key-editor").open, q("#client-status").open],
      alwaysOn: ["open_website", "minimize_window", "close_window"].map(
        (a) => !q(`[data-action="${a}"]`).disabled && shown(q(`[data-action="${a}"]`)),
      ),
      actionGroups: [...document.querySelectorAll(".card-actions")].map((g) => g.getAttribute("aria-label")),
      logo: [q(".logo").naturalWidth, q(".logo").getBoundingClientRect().width, q(".logo").alt],
    };
  });
  assert.equal(state.lang, "zh-CN");
  assert.equal(state.title, "Plumaset Gateway");
  assert.deepEqual(state.clients, [
    ["codex", "Codex", "Codex"],
    ["claude", "Claude", "Claude Desktop"],
  ]);
  assert.deepEqual(state.badges, ["正在检测", "正在检测"]);
  assert.ok(state.cardButtons.every(Boolean), "every card button is disabled");
  assert.deepEqual(state.officialDownloadEnabled, [true, true]);
  assert.deepEqual(state.version, ["", true, false]);
  assert.equal(state.hiddenShown, 0);
  assert.deepEqual(state.dialogsOpen, [false, false]);
  assert.deepEqual(state.alwaysOn, [true, true, true]);
  assert.deepEqual(state.actionGroups, ["Codex 操作", "Claude Desktop 操作"]);
  assert.deepEqual(state.logo, [512, 32, ""]);
});

test("at 760 × 500 the page fills the window without scrolling, also when everything shows", async () => {
  for (const fill of [false, true]) {
    if (fill) await fillEverything();
    const fit = await noScroll();
    assert.ok(fit.rootFits, `document scrolls (filled: ${fill})`);
    assert.ok(fit.mainFits, `main area overflows (filled: ${fill})`);
    assert.ok(fit.barFits, `title bar overflows (filled: ${fill})`);
    assert.ok(fit.footerBottom <= 500, `footer ends at ${fit.footerBottom}`);
    const [a, b] = await cardHeights();
    assert.ok(Math.abs(a - b) < 0.5, `cards ${a} and ${b} (filled: ${fill})`);
    assert.ok(a > 150, `cards are ${a} high`);
  }
});

test("both cards keep the same height when only one has content", async () => {
  await page.evaluate((long) => {
    const card = document.querySelector('[data-client="codex"]');
    card.querySelector('[data-field="version"]').textContent = long;
    for (const el of card.querySelectorAll("[hidden]")) el.hidden = false;
    card.querySelector('[data-action="show_status"]').textContent = long;
  }, LONG);
  const [a, b] = await cardHeights();
  assert.ok(Math.abs(a - b) < 0.5, `cards ${a} and ${b}`);
});

test("long texts are cut with an ellipsis instead of wrapping", async () => {
  await fillEverything();
  await page.evaluate((long) => {
    document.querySelector(".client-name").textContent = long;
  }, LONG);
  const cut = await page.evaluate(() => {
    const probe = (el) => {
      const style = getComputedStyle(el);
      return {
        ellipsis: style.textOverflow === "ellipsis",
        truncated: el.scrollWidth > el.clientWidth,
        oneLine: el.getBoundingClientRect().height <= parseFloat(style.lineHeight) * 1.5 + 24,
        noWrap: style.whiteSpace === "nowrap" || getComputedStyle(el.parentElement).whiteSpace === "nowrap",
      };
    };
    const codex = document.querySelector('[data-client="codex"]');
    return {
      heading: probe(codex.querySelector(".client-name")),
      version: probe(document.querySelector('[data-client="claude"] [data-field="version"]')),
      note: probe(codex.querySelector('[data-action="show_status"]')),
      global: probe(document.querySelector("#global-status")),
      update: probe(document.querySelector("#update-status")),
    };
  });
  for (const [name, p] of Object.entries(cut)) {
    assert.deepEqual(p, { ellipsis: true, truncated: true, oneLine: true, noWrap: true }, name);
  }
  const [a, b] = await cardHeights();
  assert.ok(Math.abs(a - b) < 0.5);
  assert.ok((await noScroll()).rootFits);
});

test("the note button takes at most 36 % of the card footer, at its right end", async () => {
  await fillEverything();
  const [note, footer] = await page.evaluate(() => {
    const card = document.querySelector('[data-client="claude"]');
    return [
      card.querySelector('[data-action="show_status"]').getBoundingClientRect().toJSON(),
      card.querySelector(".card-footer").getBoundingClientRect().toJSON(),
    ];
  });
  assert.ok(note.width <= footer.width * 0.36 + 0.5, `note ${note.width} of ${footer.width}`);
  assert.ok(Math.abs(note.right - footer.right) < 0.5);
});

test("a long message in a dialog breaks anywhere", async () => {
  const result = await page.evaluate((long) => {
    const dialog = document.querySelector("#client-status");
    document.querySelector("#client-status-title").textContent = "下载未完成";
    const detail = document.querySelector("#client-status-detail");
    detail.textContent = long;
    dialog.showModal();
    const box = dialog.getBoundingClientRect();
    return {
      width: box.width,
      detailFits: detail.scrollWidth <= detail.clientWidth,
      lines: detail.getBoundingClientRect().height / parseFloat(getComputedStyle(detail).lineHeight),
      buttonsRight: Math.abs(
        dialog.querySelector('[data-action="close_status"]').getBoundingClientRect().right -
          dialog.querySelector(".dialog-actions").getBoundingClientRect().right,
      ),
    };
  }, LONG);
  assert.equal(result.width, 410);
  assert.ok(result.detailFits);
  assert.ok(result.lines > 2, `${result.lines} lines`);
  assert.ok(result.buttonsRight < 0.5, "dialog buttons are right-aligned");
});

test("disabled buttons are drawn at half opacity, except the note button", async () => {
  await page.evaluate(() => {
    for (const note of document.querySelectorAll('[data-action="show_status"]')) {
      note.hidden = false;
      note.textContent = "配置已保存";
      note.disabled = true;
    }
  });
  const opacities = await page.evaluate(() =>
    [...document.querySelectorAll("button")]
      .filter((b) => b.disabled && getComputedStyle(b).display !== "none")
      .map((b) => [b.dataset.action ?? b.id, getComputedStyle(b).opacity]),
  );
  const notes = opacities.filter(([a]) => a === "show_status");
  const others = opacities.filter(([a]) => a !== "show_status");
  assert.equal(notes.length, 2);
  assert.ok(others.length >= 10);
  for (const [, o] of notes) assert.equal(o, "1");
  for (const [a, o] of others) assert.equal(o, "0.5", a);
});

test("an empty version button, model label or message line takes no room", async () => {
  const sizes = () =>
    page.evaluate(() =>
      ["#app-version", '[data-field="model"]', "#global-status", "#update-status", "#key-hint", "#key-error"].map(
        (s) => {
          const el = document.querySelector(s);
          return [s, getComputedStyle(el).display === "none"];
        },
      ),
    );
  for (const [s, none] of await sizes()) assert.ok(none, `${s} shows while empty`);
  await page.evaluate(() => {
    for (const s of ["#app-version", '[data-field="model"]', "#global-status", "#update-status", "#key-hint", "#key-error"])
      document.querySelector(s).textContent = "v0.1.12";
  });
  for (const [s, none] of await sizes()) assert.ok(!none, `${s} hidden while filled`);
});

test("dialogs narrow with the window", async () => {
  await page.setViewportSize({ width: 400, height: 500 });
  const width = await page.evaluate(() => {
    const dialog = document.querySelector("#key-editor");
    dialog.showModal();
    return dialog.getBoundingClientRect().width;
  });
  assert.equal(width, 364);
  await page.setViewportSize({ width: 760, height: 500 });
});

test("icons are 15 × 15 stroke drawings in the text colour", async () => {
  const icons = await page.$$eval("svg.icon", (svgs) =>
    svgs.map((s) => {
      const style = getComputedStyle(s);
      const box = s.getBoundingClientRect();
      return [box.width, box.height, style.fill, style.strokeWidth, style.strokeLinecap, style.strokeLinejoin];
    }),
  );
  assert.equal(icons.length, 12);
  for (const icon of icons) assert.deepEqual(icon, [15, 15, "none", "1.8px", "round", "round"]);
});
