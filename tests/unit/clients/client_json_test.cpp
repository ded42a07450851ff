/*
 * Checks clients::Client: the names and order of the two clients, reading a client from JSON, and
 * exact byte matching of names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/client.hpp"

using clients::Client;
using nlohmann::json;

TEST(ClientTest, NamesAndOrder) {
  EXPECT_EQ(Client(Client::codex).as_str(), "codex");
  EXPECT_EQ(Client(Client::claude).as_str(), "claude");
  ASSERT_EQ(clients::all_clients.size(), 2u);
  EXPECT_EQ(clients::all_clients[0], Client::codex);
  EXPECT_EQ(clients::all_clients[1], Client::claude);
  EXPECT_EQ(Client(Client::codex).index(), 0u);
  EXPECT_EQ(Client(Client::claude).index(), 1u);
}

TEST(ClientTest, ReadsFromJson) {
  struct Case {
    const char* text;
    std::optional<Client> expected;
  };
  // A client is accepted as an exact lowercase string, or as an object with one exact key whose
  // value is null. Anything else is refused, including wrong case, padding, a non-null value or
  // two keys.
  const Case cases[] = {
      {R"("codex")", Client::codex},
      {R"("claude")", Client::claude},
      {R"({"claude":null})", Client::claude},
      {R"({"codex":null})", Client::codex},
      {R"("Claude")", std::nullopt},
      {R"("CODEX")", std::nullopt},
      {R"("codex ")", std::nullopt},
      {R"("")", std::nullopt},
      {R"({"claude":1})", std::nullopt},
      {R"({"claude":{}})", std::nullopt},
      {R"({"claude":null,"codex":null})", std::nullopt},
      {R"({"Claude":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(1)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(true)", std::nullopt},
      {R"(["codex"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = Client::from_json(json::parse(c.text));
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      // Every refusal in the table carries a non-empty message.
      EXPECT_FALSE(result.error().empty());
    }
  }
}

TEST(ClientTest, NamesAreExactBytes) {
  EXPECT_EQ(Client::from_name("codex"), Client::codex);
  // The view is six bytes long, so the trailing NUL is part of the name and it does not match
  // "codex".
  EXPECT_EQ(Client::from_name(std::string_view("codex\0", 6)), std::nullopt);
  // A name holding a non-ASCII byte matches no client.
  EXPECT_EQ(Client::from_name("cod\xff"), std::nullopt);
}
