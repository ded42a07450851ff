#pragma once
// Test-only ways into the real window program (compiled with
// PLUMASET_TEST_SEAMS): the built-in update settings and trust anchors
// cannot point at a test server, and a test of the restart needs the page to
// ask for the update as a user would. The product build has none of this
// and reads nothing of the environment but HOME.
#ifdef PLUMASET_TEST_SEAMS
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace shell::test_seams {

// The `updater` block of the JSON file named by PLUMASET_TEST_UPDATER_SETTINGS.
std::optional<nlohmann::json> updater_settings();

// The PEM trust anchors of the file named by PLUMASET_TEST_UPDATE_CA.
std::optional<std::string> update_trust_anchors();

// Runs the script of the file named by PLUMASET_TEST_PAGE_SCRIPT in `view`
// whenever a page has finished loading.
void attach_page_script(WebKitWebView* view);

}  // namespace shell::test_seams
#endif
