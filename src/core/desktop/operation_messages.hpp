/*
 * Constant message strings grouped by operation, with no logic of their own. Callers show them as
 * they are, or fill their "{}" slots in order before showing them. A change to any byte changes
 * what the user sees.
 */
#pragma once
// The ready-to-show messages of the client operations (apply, key change,
// key checks, restart, restore, confirmations), byte for byte as the page
// shows them. "{}" marks where a value goes (util::fill_message).
#include <string_view>

namespace desktop::msg {

// Typed and saved keys.
inline constexpr std::string_view kEnterKey = "请输入 Gateway API Key";
// These two messages begin with the same words as kNoSavedKey. Editing one of them alone makes the
// set inconsistent.
inline constexpr std::string_view kNoKeyForKeyChange = "请先为客户端应用配置并保存 Gateway Key";
inline constexpr std::string_view kNoSavedKey = "未保存 Gateway API Key";
inline constexpr std::string_view kNoSavedKeyReapply = "未保存 Gateway API Key，请先重新应用配置";

// Apply and key change.
inline constexpr std::string_view kCodexDirFailed = "无法创建 Codex 配置目录";
inline constexpr std::string_view kConfigurationReadBack = "客户端配置写入后读回不一致";
// Has two slots, filled in order by fill_message. The fixed middle sentence sits between them.
inline constexpr std::string_view kRecoveryKept = "{}。待恢复事务已保留。{}";
inline constexpr std::string_view kClaudeSavedRestart = "配置已保存，请重启 Claude Desktop。";
inline constexpr std::string_view kClaudeImport =
    "在 Claude Desktop 启用开发者模式，打开「配置第三方推理」，从右上角导入 JSON，然后应用更改并重新启动。";
inline constexpr std::string_view kKeyUpdated = "Gateway Key 已验证并更新。";
// Begins with kKeyUpdated's text word for word and adds a restart request.
inline constexpr std::string_view kKeyUpdatedRestart =
    "Gateway Key 已验证并更新。请重启客户端以重新读取凭据。";

// Restart prefixes and outcomes.
inline constexpr std::string_view kPrefixApplied = "客户端配置已应用";
inline constexpr std::string_view kPrefixRestart = "客户端";
inline constexpr std::string_view kPrefixRestored = "客户端原配置已恢复";
inline constexpr std::string_view kRestartConfirmed = "{}。已确认客户端重启，请开启新会话验证运行效果。";
inline constexpr std::string_view kRestartSimulated = "{}。已模拟重启。";
inline constexpr std::string_view kRestoreFinishedKeyCleared = "客户端原配置已恢复，Gateway Key 已清理。";
inline constexpr std::string_view kRestoreRestartedKeyCleared =
    "客户端原配置已恢复，重启已确认，Gateway Key 已清理。";
inline constexpr std::string_view kClaudeRestoreThenConfirm =
    "请在 Claude Desktop 恢复原配置并重启，然后确认清理。";
inline constexpr std::string_view kClaudeImportThenRestart =
    "请在 Claude Desktop 导入配置，应用更改并重新启动。";
inline constexpr std::string_view kCredentialReferencedAgain =
    "客户端重新引用了 Gateway 凭据，请核对当前设置";
inline constexpr std::string_view kTransactionWaiting = "当前配置事务等待恢复";

// Key tests.
inline constexpr std::string_view kTestSimulated = "测试连接正常。";
inline constexpr std::string_view kInferenceVerified = "连接正常。";

// Restore and confirmations.
inline constexpr std::string_view kClaudeRestoreDone = "Claude Desktop 恢复已完成。";
// The two adjacent literals are joined into one message at compile time.
inline constexpr std::string_view kClaudeRestoreConfirm =
    "请在 Claude Desktop 的第三方推理配置中切回此前使用的配置或 Claude 登录，应用更改并重启。"
    "确认后会清理本工具生成的文件及保存在系统中的 Gateway Key。";
inline constexpr std::string_view kCodexRestored = "客户端原配置已恢复。";
inline constexpr std::string_view kNoImportToConfirm = "没有可确认的 Claude 手动导入";
inline constexpr std::string_view kImportConfirmed = "已记录 Claude 导入和重启确认。";
inline constexpr std::string_view kNoRestoreToConfirm = "没有等待确认的 Claude 手动恢复";
inline constexpr std::string_view kClaudeCleaned = "已清理 Claude 导入文件和对应的 Gateway Key。";
inline constexpr std::string_view kUpdateUnsafe =
    "有尚未完成的客户端配置或恢复事务，请先处理后再升级桌面工具";

}  // namespace desktop::msg
