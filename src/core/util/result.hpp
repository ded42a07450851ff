#pragma once
// "Value or one message". A command body's and the client manager's message
// is the ready-to-show Chinese text, passed up unchanged. The refusals of a
// call before any body runs are English diagnostics and reach the page as
// they are: an argument that cannot be read ("invalid args ...",
// commands/command_arguments.hpp), an unknown command ("Command ... not
// found", commands/command_table.cpp) and a malformed or oversized call
// (commands/page_call.cpp). A few lower modules return English diagnostics
// too and say so where they are declared: the self-update's settings,
// manifest, signature, unpacking and bundle swap (self_update/), whose callers in
// self_update/ and commands/ turn them into the page's messages; the strict JSON
// reader and the other parsers of util/, whose callers do the same.
#include <expected>
#include <string>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// A step that yields nothing but may fail with its message.
using Outcome = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// TRY(expr): yields the value of a Result, or returns its message from the enclosing function.
#define TRY(expr)                                                             \
  __extension__({                                                             \
    auto&& try_result_ = (expr);                                              \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })

// TRYV(expr): the same for a Result<void>.
#define TRYV(expr)                                                            \
  do {                                                                        \
    auto&& try_result_ = (expr);                                              \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
