#pragma once
// The global script interface injected into the application's pages, at
// document start in the top frame: one frozen object, window.__PLUMASET__,
// with
//   invoke(command, args = {})  → Promise of the command's JSON value; a
//                                 failure rejects with its one message text
//   currentWindow.minimize() / .close() / .startDragging()  → Promise
//   Channel                     → progress channel: `new Channel()`, set
//                                 `onmessage`, pass it as an argument
// Calls travel as JSON text {"cmd", "args"} over the script message handler
// "plumaset"; replies come back as JSON text {"ok"} or {"err"}.
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kBridgeObject = "__PLUMASET__";
inline constexpr std::string_view kMessageHandler = "plumaset";

const std::string& page_interface_script();

// The script that hands `message_json` to the page's channel `channel`.
std::string channel_delivery_script(std::uint64_t channel, std::string_view message_json);

}  // namespace shell
