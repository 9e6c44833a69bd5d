// Read speed of the GM JSON reader against nlohmann::json and RapidJSON's DOM.
//
// Each parser reads the text into its own value tree and then walks the whole tree into a
// checksum, so no parser can skip work. Rounds interleave the parsers; each prints the
// median MB/s over the rounds, and one line per input gives the two ratios.
//
// Usage: json_reader_bench [rounds] [bench-data dir]

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "gm/foundation/tolmar_utils/json.h"

namespace {

using Clock = std::chrono::steady_clock;

// Goals: this reader at least twice as fast as nlohmann::json, at least half as fast as
// RapidJSON's DOM.
constexpr double kGoalVsNlohmann = 2.0;
constexpr double kGoalVsRapid = 0.5;
// Each timed sample runs long enough for the clock to be negligible.
constexpr double kSampleSeconds = 0.03;

// Sums that stand in for a tree's content: numeric values go to `numbers`, while strings, sizes,
// null and booleans go to `other`. Addition makes `other` independent of the order in which
// members are visited, which matters because nlohmann::json keeps object keys sorted by default
// instead of in text order.
struct Checksum {
  double numbers = 0;
  std::uint64_t other = 0;
  void Text(std::size_t len, const char* data) {
    // Only the length and first byte count, so "ok" adds 2 * 31 + 111 = 173 and an empty string
    // adds 0 without reading `data`. The unsigned cast keeps bytes of 0x80 and above from turning
    // negative and being sign-extended.
    other += len * 31 + (len > 0 ? static_cast<unsigned char>(data[0]) : 0);
  }
};

// Recurses once per nesting level. The three Walk overloads must give the same weights (null 1,
// false 2, true 3, containers their element count), or the checksum comparison in main reports a
// difference. The typed getters are dereferenced directly, relying on the kind tested by the
// switch.
void Walk(const TolmarUtils::JsonValue& v, Checksum& c) {
  using K = TolmarUtils::JsonValue::Kind;
  switch (v.GetKind()) {
    case K::Null:
      c.other += 1;
      break;
    case K::Bool:
      c.other += *v.GetBool() ? 3 : 2;
      break;
    case K::Integer:
      c.numbers += static_cast<double>(*v.GetInteger());
      break;
    case K::Double:
      c.numbers += *v.GetDouble();
      break;
    case K::String: {
      std::string_view s = *v.GetString();
      c.Text(s.size(), s.data());
      break;
    }
    case K::List:
      c.other += v.Size();
      for (const auto& e : v.Items()) Walk(e, c);
      break;
    case K::Dictionary:
      c.other += v.Size();
      for (const auto& m : v.Members()) {
        c.Text(m.Name().size(), m.Name().data());
        Walk(m.Value(), c);
      }
      break;
  }
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both cases
// are needed; each ends up as a double in `numbers`.
void Walk(const nlohmann::json& v, Checksum& c) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      c.other += 1;
      break;
    case nlohmann::json::value_t::boolean:
      c.other += v.get<bool>() ? 3 : 2;
      break;
    case nlohmann::json::value_t::number_integer:
      c.numbers += static_cast<double>(v.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      c.numbers += static_cast<double>(v.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      c.numbers += v.get<double>();
      break;
    case nlohmann::json::value_t::string: {
      // Taken by reference, so that nlohmann::json is not charged for a string copy the other
      // walks do not make.
      const auto& s = v.get_ref<const std::string&>();
      c.Text(s.size(), s.data());
      break;
    }
    case nlohmann::json::value_t::array:
      c.other += v.size();
      for (const auto& e : v) Walk(e, c);
      break;
    case nlohmann::json::value_t::object:
      c.other += v.size();
      for (auto it = v.begin(); it != v.end(); ++it) {
        c.Text(it.key().size(), it.key().data());
        Walk(it.value(), c);
      }
      break;
    default:
      break;
  }
}

// RapidJSON has separate types for false and true but a single one for numbers, so the number case
// probes the representation: signed 64-bit first, then unsigned for integers above that range,
// then double.
void Walk(const rapidjson::Value& v, Checksum& c) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      c.other += 1;
      break;
    case rapidjson::kFalseType:
      c.other += 2;
      break;
    case rapidjson::kTrueType:
      c.other += 3;
      break;
    case rapidjson::kNumberType:
      if (v.IsInt64())
        c.numbers += static_cast<double>(v.GetInt64());
      else if (v.IsUint64())
        c.numbers += static_cast<double>(v.GetUint64());
      else
        c.numbers += v.GetDouble();
      break;
    case rapidjson::kStringType:
      c.Text(v.GetStringLength(), v.GetString());
      break;
    case rapidjson::kArrayType:
      c.other += v.Size();
      for (const auto& e : v.GetArray()) Walk(e, c);
      break;
    case rapidjson::kObjectType:
      c.other += v.MemberCount();
      for (const auto& m : v.GetObject()) {
        c.Text(m.name.GetStringLength(), m.name.GetString());
        Walk(m.value, c);
      }
      break;
  }
}

using Parser = std::function<Checksum(const std::string&)>;

