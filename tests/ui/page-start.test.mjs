// The page's start: without the bridge, the three start-up calls, the first
// status read (failed or not), the badge and tone rules, the Codex model label
// and the saved-download look-up.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  APP_VERSION,
  status,
  progress,
  fail,
  hold,
  until,
  made,
  quiet,
  readCard,
  readPage,
  click,
  cardButton,
} from "./page-harness.mjs";
import { pageTests, card, CODEX_KEY, CLAUDE_MASK, CONFIGURED } from "./page-fixtures.mjs";

// Each test waits for what it looks at: the first status is one of them.
const { openWith, closePage } = pageTests({ ready: null });
const badgeShown = card;

test("opened without the bridge: only the message, and no button reacts", async () => {
  const { page } = await openWith({}, { bridge: false });
  const text = "请从 Plumaset Gateway 桌面应用打开。";
  await until(page, readPage, (p) => p.global === text, "the no-bridge message");
  const before = await page.content();
  for (const selector of [
    '[data-action="open_website"]',
    '[data-action="minimize_window"]',
    '[data-action="close_window"]',
    cardButton("codex", "download"),
    cardButton("claude", "download"),
    ".window-bar .title",
  ]) {
    await click(page, selector);
  }
  await page.mouse.dblclick(300, 30);
  const state = await readPage(page);
  assert.equal(state.global, text);
  assert.equal(state.update, "");
  assert.equal(state.editor.open, false);
  assert.equal(state.status.open, false);
  assert.equal(await page.content(), before, "a click changed the page");
  for (const client of ["codex", "claude"]) {
    const card = await readCard(page, client);
    assert.equal(card.badge, "正在检测");
    assert.equal(card.apply.enabled, false);
  }
});

test("start: status, a silent update check and the version run side by side", async () => {
  const statusHeld = hold();
  const checkHeld = hold();
  const { page, bridge } = await openWith({ status: statusHeld.answer, check_update: checkHeld.answer });
  await Promise.all([bridge.waitFor("status"), bridge.waitFor("check_update"), bridge.waitFor("app_version")]);
  assert.deepEqual(bridge.callsOf("status"), [{}]);
  assert.deepEqual(bridge.callsOf("app_version"), [{}]);

  // The version answers while the other two still wait; the version button
  // stays disabled while the silent check runs.
  let state = await until(page, readPage, (p) => p.version.text === `v${APP_VERSION}`, "the version");
  assert.equal(state.version.label, `当前版本 v${APP_VERSION}，检查更新`);
  assert.equal(state.version.title, "检查更新");
  assert.equal(state.version.enabled, false);
  assert.equal(state.update, "", "a silent check shows nothing");
  assert.equal((await readCard(page, "codex")).badge, "正在检测");

  checkHeld.release({ state: "current", version: null, message: "当前已是最新版本" });
  state = await until(page, readPage, (p) => p.version.enabled, "the version button enabled");
  assert.equal(state.update, "", "a silent check shows nothing");

  statusHeld.release(status());
  await until(page, badgeShown("codex"), (c) => c.badge === "未配置", "the first status");
  assert.equal((await readCard(page, "claude")).badge, "未配置");
});

test("an error of the version call goes to the global line", async () => {
  const statusHeld = hold();
  const { page } = await openWith({ app_version: fail("版本未知"), status: statusHeld.answer });
  const state = await until(page, readPage, (p) => p.global === "版本未知", "the version error");
  assert.equal(state.version.text, "");
  assert.equal(state.version.enabled, false);
  assert.equal(state.version.shown, false, "an empty version button takes no room");
  statusHeld.release(status());
});

test("a failed first status: the message, the badges keep 正在检测 and no card button acts", async () => {
  const { page, bridge } = await openWith({ status: fail("桌面服务不可用") });
  // Every start-up call handled: a look-up after the failed read would be in the record.
  const state = await until(page, readPage, (p) => p.global !== "" && quiet(p), "the status error");
  assert.equal(state.global, "状态回读失败 · 桌面服务不可用");
  for (const client of ["codex", "claude"]) {
    const card = await readCard(page, client);
    assert.equal(card.badge, "正在检测");
    for (const action of ["apply", "test_inference", "restart", "restore", "prepare_installer"]) {
      assert.equal(card[action].enabled, false, `${client} ${action}`);
    }
    // Drawn enabled, but the page knows no client yet.
    assert.equal(card.download.enabled, true);
    await click(page, cardButton(client, "download"));
  }
  // Each click is handled before it returns: a call it made is in the page's record.
  assert.equal(made(await readPage(page), "open_download"), 0);
  assert.equal(made(state, "installer_progress"), 0, "no look-up without a status");
  // The window buttons and 官网 act from the start.
  await click(page, '[data-action="open_website"]');
  await click(page, '[data-action="minimize_window"]');
  await bridge.waitFor("window:minimize");
  assert.deepEqual(bridge.callsOf("open_website"), [{}]);
});

