// Parse + print of a 1 MiB Codex-like configuration with the lossless TOML
// document, against toml++ parsing the same text into its (lossy) tree.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "configuration/toml/document.hpp"

namespace {

// Profiles, MCP servers, trusted projects and hooks, with the comments,
// inline tables, arrays and quoted keys people write, until `size` bytes.
std::string codex_like_config(std::size_t size) {
  std::string text =
      "# Codex configuration\n"
      "model = \"gpt-5-codex\"  # default\n"
      "model_provider = \"openai\"\n"
      "approval_policy = \"on-request\"\n"
      "sandbox_mode = 'workspace-write'\n\n"
      "[model_providers.azure]\n"
      "name = \"Azure\"\n"
      "base_url = \"https://example.openai.azure.com/openai\"\n"
      "query_params = { api-version = \"2025-04-01-preview\" }\n";
  for (int i = 0; text.size() < size; ++i) {
    std::string n = std::to_string(i);
    text += "\n# profile " + n + "\n[profiles.p" + n + "]\nmodel = \"gpt-5-mini\"\n" +
            "model_reasoning_effort = \"high\"  # slower, better\napproval_policy = \"never\"\n" +
            "\n[mcp_servers.server-" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/server-" + n +
            "\", \"--port\", \"" + std::to_string(8000 + i) + "\"]\n" + "env = { TOKEN = \"token-" + n +
            "\", LEVEL = " + n + ", DEBUG = false }\nstartup_timeout_sec = 12.5\n" +
            "\n[projects.\"/home/dev/src/project-" + n + "\"]\ntrust_level = \"trusted\"\n" +
            "\n[[hooks.on_finish]]\nprogram = \"/usr/local/bin/notify\"\nargs = [\n  \"--title\",\n  \"run " +
            n + "\", # shown\n]\nwhen = 2025-01-0" + std::to_string(1 + i % 9) + "T10:00:00Z\n";
  }
  return text;
}

const std::string& config() {
  static const std::string text = [] {
    std::string t = codex_like_config(std::size_t{1} << 20);
    auto ours = configuration::toml::Document::parse(t);
    if (!ours || ours->print() != t) {
      std::fputs("the generated configuration does not round-trip\n", stderr);
      std::abort();
    }
    return t;
  }();
  return text;
}

void plumaset_parse_print(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto document = configuration::toml::Document::parse(text);
    std::string printed = document->print();
    benchmark::DoNotOptimize(printed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void tomlplusplus_parse(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    toml::table table = toml::parse(text);
    benchmark::DoNotOptimize(&table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(plumaset_parse_print)->Unit(benchmark::kMillisecond);
BENCHMARK(tomlplusplus_parse)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // By default glibc hands a freed heap top back to the kernel once it passes a
  // threshold that moves with earlier large frees, so whether one side pays for
  // faulting its pages in again on every iteration depends on the allocation
  // history rather than on the parser. PLUMASET_BENCH_KEEP_HEAP=1 keeps freed
  // memory for both sides alike, measuring the parsing and printing work.
  if (const char* keep = std::getenv("PLUMASET_BENCH_KEEP_HEAP"); keep && std::string(keep) == "1") {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
