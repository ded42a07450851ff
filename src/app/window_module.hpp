#pragma once
// Window mode is built as a module beside the executable (see
// CMakeLists.txt): the executable loads it only when it opens the window, so
// credential mode never loads GTK and WebKit.

// File name of the module, in the directory of the running executable.
inline constexpr const char* kWindowModuleFileName = "plumaset-gateway-desktop-window.so";
// The module's one exported function (window_entry.cpp).
inline constexpr const char* kWindowModuleEntry = "plumaset_window_main";