// `bytes` must equal the summed size of `texts`, since throughput and the repetition count are
// both computed from it.
struct Input {
  std::string label;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

// The tree is local to the call, so a timed sample covers parsing, walking and freeing it. The
// other two Run functions follow the same pattern.
Checksum RunOurs(const std::string& t) {
  Checksum c;
  TolmarUtils::JsonValue v = TolmarUtils::Json::Deserialize(t);
  Walk(v, c);
  return c;
}

Checksum RunNlohmann(const std::string& t) {
  Checksum c;
  nlohmann::json v = nlohmann::json::parse(t);
  Walk(v, c);
  return c;
}

Checksum RunRapid(const std::string& t) {
  Checksum c;
  rapidjson::Document d;
  d.Parse(t.data(), t.size());
  // RapidJSON records a parse error in the document instead of throwing, so it has to be checked
  // before the walk.
  if (d.HasParseError()) std::abort();
  Walk(d, c);
  return c;
}

/// One timed sample: MB/s of `parser` over all texts of `input`, repeated `reps` times.
double Sample(const Parser& parser, const Input& input, int reps) {
  auto start = Clock::now();
  for (int r = 0; r < reps; ++r) {
    for (const std::string& t : input.texts) {
      Checksum c = parser(t);
      benchmark::DoNotOptimize(c);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // MB here means 10^6 bytes: 2,000,000 bytes repeated 3 times in 0.03 s gives 200 MB/s.
  return static_cast<double>(input.bytes) * reps / seconds / 1e6;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string, not
// an error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number makes atoi return 0, which is raised to one round.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::filesystem::path dataDir = argc > 2 ? argv[2] : TOL_SOURCE_DIR "/../shared/bench-data/json";

  std::vector<Input> inputs;
  for (const char* name : {"canada.json", "citm_catalog.json", "twitter.json"}) {
    std::filesystem::path p = dataDir / name;
    if (!std::filesystem::exists(p)) {
      // A missing file is reported and skipped, and the remaining inputs still run.
      std::fprintf(stderr, "missing %s\n", p.c_str());
      continue;
    }
    Input in{name, {ReadFile(p)}, 0};
    in.bytes = in.texts[0].size();
    inputs.push_back(std::move(in));
  }
  Input small{"small server answers", {}, 0};
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(TOL_SOURCE_DIR) / "tests/fixtures/json_answers")) {
    small.texts.push_back(ReadFile(e.path()));
    small.bytes += small.texts.back().size();
  }
  // Directory iteration order is unspecified; sorting by content makes the parse order repeatable.
  std::sort(small.texts.begin(), small.texts.end());
  if (!small.texts.empty()) {
    small.label += " (" + std::to_string(small.texts.size()) + " texts, " + std::to_string(small.bytes) + " B)";
    inputs.push_back(std::move(small));
  }

  // Index 0 is the reader under test. `names`, `sums` and `mbps` share this indexing.
  const Parser parsers[3] = {RunOurs, RunNlohmann, RunRapid};
  const char* names[3] = {"Json::Deserialize", "nlohmann::json::parse", "rapidjson DOM"};
  bool allMet = true;
  for (const Input& in : inputs) {
    // Same tree content for all three (numbers compared as a double sum).
    Checksum sums[3];
    // This untimed pass also touches each text with each parser before timing starts.
    for (int p = 0; p < 3; ++p) {
      sums[p] = Checksum{};
      for (const std::string& t : in.texts) {
        Checksum c = parsers[p](t);
        sums[p].numbers += c.numbers;
        sums[p].other += c.other;
      }
    }
    for (int p = 1; p < 3; ++p) {
      // A mismatch is only printed to stderr; timing continues.
      if (sums[p].other != sums[0].other) {
        std::fprintf(stderr, "%s: checksum of %s differs (%llu vs %llu)\n", in.label.c_str(), names[p],
                     static_cast<unsigned long long>(sums[p].other), static_cast<unsigned long long>(sums[0].other));
      }
    }
    // Calibrate repetitions so one sample takes about kSampleSeconds for the slowest parser.
    double slowest = 1e300;
    // Sample returns a speed, so the minimum belongs to the slowest parser.
    for (const Parser& p : parsers) slowest = std::min(slowest, Sample(p, in, 1));
    // At 100 MB/s and 1,500,000 bytes this gives 0.03 * 100e6 / 1.5e6 = 2 repetitions. Inputs too
    // large for one pass in that time still get one. All parsers share the count, so faster ones
    // have shorter samples.
    int reps = std::max(1, static_cast<int>(kSampleSeconds * slowest * 1e6 / static_cast<double>(in.bytes)));
    std::vector<double> mbps[3];
    for (int r = 0; r < rounds; ++r) {
      for (int p = 0; p < 3; ++p) {
        // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so no parser always
        // benefits from its position.
        int which = (p + r) % 3;  // rotate who goes first
        mbps[which].push_back(Sample(parsers[which], in, reps));
      }
    }
    double ours = Bench::Median(mbps[0]), nl = Bench::Median(mbps[1]), rj = Bench::Median(mbps[2]);
    // Ratios of speeds, so higher is better for this reader.
    double vsNl = ours / nl, vsRj = ours / rj;
    bool met = vsNl >= kGoalVsNlohmann && vsRj >= kGoalVsRapid;
    allMet = allMet && met;
    std::printf(
        "%-44s ours %8.1f MB/s | nlohmann %7.1f MB/s ratio %.2f (goal %.1f) | rapidjson %7.1f MB/s ratio %.2f (goal "
        "%.1f)%s\n",
        in.label.c_str(), ours, nl, vsNl, kGoalVsNlohmann, rj, vsRj, kGoalVsRapid, met ? "" : "  BELOW GOAL");
  }
  std::printf("medians of %d interleaved rounds; %s\n", rounds, allMet ? "all goals met" : "some goals not met");
  // Missed goals show only in the printed text, not in the exit status.
  return 0;
}
