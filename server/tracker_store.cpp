/*
 * Picks a storage backend from a location string and supplies the parts that both backends share:
 * scope guards for transactions and savepoints, UTF-8 checking and repair, and a JSON export. The
 * guards hold only a store reference and an open flag, and reach the backend through its protected
 * virtual calls. A savepoint must live inside a transaction, and destroying either guard
 * unfinished undoes its work. Dump() reads the tables through Query(), and PerPlayer() regroups
 * that result in memory without touching a database.
 */
#include "server/tracker_store.h"

#include "server/tracker_schema.h"

namespace Tracker {

std::unique_ptr<TrackerStore> OpenSqliteStore(const std::string& path, bool readOnly);
std::unique_ptr<TrackerStore> OpenPostgresStore(const std::string& uri, bool readOnly);

namespace {

// Columns whose text holds JSON are dumped as JSON values.
bool IsJsonColumn(std::string_view name) { return name.size() > 5 && name.substr(name.size() - 5) == "_json"; }

constexpr std::string_view kSqlitePrefix = "sqlite:";

// Length of the UTF-8 sequence at `text[i]`, or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  // Bytes are compared as unsigned, since a plain char may be signed and 0xC3 would then read as
  // negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  // NUL is valid UTF-8 but is refused here, because PostgreSQL text cannot hold it.
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Bounds of the second byte. Some lead bytes narrow them to exclude overlong forms and values
  // above U+10FFFF: E0 80 80 fails because E0 needs at least A0.
  unsigned char low = 0x80, high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    // Continuation bytes, C0 and C1 (overlong only) and F5 to FF cannot start a sequence.
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a truncated
  // sequence.
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return n;
}

}  // namespace

namespace detail {

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Advances a single byte so that valid text right after a bad byte survives. A cut-off E2 82
      // at the end therefore yields two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace detail

std::unique_ptr<TrackerStore> TrackerStore::Open(const std::string& location, bool readOnly) {
  if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0) {
    return OpenPostgresStore(location, readOnly);
  }
  std::string path = location;
  if (path.rfind(kSqlitePrefix, 0) == 0) path = path.substr(kSqlitePrefix.size());
  // Reached for an empty location or a bare "sqlite:". SQLite would accept an empty name and open
  // a temporary database, losing the data on close.
  if (path.empty()) throw StoreError("tracker store: no database path in \"" + location + "\"");
  return OpenSqliteStore(path, readOnly);
}

TrackerStore::Transaction::Transaction(TrackerStore& store) : store_(store) { store_.Begin(); }

TrackerStore::Transaction::~Transaction() {
  if (open_) store_.RollbackNow();
}

void TrackerStore::Transaction::Commit() {
  open_ = false;  // a failed commit leaves nothing open to roll back
  store_.CommitNow();
}

TrackerStore::Savepoint::Savepoint(TrackerStore& store) : store_(store) { store_.SavepointNow(); }

TrackerStore::Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    // Destructors are noexcept by default, so a StoreError escaping from here would terminate the
    // process.
    store_.RollbackToSavepointNow();
  } catch (const StoreError&) {
    // The enclosing transaction fails at its commit and is rolled back whole.
  }
}

void TrackerStore::Savepoint::Release() {
  // The flag is cleared only after the release succeeds; if this throws, the destructor still
  // rolls back to the savepoint.
  store_.ReleaseNow();
  open_ = false;
}

nlohmann::ordered_json TrackerStore::Dump() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::string_view table : kTables) {
    nlohmann::ordered_json rows =
        Query("SELECT * FROM " + std::string(table) + " ORDER BY " + std::string(KeyColumn(table)));
    for (auto& row : rows) {
      nlohmann::ordered_json fixed = nlohmann::ordered_json::object();
      for (auto& [name, value] : row.items()) {
        if (IsJsonColumn(name) && value.is_string()) {
          // The suffix is dropped, so "data_json" becomes "data". Text that does not parse gives a
          // discarded value instead of an exception, and a NULL column keeps its full name.
          fixed[name.substr(0, name.size() - 5)] =
              nlohmann::ordered_json::parse(value.get<std::string>(), nullptr, /*allow_exceptions=*/false);
        } else {
          fixed[name] = std::move(value);
        }
      }
      row = std::move(fixed);
    }
    out[std::string(table)] = std::move(rows);
  }
  return out;
}

nlohmann::ordered_json PerPlayer(const nlohmann::ordered_json& dump) {
  using Json = nlohmann::ordered_json;
  Json players = Json::array();
  auto rowsOf = [&](const char* table) -> const Json& {
    // Static because the lambda returns a reference, which must outlive the call when a table is
    // absent from the dump.
    static const Json kEmpty = Json::array();
    auto found = dump.find(table);
    return found == dump.end() ? kEmpty : *found;
  };
  for (const Json& player : rowsOf("players")) {
    const Json& id = player.at("player_id");
    const Json& game = player.at("game_id");
    auto mine = [&](const Json& row) {
      // Both ids must match, as a player belongs to one game. A row lacking either column compares
      // as null and is skipped.
      return row.value("player_id", Json()) == id && row.value("game_id", Json()) == game;
    };
    Json sessions = Json::array();
    std::int64_t seconds = 0;
    for (const Json& row : rowsOf("session_records")) {
      if (!mine(row)) continue;
      const std::int64_t duration = row.value("duration", std::int64_t{0});
      // Summed over the player's rows: durations of 30 and 45 give session_seconds 75.
      seconds += duration;
      sessions.push_back({{"key", row.at("record_key")},
                          {"duration", duration},
                          {"impressions", row.value("impression_data", std::string())}});
    }
    // Kept apart from the session total, so neither figure includes the other.
    std::int64_t legacySeconds = 0;
    for (const Json& row : rowsOf("legacy_sessions")) {
      if (mine(row)) legacySeconds += row.value("duration", std::int64_t{0});
    }
    Json progress = Json::array();
    for (const Json& row : rowsOf("progress")) {
      if (!mine(row)) continue;
      progress.push_back({{"step", row.at("step_name")},
                          {"status", row.at("status")},
                          {"count", row.at("step_count")},
                          {"duration", row.at("step_duration")}});
    }
    Json uploads = Json::array();
    for (const Json& row : rowsOf("progress_uploads")) {
      if (mine(row)) uploads.push_back(row.at("upload_id"));
    }
    Json payments = Json::array();
    for (const Json& row : rowsOf("payments")) {
      if (!mine(row)) continue;
      payments.push_back({{"subscription", row.at("is_subscription")},
                          {"price", row.at("price")},
                          {"currency", row.at("currency")},
                          {"user_initiated", row.at("user_initiated")}});
    }
    // A player with no matching rows is still listed, with zero seconds and empty arrays.
    players.push_back({{"player_id", id},
                       {"game_id", game},
                       {"device_id", player.at("device_id")},
                       {"session_seconds", seconds},
                       {"sessions", std::move(sessions)},
                       {"legacy_session_seconds", legacySeconds},
                       {"progress", std::move(progress)},
                       {"progress_uploads", std::move(uploads)},
                       {"payments", std::move(payments)}});
  }
  return players;
}

}  // namespace Tracker
