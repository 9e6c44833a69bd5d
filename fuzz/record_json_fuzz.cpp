// Record JSON: a record read from any text writes a text that reads back to the same record
// (the written text is its own fixed point), and a text that fails to overwrite a record leaves
// it as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/record_json.h"

namespace {

// The values include a negative one and have gaps, so a value cannot be mistaken for its position
// in the list.
enum class Mode : std::int8_t { Off = -1, On = 1, Auto = 7 };

struct Part {
  std::string key;
  std::uint16_t count = 0;
  std::vector<float> values;
  std::optional<double> weight;
  TOL_RECORD(Part, key, count, values, weight)
};

// Mixes integer widths, floating-point types, an enum, optionals, nested lists and a nested
// record, so one input can reach many kinds of field. TOL_RECORD repeats the field names by hand
// and has to be kept in step with them.
struct Sample {
  std::string name = "sample";
  std::int64_t big = 0;
  std::uint64_t huge = 0;
  std::int8_t small = 0;
  float ratio = 0.5f;
  double precise = 0;
  bool on = false;
  Mode mode = Mode::Off;
  std::vector<bool> flags;
  std::vector<std::string> tags;
  std::vector<Part> items;
  std::optional<Part> single;
  std::vector<std::vector<int>> grid;
  TOL_RECORD(Sample, name, big, huge, small, ratio, precise, on, mode, flags, tags, items, single, grid)
};

// Aborts so that the fuzzer registers a broken rule as a crash and keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "record_json: %s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Sample sample;
  // Fills the lists before the read, so that a read which fails halfway has contents to disturb.
  // The text taken next is the snapshot to compare with.
  sample.tags = {"kept"};
  sample.items.push_back(Part{"k", 3, {1.5f}, 2.0});
  const std::string before = Engine::JsonUtility::ToJson(sample);
  try {
    Engine::JsonUtility::FromJsonOverwrite(text, sample);
  } catch (const Engine::JsonError&) {
    if (Engine::JsonUtility::ToJson(sample) != before)
      Fail("a failed read changed the record", before, Engine::JsonUtility::ToJson(sample));
    return 0;
  }
  const std::string written = Engine::JsonUtility::ToJson(sample);
  Sample again;
  try {
    // Unlike the fuzzed text, this one came from the writer, so a JsonError here is a failure.
    again = Engine::JsonUtility::FromJson<Sample>(written);
  } catch (const Engine::JsonError& error) {
    Fail("the written text does not read", written, error.what());
  }
  // Records are compared through their written text, as Sample defines no equality of its own.
  if (Engine::JsonUtility::ToJson(again) != written)
    Fail("read back as another record", written, Engine::JsonUtility::ToJson(again));
  return 0;
}
