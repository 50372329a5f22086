// Reading and validating command documents: the largest the file rules let
// through (100 commands, just under 1 MiB) and a small everyday one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "zor15/commands.hpp"
#include "zor15/json.hpp"

namespace {

// A title of 200 code points, written with escapes so that it is long in bytes:
// kanji as \uXXXX and a character outside the BMP as a surrogate pair.
std::string long_escaped_title() {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "\\u65e5\\ud83d\\ude00";
  return title;
}

std::string command(int index, const std::string& title, const std::string& padding) {
  char id[16];
  std::snprintf(id, sizeof id, "cmd-%03d", index);
  return padding + "{\"id\": \"" + id + "\",\n" + padding + " \"role\": \"unit-00\",\n" + padding +
         " \"action\": \"add_case\",\n" + padding + " \"title\": \"" + title + "\",\n" + padding +
         " \"payload\": {}}";
}

std::string document(int commands, const std::string& title, std::size_t padding_per_command) {
  const std::string padding(padding_per_command / 5, ' ');
  std::string text = "{\"schema_version\": \"zor15-command-v1\",\n \"commands\": [\n";
  for (int i = 0; i < commands; ++i) {
    if (i > 0) text += ",\n";
    text += command(i, title, padding);
  }
  return text + "\n]}\n";
}

const std::string& large_document() {
  static const std::string text = document(100, long_escaped_title(), 8500);
  return text;
}

const std::string& small_document() {
  static const std::string text = document(2, "見積書の確認", 10);
  return text;
}

void parse_and_validate(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const zor15::json::Value value = zor15::json::parse(text);
    benchmark::DoNotOptimize(zor15::validate_document(value));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void parse_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(zor15::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseValidateLarge(benchmark::State& state) {
  parse_and_validate(state, large_document());
}
void BM_ParseValidateSmall(benchmark::State& state) {
  parse_and_validate(state, small_document());
}
void BM_ParseLarge(benchmark::State& state) {
  parse_only(state, large_document());
}

BENCHMARK(BM_ParseValidateLarge);
BENCHMARK(BM_ParseValidateSmall);
BENCHMARK(BM_ParseLarge);

}  // namespace
