/*
 * Turns stored tracker rows into JSON arrays for charts, with SQL doing the counting and C++ the
 * parts that depend on order or calendar. The per-day functions merge query results into a map
 * keyed by day number, and a shared helper then fills the gaps and writes the dates. Session
 * lengths are rebuilt from partial records and dropped into fixed buckets, progress steps are
 * sorted by level number, and refused requests get a readable reason. The functions share nothing
 * but constants and take the store as an argument, so they can be called in any order.
 */
#include "server/dashboard_queries.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace Tracker {
namespace {

// The per-day queries spell the same number out in their SQL, so day numbers from the database and
// from IsoTime count the same days. Change them together.
constexpr std::int64_t kDayMs = 86400000;

// The day numbers a series spans: from its first to its last day, at most kMaxDays.
std::pair<std::int64_t, std::int64_t> Span(const std::map<std::int64_t, nlohmann::ordered_json>& days) {
  // `days` must not be empty, since rbegin() and begin() are dereferenced; Series returns before
  // calling when it is. With days 10 to 100 stored, the span is max(10, 100 - 60 + 1) = 41 to 100,
  // which is 60 days.
  const std::int64_t last = days.rbegin()->first;
  return {std::max(days.begin()->first, last - kMaxDays + 1), last};
}

// Counts per day from rows {"day", "n"} of a query, into member `name` of each day's object.
void AddCounts(std::map<std::int64_t, nlohmann::ordered_json>& days, const nlohmann::ordered_json& rows,
               const char* name) {
  for (const auto& row : rows) {
    // operator[] creates a missing day, so a second call with another `name` adds its member to
    // days the first call made and creates those it lacked.
    days[row.at("day").get<std::int64_t>()][name] = row.at("n").get<std::int64_t>();
  }
}

// Every day of the span, with 0 for each of `names` missing.
nlohmann::ordered_json Series(std::map<std::int64_t, nlohmann::ordered_json>& days,
                              std::initializer_list<const char*> names) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (days.empty()) return out;
  const auto [first, last] = Span(days);
  // Walks day numbers rather than map entries, which is what puts days without rows into the
  // result. Days before `first` stay in the map but are left out.
  for (std::int64_t day = first; day <= last; ++day) {
    nlohmann::ordered_json entry = {{"day", DayText(day)}};
    const auto found = days.find(day);
    for (const char* name : names) {
      // The end() test must come first: a gap day has no entry to look into. A day that is present
      // may still lack one of the names, for example activity without installs.
      entry[name] = found != days.end() && found->second.contains(name) ? found->second[name].get<std::int64_t>() : 0;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

struct Bucket {
  const char* label;
  std::int64_t from;  // seconds, inclusive
  std::int64_t to;    // exclusive; 0 for the open last bucket
};

// Entries must stay in ascending order, each starting where the one before ends, because BucketOf
// tests `to` alone and never reads `from`.
constexpr std::array<Bucket, 8> kBuckets = {{{"< 30 s", 0, 30},
                                             {"30–60 s", 30, 60},
                                             {"1–2 min", 60, 120},
                                             {"2–5 min", 120, 300},
                                             {"5–10 min", 300, 600},
                                             {"10–20 min", 600, 1200},
                                             {"20–30 min", 1200, 1800},
                                             {"≥ 30 min", 1800, 0}}};

// The bucket of a session `seconds` long.
std::size_t BucketOf(std::int64_t seconds) {
  // Stops before the last bucket, whose `to` of 0 is a marker and no limit. 45 fails 45 < 30 and
  // passes 45 < 60, giving index 1; exactly 60 goes on to index 2. A negative length lands in the
  // first bucket.
  for (std::size_t i = 0; i + 1 < kBuckets.size(); ++i)
    if (seconds < kBuckets[i].to) return i;
  return kBuckets.size() - 1;
}

// The Unix second a session record's key ends in ("PLAYER_SECONDS"): when the record was made.
std::optional<std::int64_t> RecordSecond(const std::string& key) {
  // Searches from the end, so the part before the last underscore may itself contain underscores.
  const std::size_t cut = key.rfind('_');
  if (cut == std::string::npos) return std::nullopt;
  std::int64_t second = 0;
  const auto [end, ec] = std::from_chars(key.data() + cut + 1, key.data() + key.size(), second);
  // The number must fill the whole tail: "7_1700000000" gives 1700000000, while "7_", "7_12x" and
  // a number too large for 64 bits give nothing.
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return second;
}

// Sort key of a step name: "GameStart" first, then "L" + number by number, then anything else
// by its text.
std::tuple<int, std::int64_t, std::string> StepOrder(const std::string& step) {
  // Tuples compare left to right: group, then level, then text. "L2" gives {1, 2} and "L10" gives
  // {1, 10}, so 2 precedes 10, which plain text order would reverse. "L2b" fails the full-length
  // check below and falls into the last group.
  if (step == "GameStart") return {0, 0, step};
  if (step.size() > 1 && step[0] == 'L') {
    std::int64_t level = 0;
    const auto [ptr, ec] = std::from_chars(step.data() + 1, step.data() + step.size(), level);
    if (ec == std::errc() && ptr == step.data() + step.size()) return {1, level, step};
  }
  return {2, 0, step};
}

// Null for 0 and for codes not listed; LatestRefusals then takes its text from the fault or the
// HTTP status.
const char* ReturnCodeReason(std::int64_t code) {
  switch (code) {
    case 1:
      return "malformed request";
    case 2:
      return "unsupported API version";
    case 3:
      return "unknown game";
    case 4:
      return "wrong secret key";
    case 5:
      return "unknown player";
    case 6:
      return "unknown endpoint";
    case 7:
      return "storage failed";
    case 8:
      return "ordered fault";
    default:
      return nullptr;
  }
}

std::string IsoTime(std::int64_t ms) {
  // Rounds down for times before 1970 too, where plain division would round towards zero. For ms =
  // -1 the day is -1 and `inDay` 86399999, so the clock reads 23:59:59 and no part is negative.
  const std::int64_t day = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
  const std::int64_t inDay = ms - day * kDayMs;
  char time[64];
  std::snprintf(time, sizeof time, "T%02lld:%02lld:%02lldZ", static_cast<long long>(inDay / 3600000),
                static_cast<long long>(inDay / 60000 % 60), static_cast<long long>(inDay / 1000 % 60));
  return DayText(day) + time;
}

}  // namespace

std::string DayText(std::int64_t day) {
  // Civil date from a day count (proleptic Gregorian calendar).
  const std::int64_t z = day + 719468;
  // A Gregorian cycle of 400 years has 146097 days. The adjustment makes the division round down
  // for negative `z`, which keeps `doe` within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years are counted from 1 March here, so the leap day comes last and `mp` 0 is March. Day 0
  // gives `doy` 306, `mp` 10 and `d` 1, hence January 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: day 0 has 369 + 4
  // * 400 + 1 = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return text;
}

nlohmann::ordered_json PlayersPerDay(TrackerStore& store, std::int64_t gameId) {
  std::map<std::int64_t, nlohmann::ordered_json> days;
  AddCounts(days,
            store.Query("SELECT created_ms / 86400000 AS day, COUNT(*) AS n FROM players WHERE game_id = $1 "
                        "GROUP BY created_ms / 86400000",
                        {gameId}),
            "installs");
  // UNION ALL may repeat a player within a day; COUNT(DISTINCT player_id) counts them once.
  AddCounts(days,
            store.Query("SELECT day, COUNT(DISTINCT player_id) AS n FROM ("
                        "SELECT player_id, received_ms / 86400000 AS day FROM installs WHERE game_id = $1 "
                        "UNION ALL SELECT player_id, received_ms / 86400000 FROM legacy_sessions WHERE game_id = $1 "
                        "UNION ALL SELECT player_id, received_ms / 86400000 FROM session_records WHERE game_id = $1 "
                        "UNION ALL SELECT player_id, received_ms / 86400000 FROM progress WHERE game_id = $1 "
                        "UNION ALL SELECT player_id, received_ms / 86400000 FROM payments WHERE game_id = $1"
                        ") AS active GROUP BY day",
                        {gameId}),
            "active");
  return Series(days, {"installs", "active"});
}

nlohmann::ordered_json SessionLengths(TrackerStore& store, std::int64_t gameId) {
  std::array<std::int64_t, kBuckets.size()> counts{};
  // A legacy report is a whole session.
  for (const auto& row :
       store.Query("SELECT duration FROM legacy_sessions WHERE game_id = $1 AND duration IS NOT NULL", {gameId}))
    ++counts[BucketOf(row.at("duration").get<std::int64_t>())];
  // Session records are a session's parts: made every 30 s of play and at each pause, each
  // holding the seconds played since the one before. A player's records, in the order they
  // were made, belong to one session while each begins (made at minus seconds played) at most
  // kSessionGapSeconds after the previous one was made.
  struct Part {
    std::int64_t player;
    std::int64_t madeAt;
    std::int64_t seconds;
  };
  std::vector<Part> parts;
  for (const auto& row : store.Query(
           "SELECT player_id, record_key, duration FROM session_records WHERE game_id = $1 AND duration IS NOT NULL",
           {gameId})) {
    const std::int64_t seconds = row.at("duration").get<std::int64_t>();
    const std::optional<std::int64_t> madeAt = RecordSecond(row.at("record_key").get<std::string>());
    if (!madeAt) {
      ++counts[BucketOf(seconds)];  // a key of another form: a session of its own
      continue;
    }
    parts.push_back({row.at("player_id").get<std::int64_t>(), *madeAt, seconds});
  }
  // The grouping below needs a player's parts side by side and in the order they were made; the
  // query promises no order.
  std::sort(parts.begin(), parts.end(),
            [](const Part& a, const Part& b) { return std::tie(a.player, a.madeAt) < std::tie(b.player, b.madeAt); });
  // Each pass consumes one session. Parts made at 1030 (30 s), 1060 (30 s) and 1200 (20 s): the
  // second begins at 1030, within 1030 + 60, and joins; the third begins at 1180, past 1060 + 60,
  // and starts anew. The lengths are 60 and 20. Pauses are not added, and `next` is at least i +
  // 1, so the loop always advances.
  for (std::size_t i = 0; i < parts.size();) {
    std::int64_t length = parts[i].seconds;
    std::size_t next = i + 1;
    for (; next < parts.size() && parts[next].player == parts[i].player &&
           parts[next].madeAt - parts[next].seconds <= parts[next - 1].madeAt + kSessionGapSeconds;
         ++next)
      length += parts[next].seconds;
    ++counts[BucketOf(length)];
    i = next;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    const Bucket& b = kBuckets[i];
    out.push_back({{"label", b.label},
                   {"from", b.from},
                   {"to", b.to == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(b.to)},
                   {"sessions", counts[i]}});
  }
  return out;
}

nlohmann::ordered_json LevelFunnel(TrackerStore& store, std::int64_t gameId) {
  // The cast gives the sum a 64-bit integer type whatever type the backend's SUM returns.
  nlohmann::ordered_json rows = store.Query(
      "SELECT step_name, status, CAST(SUM(step_count) AS BIGINT) AS count, "
      "COUNT(DISTINCT player_id) AS players FROM progress "
      "WHERE game_id = $1 AND step_name IS NOT NULL AND status IS NOT NULL AND step_count > 0 "
      "GROUP BY step_name, status",
      {gameId});
  std::vector<nlohmann::ordered_json> steps(rows.begin(), rows.end());
  // Sorted here because SQL text order would put "L10" before "L2". Grouping leaves one row per
  // step and status, so no two rows tie.
  std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
    return std::make_pair(StepOrder(a.at("step_name").template get<std::string>()),
                          a.at("status").template get<std::int64_t>()) <
           std::make_pair(StepOrder(b.at("step_name").template get<std::string>()),
                          b.at("status").template get<std::int64_t>());
  });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : steps) {
    out.push_back({{"step", row.at("step_name")},
                   {"status", row.at("status")},
                   {"players", row.at("players")},
                   {"count", row.at("count")}});
  }
  return out;
}