test("a failed later status read keeps the cards; the next good one empties the line", async () => {
  const reads = [
    status({ codex: CODEX_KEY }),
    fail("无法读取客户端状态"),
    status({ codex: { ...CODEX_KEY, ...CONFIGURED } }),
  ];
  const { page, bridge } = await openWith({
    status: (args, n) => reads[n - 1],
    operate: { state: "inference_verified", message: "连接正常。", profile_path: null },
  });
  await until(page, badgeShown("codex"), (c) => c.badge === "未配置");
  await click(page, cardButton("codex", "test_inference"));
  let state = await until(page, readPage, (p) => p.global !== "", "the error of the second read");
  assert.equal(state.global, "状态回读失败 · 无法读取客户端状态");
  let card = await until(page, badgeShown("codex"), (c) => c.test_inference.enabled, "the end of the action");
  assert.equal(card.badge, "未配置", "the cards keep the last good status");
  assert.equal(card.note.text, "连接正常");

  await click(page, cardButton("codex", "test_inference"));
  await bridge.waitFor("status", 3);
  state = await until(page, readPage, (p) => p.global === "", "the line emptied");
  card = await until(page, badgeShown("codex"), (c) => c.badge === "已配置");
  assert.equal(card.tone, "connected");
});

const BADGES = [
  // [what, ClientState fields, badge, tone]
  ["not installed", { installed: false }, "未安装", null],
  ["installed, not configured", {}, "未配置", null],
  ["configured", { configured: true }, "已配置", "connected"],
  ["configured, restart pending", { configured: true, restart_state: "pending" }, "待重启", "attention"],
  ["configured, with an error", { configured: true, error: "配置文件无法读取" }, "配置需检查", "attention"],
  ["not installed, with an error", { installed: false, error: "无法读取版本" }, "配置需检查", "attention"],
  ["a profile waiting to be imported", { profile_path: "/tmp/p.json" }, "等待导入", null],
  ["configuration pending", { configuration_state: "configuration_pending", configured: true }, "配置待完成", null],
  ["import pending", { configuration_state: "import_pending" }, "等待导入", null],
  ["restore waiting for confirmation", { configuration_state: "restore_confirmation" }, "等待确认恢复", null],
  ["restore pending", { configuration_state: "restore_pending", error: "x" }, "恢复待完成", "attention"],
  ["conflict", { configuration_state: "conflict", restart_state: "pending" }, "配置冲突", "attention"],
  ["restart pending beats an error", { restart_state: "pending", error: "x" }, "待重启", "attention"],
  ["an error beats configured", { configured: true, error: "x", profile_path: "/p" }, "配置需检查", "attention"],
  ["configured beats a profile", { configured: true, profile_path: "/p" }, "已配置", "connected"],
];

test("the badge rule and its tones", async () => {
  // Two cases per page load, one on each card.
  for (let i = 0; i < BADGES.length; i += 2) {
    const [codexCase, claudeCase = BADGES[i]] = [BADGES[i], BADGES[i + 1]];
    const { page } = await openWith({ status: status({ codex: codexCase[1], claude: claudeCase[1] }) });
    for (const [client, [what, , badge, tone]] of [
      ["codex", codexCase],
      ["claude", claudeCase],
    ]) {
      const card = await until(page, badgeShown(client), (c) => c.badge !== "正在检测", what);
      assert.equal(card.badge, badge, what);
      assert.equal(card.tone, tone, what);
    }
    await closePage();
  }
});

test("the card's fields and its button rules", async () => {
  const { page } = await openWith({
    status: status({
      codex: { installed: false, version: "0.46.0" },
      claude: { key_mask: CLAUDE_MASK, version: "1.0.3", configured: true },
    }),
  });
  const codex = await until(page, badgeShown("codex"), (c) => c.badge === "未安装");
  assert.equal(codex.version, "0.46.0");
  assert.equal(codex.keyMask, "");
  assert.equal(codex.keyMaskTitle, null);
  assert.equal(codex.apply.text, "配置网关");
  assert.equal(codex.apply.enabled, false, "not installed");
  assert.equal(codex.restart.enabled, false, "not installed");
  assert.equal(codex.restore.enabled, false, "nothing to restore");
  assert.equal(codex.test_inference.enabled, false, "no key");
  assert.equal(codex.prepare_installer.enabled, true);
  assert.equal(codex.prepare_installer.text, "下载 Codex");
  assert.equal(codex.note.shown, false);
  assert.equal(codex.cancel_installer.shown, false);
  assert.equal(codex.open_installer.shown, false);

  const claude = await readCard(page, "claude");
  assert.equal(claude.keyMask, CLAUDE_MASK);
  assert.equal(claude.keyMaskTitle, "已保存的 Key");
  assert.equal(claude.apply.text, "修改配置");
  for (const action of ["apply", "test_inference", "restart", "restore", "prepare_installer", "download"]) {
    assert.equal(claude[action].enabled, true, action);
  }
  assert.equal(claude.prepare_installer.text, "下载 Claude");
  assert.equal(claude.model, null, "no model label on the Claude card");
});

