// url-parse: reads one JSON string (a URL text) per line of standard input and
// prints one JSON line for each: {"failure":true}, or the ten getter values.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "util/url.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::ordered_json out;
    std::string input;
    try {
      input = nlohmann::json::parse(line).get<std::string>();
    } catch (const nlohmann::json::exception&) {
      std::cout << R"({"error":"not a JSON string"})" << '\n';
      continue;
    }
    if (auto url = util::parse_url(input)) {
      out["href"] = url->href();
      out["protocol"] = url->protocol();
      out["username"] = url->username;
      out["password"] = url->password;
      out["host"] = url->host_and_port();
      out["hostname"] = url->host;
      out["port"] = url->port_text();
      out["pathname"] = url->path;
      out["search"] = url->search();
      out["hash"] = url->hash();
    } else {
      out["failure"] = true;
    }
    std::cout << out.dump() << '\n';
  }
  return 0;
}
