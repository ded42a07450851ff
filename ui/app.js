// Plumaset Gateway: the page's script. Every action is one command call over
// the shell's bridge; the page keeps nothing of its own beyond the last status
// it read, the last installer progress and a note per client.
(() => {
  "use strict";

  // ---- The shell's injected interface ---------------------------------------
  // The only place that knows its shape: the command call (a promise of the
  // JSON result, rejected with one message text), the page's own window and
  // the progress-channel type.
  function findBridge() {
    const api = window.__PLUMASET__;
    if (!api || typeof api.invoke !== "function") return null;
    const win = api.currentWindow;
    return {
      call: (command, args = {}) => api.invoke(command, args),
      minimize: () => win.minimize(),
      close: () => win.close(),
      startDragging: () => win.startDragging(),
      newChannel: () => new api.Channel(),
    };
  }

  const bridge = findBridge();

  // ---- Elements -------------------------------------------------------------
  const $ = (selector, root = document) => root.querySelector(selector);
  const byAction = (action, root = document) => $(`[data-action="${action}"]`, root);

  const globalLine = $("#global-status");
  const updateLine = $("#update-status");
  const sandboxMark = $("#sandbox-mark");
  const windowBar = $(".window-bar");
  const versionButton = $("#app-version");
  const installUpdateButton = byAction("install_update", windowBar);
  const cancelUpdateButton = byAction("cancel_update", windowBar);
  const closeWindowButton = byAction("close_window", windowBar);

  const editor = $("#key-editor");
  const editorTitle = $("#key-editor-title");
  const keyField = $("#client-key");
  const keyHint = $("#key-hint");
  const keyError = $("#key-error");
  const keySubmit = $("#key-submit");

  const statusDialog = $("#client-status");
  const statusTitle = $("#client-status-title");
  const statusDetail = $("#client-status-detail");
  const profileBlock = $("#client-profile");
  const profilePath = $("#profile-path");

  const cards = [...document.querySelectorAll(".client-card[data-client]")];
  const cardOf = (name) => cards.find((card) => card.dataset.client === name) ?? null;

  // ---- Fixed texts ----------------------------------------------------------
  const SHORT_NAMES = new Map([
    ["codex", "Codex"],
    ["claude", "Claude"],
  ]);
  const PENDING_BADGES = new Map([
    ["configuration_pending", "配置待完成"],
    ["import_pending", "等待导入"],
    ["restore_confirmation", "等待确认恢复"],
    ["restore_pending", "恢复待完成"],
    ["conflict", "配置冲突"],
  ]);
  const INSTALL_LABELS = new Map([
    ["authorizing", "准备下载"],
    ["downloading", "正在下载"],
    ["verifying", "检查文件"],
    ["ready", "下载完成"],
    ["cancelled", "已取消"],
  ]);
  const ANSWER_LABELS = new Map([
    ["restored", "配置已恢复"],
    ["import", "导入配置"],
    ["restore_confirmation", "确认恢复"],
    ["restart_pending", "待重启"],
  ]);
  const ACTION_LABELS = new Map([
    ["apply", "配置已保存"],
    ["test_inference", "连接正常"],
    ["restart", "应用已重启"],
    ["restore", "配置已恢复"],
    ["confirm_import", "已确认导入"],
    ["confirm_restore", "已确认恢复"],
  ]);
  const IMPORT_NOTE = ["导入配置", "在 Claude Desktop 的第三方推理设置中导入配置文件，然后重新打开应用。"];
  const RESTORE_NOTE = ["确认恢复", "在 Claude Desktop 切回原配置并重新打开，然后确认恢复。"];
  const FAILED_DOWNLOAD = "下载未完成";

  // ---- Page state -----------------------------------------------------------
  const state = {
    clients: [],
    sandbox: false,
    busy: false,
    checkingUpdate: false,
    updating: false,
    updatePhase: "",
    updateVersion: null,
    confirmedAction: null,
    installs: new Map(),
    notes: new Map(),
  };
  // What the two dialogs were opened for.
  const editing = { client: null, mode: "apply", required: false };
  let statusClient = null;

  // ---- Small helpers --------------------------------------------------------
  const filled = (value) => typeof value === "string" && value.length > 0;
  const isRecord = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const messageOf = (error) => {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  };
  const textOf = (value) => (value === null || value === undefined ? "" : String(value));
  const shortName = (name) => SHORT_NAMES.get(name) ?? name;
  const clientNamed = (name) => state.clients.find((client) => client.client === name) ?? null;
  const note = (label, detail, { error = false, officialDownload = false } = {}) => ({
    label,
    detail: textOf(detail),
    error,
    officialDownload,
  });
  // The whole part of part × 100 / whole, never above 100.
  const percent = (part, whole) => Math.min(100, Math.floor((Number(part) * 100) / Number(whole)));

  function setLabel(button, text) {
    const label = $(".label", button);
    if (label) label.textContent = text;
    else button.textContent = text;
  }

  function setLine(line, text, isError = false) {
    line.textContent = text;
    line.classList.toggle("is-error", isError);
  }

  function installRecord(record) {
    return record.phase === "failed" ? { ...record, label: FAILED_DOWNLOAD } : record;
  }

  // ---- Rules ----------------------------------------------------------------
  function badgeText(client) {
    const pending = PENDING_BADGES.get(client.configuration_state);
    if (pending) return pending;
    if (client.restart_state === "pending") return "待重启";
    if (filled(client.error)) return "配置需检查";
    if (client.configured === true) return "已配置";
    if (filled(client.profile_path)) return "等待导入";
    return client.installed === true ? "未配置" : "未安装";
  }

  function badgeTone(client, text) {
    if (text === "已配置") return "connected";
    if (filled(client.error) || client.restart_state === "pending") return "attention";
    return null;
  }

  function installerNote(record) {
    if (record.phase === "failed") {
      return note(FAILED_DOWNLOAD, record.message, { error: true, officialDownload: true });
    }
    let label = INSTALL_LABELS.get(record.phase) ?? "安装信息";
    if (record.phase === "downloading" && Number(record.total) > 0) {
      label += ` ${percent(record.received, record.total)}%`;
    }
    return note(label, record.message);
  }

  function cardNote(name) {
    const client = clientNamed(name);
    if (client?.configuration_state === "import_pending") return note(...IMPORT_NOTE);
    if (client?.configuration_state === "restore_confirmation") return note(...RESTORE_NOTE);
    if (state.notes.has(name)) return state.notes.get(name);
    if (state.installs.has(name)) return installerNote(state.installs.get(name));
    if (client && filled(client.error)) return note("需要检查", client.error, { error: true });
    return null;
  }

  // ---- render ---------------------------------------------------------------
  function render() {
    const { busy } = state;

    closeWindowButton.disabled = busy;
    versionButton.disabled = busy || state.checkingUpdate || versionButton.textContent === "";
    installUpdateButton.disabled = busy || state.checkingUpdate;
    installUpdateButton.hidden = !state.updateVersion || state.updating;
    if (state.updateVersion) {
      const label = `更新到 v${state.updateVersion}`;
      installUpdateButton.title = label;
      installUpdateButton.setAttribute("aria-label", label);
    }
    const cancellable = state.updating && state.updatePhase === "downloading";
    cancelUpdateButton.hidden = !cancellable;
    cancelUpdateButton.disabled = !cancellable;

    if (editor.open) {
      keyField.disabled = busy;
      keySubmit.disabled = busy || (editing.required && keyField.value.trim() === "");
      for (const action of ["cancel_key_edit", "download"]) {
        const button = byAction(action, editor);
        if (button) button.disabled = busy;
      }
    }
    if (statusDialog.open) {
      for (const button of statusDialog.querySelectorAll("button")) button.disabled = busy;
    }

    for (const client of state.clients) renderCard(client);
  }

  function renderCard(client) {
    const card = cardOf(client.client);
    if (!card) return;
    const field = (name) => $(`[data-field="${name}"]`, card);

    const badge = field("badge");
    const badgeLabel = badgeText(client);
    badge.textContent = badgeLabel;
    const tone = badgeTone(client, badgeLabel);
    if (tone) badge.dataset.tone = tone;
    else delete badge.dataset.tone;

    const mask = field("key_mask");
    const keyMask = filled(client.key_mask) ? client.key_mask : "";
    mask.textContent = keyMask;
    if (keyMask) mask.title = "已保存的 Key";
    else mask.removeAttribute("title");

    field("version").textContent = textOf(client.version);
    const model = field("model");
    if (model) {
      const auto = client.client === "codex" && client.configured === true && client.model === "plumaset/auto";
      model.textContent = auto ? "Auto" : "";
    }

    const cardNoteNow = cardNote(client.client);
    const record = state.installs.get(client.client);
    for (const button of card.querySelectorAll("button[data-action]")) {
      let disabled = state.busy;
      switch (button.dataset.action) {
        case "apply":
          setLabel(button, keyMask ? "修改配置" : "配置网关");
          disabled ||= client.installed !== true;
          break;
        case "restore":
          disabled ||= !(client.configured === true || filled(client.profile_path) || filled(client.error) || keyMask);
          break;
        case "restart":
          disabled ||= client.installed !== true;
          break;
        case "test_inference":
          disabled ||= !keyMask;
          break;
        case "prepare_installer":
          setLabel(button, `下载 ${shortName(client.client)}`);
          disabled ||= state.sandbox;
          break;
        case "cancel_installer": {
          // Stays usable while everything else waits for the download.
          const running = record?.phase === "authorizing" || record?.phase === "downloading";
          button.hidden = !running;
          disabled = !running;
          break;
        }
        case "open_installer":
          button.hidden = record?.phase !== "ready";
          break;
        case "show_status":
          button.hidden = !cardNoteNow;
          button.textContent = cardNoteNow ? cardNoteNow.label : "";
          button.classList.toggle("is-error", cardNoteNow?.error === true);
          disabled ||= !cardNoteNow || !filled(cardNoteNow.detail);
          break;
        default:
          break;
      }
      button.disabled = disabled;
    }
  }

  // ---- Start-up reads -------------------------------------------------------
  async function refresh() {
    try {
      const status = await bridge.call("status");
      state.sandbox = status?.sandbox === true;
      sandboxMark.hidden = !state.sandbox;
      state.clients = Array.isArray(status?.clients) ? status.clients.filter(isRecord) : [];
      globalLine.textContent = "";
      render();
      await hydrateSavedInstallers();
    } catch (error) {
      globalLine.textContent = `状态回读失败 · ${messageOf(error)}`;
    }
    render();
  }

  // A download that finished in an earlier run is shown as if just finished.
  async function hydrateSavedInstallers() {
    if (state.sandbox) return;
    for (const { client: name } of [...state.clients]) {
      if (state.installs.has(name)) continue;
      try {
        const record = await bridge.call("installer_progress", { client: name });
        if (isRecord(record) && record.phase === "ready" && !state.installs.has(name)) {
          state.installs.set(name, record);
          render();
        }
      } catch {
        // Only a convenience: a failed look-up shows nothing.
      }
    }
  }

  async function loadVersion() {
    try {
      const version = textOf(await bridge.call("app_version"));
      versionButton.textContent = `v${version}`;
      versionButton.setAttribute("aria-label", `当前版本 v${version}，检查更新`);
      render();
    } catch (error) {
      globalLine.textContent = messageOf(error);
    }
  }

  // ---- Dialogs --------------------------------------------------------------
  function closeDialog(dialog) {
    if (dialog.open) dialog.close();
  }

  function closeStatus() {
    state.confirmedAction = null;
    closeDialog(statusDialog);
  }

  function editKey(name, mode) {
    const client = clientNamed(name);
    const hasKey = filled(client?.key_mask);
    const download = mode === "prepare_installer";
    editing.client = name;
    editing.mode = mode;
    editing.required = !hasKey;
    keyField.value = "";
    keyField.placeholder = hasKey ? "留空使用已保存的 Key" : "";
    keyError.textContent = "";

    byAction("download", editor).hidden = !download;
    editorTitle.textContent = download
      ? `下载 ${shortName(name)}`
      : `${shortName(name)} · ${hasKey ? "修改配置" : "配置网关"}`;
    keySubmit.textContent = download ? "开始下载" : client?.automatic === true ? "保存并重启" : "生成配置";
    keyHint.textContent =
      !download && client?.automatic === true && !state.sandbox ? "保存后会重启客户端，请先保存工作。" : "";

    if (!editor.open) editor.showModal();
    render();
    keyField.focus();
  }

  function submitEditor() {
    if (state.busy || !editor.open) return;
    const key = keyField.value.trim() || null;
    if (editing.required && key === null) return;
    performClientAction(editing.client, editing.mode, key, true);
  }

  function showStatus(name, shown = cardNote(name)) {
    if (!shown || !filled(shown.detail)) return;
    state.confirmedAction = null;
    statusClient = name;
    statusTitle.textContent = shown.label;
    statusDetail.textContent = shown.detail;
    statusDetail.classList.toggle("is-error", shown.error === true);

    const client = name === null ? null : clientNamed(name);
    const copyButton = byAction("copy_profile", statusDialog);
    const importView =
      !shown.officialDownload && client?.configuration_state === "import_pending" && filled(client.profile_path);
    profileBlock.hidden = !importView;
    copyButton.hidden = !importView;
    byAction("confirm_import", statusDialog).hidden = !importView;
    if (importView) {
      profilePath.value = client.profile_path;
      copyButton.textContent = "复制路径";
    } else {
      profilePath.value = "";
    }
    byAction("confirm_restore", statusDialog).hidden = !(
      !shown.officialDownload && client?.configuration_state === "restore_confirmation"
    );
    byAction("download", statusDialog).hidden = !shown.officialDownload;
    byAction("confirm_action", statusDialog).hidden = true;
    byAction("close_status", statusDialog).textContent = "关闭";

    if (!statusDialog.open) statusDialog.showModal();
    render();
  }

  function confirmOperation(title, detail, action) {
    showStatus(null, note(title, detail));
    state.confirmedAction = action;
    const confirm = byAction("confirm_action", statusDialog);
    confirm.hidden = false;
    confirm.textContent = title;
    byAction("close_status", statusDialog).textContent = "取消";
    render();
  }

  // ---- Client actions -------------------------------------------------------
  async function installerAction(name, action, key) {
    if (action === "open_installer") {
      const record = await bridge.call("open_installer", { client: name });
      state.installs.set(name, installRecord(record));
      return record;
    }

    state.installs.set(name, { phase: "authorizing", message: "正在申请下载授权", received: 0, total: 0 });
    render();
    // Answers that come after the download call has ended are dropped: the
    // command's own answer is the final record.
    let polling = true;
    const timer = setInterval(async () => {
      try {
        const record = await bridge.call("installer_progress", { client: name });
        if (polling && isRecord(record)) {
          state.installs.set(name, installRecord(record));
          render();
        }
      } catch {
        // The next tick or the final answer tells.
      }
    }, 350);
    let record;
    try {
      record = await bridge.call("prepare_installer", { client: name, key });
    } finally {
      polling = false;
      clearInterval(timer);
    }
    state.installs.set(name, installRecord(record));
    return record;
  }

  async function runAction(name, action, key) {
    if (action === "download") {
      await bridge.call("open_download", { client: name });
      return { complete: true };
    }
    if (action === "prepare_installer" || action === "open_installer") {
      const record = await installerAction(name, action, key);
      return { complete: record?.phase !== "failed", record };
    }
    state.notes.set(name, note(action === "test_inference" ? "正在测试" : "正在处理", ""));
    render();
    const answer = await bridge.call("operate", { action, client: name, key });
    const answerState = answer?.state;
    const label = ANSWER_LABELS.get(answerState) ?? ACTION_LABELS.get(action) ?? "";
    state.notes.set(name, note(label, answerState === "restart_pending" ? answer.message : ""));
    // The page's copy of the client follows the answer until the next status read.
    const restart =
      answerState === "restart_pending"
        ? "pending"
        : answerState === "restarted" || answerState === "restored"
          ? "completed"
          : null;
    if (restart) {
      state.clients = state.clients.map((client) =>
        client.client === name ? { ...client, restart_state: restart } : client,
      );
    }
    return { complete: true };
  }

  async function performClientAction(name, action, key, fromEditor) {
    state.busy = true;
    state.notes.delete(name);
    if (fromEditor) keyError.textContent = "";
    render();

    let outcome;
    try {
      outcome = await runAction(name, action, key);
    } catch (error) {
      outcome = { error: messageOf(error) };
    }

    if (outcome.error === undefined) {
      const failedRecord = outcome.complete ? null : outcome.record;
      if (failedRecord && fromEditor) keyError.textContent = textOf(failedRecord.message);
      if (outcome.complete && fromEditor) closeDialog(editor);
      render();
      if (action !== "download") await refresh();
      const client = clientNamed(name);
      if (failedRecord && !fromEditor) {
        showStatus(name, installerNote(state.installs.get(name) ?? failedRecord));
      } else if (
        ["apply", "restore", "restart"].includes(action) &&
        (client?.configuration_state === "import_pending" || client?.configuration_state === "restore_confirmation")
      ) {
        showStatus(name, cardNote(name));
      }
    } else {
      const message = outcome.error;
      if (action === "open_installer") {
        showStatus(null, note("无法打开文件夹", message, { error: true }));
      } else if (action === "prepare_installer") {
        const record = installRecord({ phase: "failed", message, received: 0, total: 0 });
        state.installs.set(name, record);
        if (!fromEditor) showStatus(name, installerNote(record));
      } else {
        state.notes.set(name, note(action === "test_inference" ? "连接异常" : "操作未完成", message, { error: true }));
        if (action !== "download") await refresh();
      }
      if (fromEditor) keyError.textContent = message;
    }

    state.busy = false;
    render();
  }

  // ---- Self-update ----------------------------------------------------------
  async function checkForUpdates(manual) {
    if (state.checkingUpdate || state.busy) return;
    state.checkingUpdate = true;
    if (manual) setLine(updateLine, "正在检查更新…");
    render();
    try {
      const answer = await bridge.call("check_update");
      const available = answer?.state === "available";
      state.updateVersion = available ? textOf(answer.version) : null;
      if (manual) setLine(updateLine, available ? "" : textOf(answer?.message));
    } catch (error) {
      if (manual) setLine(updateLine, messageOf(error), true);
    }
    state.checkingUpdate = false;
    render();
  }

  async function installAvailableUpdate() {
    if (!state.updateVersion || state.checkingUpdate || state.busy) return;
    state.busy = true;
    state.updating = true;
    state.updatePhase = "downloading";
    updateLine.classList.remove("is-error");
    render();

    let recheck = false;
    let running = true;
    try {
      const progress = bridge.newChannel();
      progress.onmessage = (event) => {
        if (!running || !isRecord(event)) return;
        if (event.phase === "installing") {
          state.updatePhase = "installing";
          setLine(updateLine, "正在安装更新…");
        } else {
          state.updatePhase = "downloading";
          const share = Number(event.total) > 0 ? ` ${percent(event.downloaded, event.total)}%` : "";
          setLine(updateLine, `正在下载更新…${share}`);
        }
        render();
      };
      setLine(updateLine, "正在下载更新…");
      await bridge.call("install_update", { version: state.updateVersion, progress });
      state.updateVersion = null;
    } catch (error) {
      const message = messageOf(error);
      if (message.includes("下载已取消")) {
        setLine(updateLine, "已取消更新。");
      } else {
        setLine(updateLine, message, true);
        if (message.includes("可用版本已变化")) {
          state.updateVersion = null;
          recheck = true;
        }
      }
    }
    running = false;
    state.busy = false;
    state.updating = false;
    state.updatePhase = "";
    render();
    if (recheck) checkForUpdates(false);
  }

  // ---- handle ---------------------------------------------------------------
  async function windowOperation(operation) {
    try {
      await bridge[operation]();
    } catch (error) {
      globalLine.textContent = messageOf(error);
    }
  }

  async function callShowingError(command, args) {
    try {
      await bridge.call(command, args);
    } catch (error) {
      globalLine.textContent = messageOf(error);
    }
  }

  async function copyProfilePath(button) {
    try {
      await navigator.clipboard.writeText(profilePath.value);
      button.textContent = "已复制";
    } catch {
      // The path stays selected so that the user can copy it by hand.
      profilePath.focus();
      profilePath.select();
    }
  }

  async function handle(button) {
    if (!bridge || button.disabled) return;
    const action = button.dataset.action;
    const dialog = button.closest("dialog");
    const card = button.closest(".client-card");

    switch (action) {
      case "minimize_window":
        return windowOperation("minimize");
      case "close_window":
        return windowOperation("close");
      case "open_website":
        return callShowingError("open_website", {});
      case "cancel_update":
        if (!(state.updating && state.updatePhase === "downloading")) return;
        updateLine.textContent = "正在取消更新…";
        return callShowingError("cancel_update", {});
      case "cancel_installer":
        if (card) await callShowingError("cancel_installer", { client: card.dataset.client });
        return;
      default:
        break;
    }

    if (state.busy) return;

    switch (action) {
      case "check_update":
        return checkForUpdates(true);
      case "install_update":
        if (state.updateVersion && !state.checkingUpdate) {
          confirmOperation(`安装 v${state.updateVersion}`, "安装完成后工具会自动重新打开。", installAvailableUpdate);
        }
        return;
      case "cancel_key_edit":
        return closeDialog(editor);
      case "close_status":
        return closeStatus();
      case "confirm_action": {
        const pending = state.confirmedAction;
        state.confirmedAction = null;
        if (!statusDialog.open || !pending) return;
        closeStatus();
        return pending();
      }
      case "copy_profile":
        return copyProfilePath(button);
      default:
        break;
    }

    const name = dialog === editor ? editing.client : dialog === statusDialog ? statusClient : card?.dataset.client;
    const client = name ? clientNamed(name) : null;
    if (!client) return;

    if (action === "download" && dialog) {
      try {
        await bridge.call("open_download", { client: name });
        closeDialog(dialog);
      } catch (error) {
        if (dialog === editor) keyError.textContent = messageOf(error);
        else statusDetail.textContent = messageOf(error);
      }
      return;
    }
    if (action === "show_status") return showStatus(name);
    if (action === "apply") return editKey(name, "apply");
    if (!state.sandbox && (action === "restart" || (action === "restore" && client.automatic === true))) {
      confirmOperation(action === "restart" ? "重启应用" : "恢复并重启", `请先保存 ${shortName(name)} 中的工作。`, () =>
        performClientAction(name, action, null, false),
      );
      return;
    }
    if (action === "prepare_installer" && !filled(client.key_mask)) return editKey(name, "prepare_installer");

    await performClientAction(name, action, null, false);
    if (dialog === statusDialog && state.notes.get(name)?.error !== true) closeStatus();
  }

  // ---- Start ----------------------------------------------------------------
  if (!bridge) {
    globalLine.textContent = "请从 Plumaset Gateway 桌面应用打开。";
    return;
  }

  document.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-action]") : null;
    if (button) handle(button);
  });

  // Title bar: the first press of a series moves the window; the second press
  // of a double click does nothing (no drag, no maximise).
  windowBar.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (event.target instanceof Element && event.target.closest("button")) return;
    event.preventDefault();
    windowOperation("startDragging");
  });
  windowBar.addEventListener("dblclick", (event) => event.preventDefault());

  keyField.addEventListener("input", render);
  const editorForm = keySubmit.form;
  if (editorForm) {
    editorForm.addEventListener("submit", (event) => {
      event.preventDefault();
      submitEditor();
    });
  } else {
    keySubmit.addEventListener("click", submitEditor);
    keyField.addEventListener("keydown", (event) => {
      if (event.key === "Enter") submitEditor();
    });
  }
  editor.addEventListener("close", () => {
    keyField.value = "";
    keyError.textContent = "";
  });
  // The key editor stays open while its action runs.
  editor.addEventListener("cancel", (event) => {
    if (state.busy) event.preventDefault();
  });
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Escape" && state.busy && editor.open) event.preventDefault();
    },
    true,
  );
  statusDialog.addEventListener("close", () => {
    if (!statusDialog.open) state.confirmedAction = null;
  });

  refresh();
  checkForUpdates(false);
  loadVersion();
})();