nlohmann::ordered_json PaymentsPerDay(TrackerStore& store, std::int64_t gameId) {
  std::map<std::int64_t, nlohmann::ordered_json> days;
  AddCounts(days,
            store.Query("SELECT received_ms / 86400000 AS day, COUNT(*) AS n FROM payments WHERE game_id = $1 "
                        "GROUP BY received_ms / 86400000",
                        {gameId}),
            "payments");
  return Series(days, {"payments"});
}

nlohmann::ordered_json LatestRefusals(TrackerStore& store, int limit) {
  // "Latest" follows the row id, not `received_ms`.
  const nlohmann::ordered_json rows = store.Query(
      "SELECT received_ms, endpoint, http_status, return_code, fault FROM exchanges "
      "WHERE http_status <> 200 OR (return_code IS NOT NULL AND return_code <> 0) OR fault IS NOT NULL "
      "ORDER BY id DESC LIMIT $1",
      {std::int64_t{limit}});
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    std::string reason;
    if (!row.at("return_code").is_null()) {
      if (const char* text = ReturnCodeReason(row.at("return_code").get<std::int64_t>())) reason = text;
    }
    // A known code and a fault are joined, as in "ordered fault: status=500"; a fault alone stands
    // without the colon.
    if (!row.at("fault").is_null()) {
      reason += (reason.empty() ? "" : ": ") + row.at("fault").get<std::string>();
    }
    // Reached when there is no fault and the code is null, 0 or not listed. An unlisted code under
    // status 200 reads "HTTP 200", with the number itself still in "code".
    if (reason.empty()) reason = "HTTP " + std::to_string(row.at("http_status").get<std::int64_t>());
    out.push_back({{"time", IsoTime(row.at("received_ms").get<std::int64_t>())},
                   {"endpoint", row.at("endpoint")},
                   {"status", row.at("http_status")},
                   {"code", row.at("return_code")},
                   {"reason", reason}});
  }
  return out;
}

}  // namespace Tracker