test("restore is enabled by a profile, an error or a key, each on its own", async () => {
  for (const fields of [{ profile_path: "/p.json" }, { error: "x" }, { key_mask: "••••" }, { configured: true }]) {
    const { page } = await openWith({ status: status({ claude: fields }) });
    const card = await until(page, badgeShown("claude"), (c) => c.badge !== "正在检测");
    assert.equal(card.restore.enabled, true, JSON.stringify(fields));
    await closePage();
  }
});

test("a client error without a note shows 需要检查 as an error with the text as detail", async () => {
  const { page } = await openWith({ status: status({ claude: { error: "配置文件无法读取" } }) });
  const card = await until(page, badgeShown("claude"), (c) => c.note.shown);
  assert.deepEqual(card.note, { text: "需要检查", shown: true, enabled: true, error: true });
  await click(page, cardButton("claude", "show_status"));
  const state = await until(page, readPage, (p) => p.status.open);
  assert.equal(state.status.title, "需要检查");
  assert.equal(state.status.detail, "配置文件无法读取");
  assert.equal(state.status.detailError, true);
  assert.deepEqual(Object.keys(state.status.buttons), ["close_status"]);
  assert.equal(state.status.buttons.close_status.text, "关闭");
});

test("Codex shows Auto only when configured with plumaset/auto", async () => {
  const cases = [
    [{ configured: true, model: "plumaset/auto" }, "Auto"],
    [{ configured: true, model: "gpt-5" }, ""],
    [{ configured: false, model: "plumaset/auto" }, ""],
    [{ configured: true, model: null }, ""],
  ];
  for (const [fields, label] of cases) {
    const { page } = await openWith({ status: status({ codex: fields }) });
    const card = await until(page, badgeShown("codex"), (c) => c.badge !== "正在检测");
    assert.equal(card.model, label, JSON.stringify(fields));
    const shown = await page.locator('[data-field="model"]').isVisible();
    assert.equal(shown, label !== "", "an empty model label takes no room");
    await closePage();
  }
});

test("outside sandbox mode a download that is ready from an earlier run is shown; others are not", async () => {
  const { page, bridge } = await openWith({
    installer_progress: ({ client }) =>
      client === "codex" ? progress("ready", "已保存到 下载/Plumaset/Codex-0.46.0") : progress("failed", "旧的失败"),
  });
  const codex = await until(page, badgeShown("codex"), (c) => c.open_installer.shown, "the saved download");
  assert.equal(codex.note.text, "下载完成");
  assert.equal(codex.note.error, false);
  // The look-ups run one after the other: Claude's may still be on its way
  // when Codex's card already shows the download. Its card is read once the
  // page has handled its answer.
  const state = await until(
    page,
    readPage,
    (p) => made(p, "installer_progress") === 2 && quiet(p),
    "both look-ups handled",
  );
  assert.deepEqual(bridge.callsOf("installer_progress"), [{ client: "codex" }, { client: "claude" }]);
  assert.equal(state.cards.claude.open_installer.shown, false);
  assert.equal(state.cards.claude.note.shown, false, "only a ready download is taken over");
  assert.equal(state.sandbox, false);
});

test("errors of the saved-download look-up are ignored", async () => {
  const { page } = await openWith({ installer_progress: fail("下载状态不可用") });
  const state = await until(
    page,
    readPage,
    (p) => made(p, "installer_progress") === 2 && quiet(p),
    "both look-ups handled",
  );
  for (const client of ["codex", "claude"]) assert.equal(state.cards[client].note.shown, false, client);
  assert.equal(state.global, "");
});

test("sandbox mode: the mark shows, downloads are disabled and nothing is looked up", async () => {
  const { page } = await openWith({ status: status({ sandbox: true }) });
  // The status handled: a look-up would have been made with it.
  const state = await until(page, readPage, (p) => p.sandbox && quiet(p), "the sandbox mark");
  for (const client of ["codex", "claude"]) {
    const card = state.cards[client];
    assert.equal(card.badge, "未配置");
    assert.equal(card.prepare_installer.enabled, false);
    assert.equal(card.apply.enabled, true);
  }
  assert.equal(state.global, "");
  assert.equal(made(state, "installer_progress"), 0);
});
