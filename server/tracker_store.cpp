#include "server/tracker_store.h"

#include <sqlite3.h>

#include <array>

namespace Tracker {
namespace detail {
void DatabaseCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
}  // namespace detail

namespace {

// Tables in dump order. Every report table carries the game id and the time it was received
// (Unix milliseconds of the server's clock).
constexpr std::array<std::string_view, 13> kTables = {
    "players",        "installs",         "legacy_sessions", "session_records",
    "confirmed_keys", "progress_uploads", "progress",        "payments",
    "push_tokens",    "ab_attributes",    "advertiser_ids",  "performance",
    "exchanges"};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players (
  player_id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  UNIQUE (game_id, device_id));
CREATE TABLE IF NOT EXISTS installs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  platform INTEGER, environment INTEGER, device_id TEXT, user_age INTEGER, lang TEXT,
  device_model TEXT, device_os TEXT, client_version TEXT, advertiser_id TEXT, ref_source TEXT,
  adjust_id TEXT, received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS legacy_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  duration INTEGER, rewarded_watched INTEGER, interstitial_watched INTEGER,
  banner_watched INTEGER, received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS session_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  record_key TEXT NOT NULL, duration INTEGER, impression_data TEXT,
  received_ms INTEGER NOT NULL, UNIQUE (game_id, record_key));
CREATE TABLE IF NOT EXISTS confirmed_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, record_key TEXT NOT NULL,
  received_ms INTEGER NOT NULL, UNIQUE (game_id, record_key));
CREATE TABLE IF NOT EXISTS progress_uploads (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  upload_id TEXT NOT NULL, records INTEGER NOT NULL, received_ms INTEGER NOT NULL,
  UNIQUE (game_id, upload_id));
CREATE TABLE IF NOT EXISTS progress (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  step_name TEXT, step_count INTEGER, step_duration INTEGER, status INTEGER,
  received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  is_subscription INTEGER, receipt TEXT, price TEXT, currency TEXT, user_initiated INTEGER,
  received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS push_tokens (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  push_token TEXT, received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ab_attributes (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  ab_test_id INTEGER, ab_test_group INTEGER, received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS advertiser_ids (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, player_id INTEGER NOT NULL,
  advertiser_id TEXT, received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS performance (
  id INTEGER PRIMARY KEY AUTOINCREMENT, game_id INTEGER NOT NULL, device_model TEXT,
  device_os TEXT, quality_setting INTEGER, initial_fps INTEGER, final_fps INTEGER,
  received_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS exchanges (
  id INTEGER PRIMARY KEY AUTOINCREMENT, received_ms INTEGER NOT NULL, endpoint TEXT NOT NULL,
  http_status INTEGER NOT NULL, return_code INTEGER, fault TEXT, fields_json TEXT,
  content_length INTEGER, transfer_encoding TEXT, expect TEXT, content_type TEXT);
)sql";

// Columns whose text holds JSON are dumped as JSON values.
bool IsJsonColumn(std::string_view name) {
  return name.size() > 5 && name.substr(name.size() - 5) == "_json";
}

}  // namespace

TrackerStore::TrackerStore(const std::string& path, bool readOnly) {
  sqlite3* raw = nullptr;
  const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  db_.reset(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) Fail("open " + path);
  sqlite3_busy_timeout(db_.get(), 5000);
  if (!readOnly) {
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=NORMAL");
    Execute(kSchema);
  }
}

TrackerStore::~TrackerStore() {
  statements_.clear();  // statements go before the connection
}

void TrackerStore::Fail(std::string_view what) {
  std::string text = "tracker store: " + std::string(what);
  if (db_) text += ": " + std::string(sqlite3_errmsg(db_.get()));
  throw StoreError(text);
}

void TrackerStore::Execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StoreError("tracker store: " + text);
  }
}

sqlite3_stmt* TrackerStore::Prepare(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    sqlite3_reset(found->second.get());
    sqlite3_clear_bindings(found->second.get());
    return found->second.get();
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    Fail("prepare");
  }
  return statements_.emplace(sql, Statement(raw)).first->second.get();
}

TrackerStore::Transaction::Transaction(TrackerStore& store) : store_(store) {
  store_.Execute("BEGIN IMMEDIATE");
}

TrackerStore::Transaction::~Transaction() {
  if (open_) sqlite3_exec(store_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TrackerStore::Transaction::Commit() {
  store_.Execute("COMMIT");
  open_ = false;
}

void TrackerStore::Step(const std::string& sql) {
  sqlite3_stmt* stmt = Prepare(sql);
  if (sqlite3_step(stmt) != SQLITE_DONE) Fail(sql);
}

TrackerStore::Savepoint::Savepoint(TrackerStore& store) : store_(store) { store_.Step("SAVEPOINT request"); }

TrackerStore::Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    store_.Step("ROLLBACK TO request");
    store_.Step("RELEASE request");
  } catch (const StoreError&) {
    // The enclosing transaction fails at its commit and is rolled back whole.
  }
}

void TrackerStore::Savepoint::Release() {
  store_.Step("RELEASE request");
  open_ = false;
}

std::int64_t TrackerStore::PlayerForDevice(std::int64_t gameId, const std::string& deviceId,
                                           std::int64_t nowMs) {
  sqlite3_stmt* insert = Prepare(
      "INSERT OR IGNORE INTO players (game_id, device_id, created_ms) VALUES (?1, ?2, ?3)");
  sqlite3_bind_int64(insert, 1, gameId);
  sqlite3_bind_text(insert, 2, deviceId.data(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 3, nowMs);
  if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert player");
  sqlite3_stmt* select = Prepare("SELECT player_id FROM players WHERE game_id = ?1 AND device_id = ?2");
  sqlite3_bind_int64(select, 1, gameId);
  sqlite3_bind_text(select, 2, deviceId.data(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(select) != SQLITE_ROW) Fail("select player");
  return sqlite3_column_int64(select, 0);
}

bool TrackerStore::IsPlayerOf(std::int64_t gameId, std::int64_t playerId) {
  sqlite3_stmt* select = Prepare("SELECT 1 FROM players WHERE game_id = ?1 AND player_id = ?2");
  sqlite3_bind_int64(select, 1, gameId);
  sqlite3_bind_int64(select, 2, playerId);
  const int rc = sqlite3_step(select);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("select player");
  return rc == SQLITE_ROW;
}

bool TrackerStore::Insert(std::string_view table, const std::vector<ColumnValue>& values,
                          bool ignoreExisting) {
  // The statement text is made of table and column names from the endpoint table only; every
  // value is a bound parameter.
  std::string sql = ignoreExisting ? "INSERT OR IGNORE INTO " : "INSERT INTO ";
  sql += table;
  sql += " (";
  std::string params;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      sql += ", ";
      params += ", ";
    }
    sql += values[i].column;
    params += "?" + std::to_string(i + 1);
  }
  sql += ") VALUES (" + params + ")";
  sqlite3_stmt* stmt = Prepare(sql);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const SqlValue& v = values[i].value;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(stmt, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt, index);
    }
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) Fail("insert into " + std::string(table));
  return sqlite3_changes(db_.get()) > 0;
}

nlohmann::ordered_json TrackerStore::Dump() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::string_view table : kTables) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    sqlite3_stmt* stmt = Prepare("SELECT * FROM " + std::string(table) + " ORDER BY rowid");
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        const std::string name = sqlite3_column_name(stmt, c);
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            row[name] = sqlite3_column_int64(stmt, c);
            break;
          case SQLITE_FLOAT:
            row[name] = sqlite3_column_double(stmt, c);
            break;
          case SQLITE_NULL:
            row[name] = nullptr;
            break;
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            std::string value = text ? std::string(text, sqlite3_column_bytes(stmt, c)) : "";
            if (IsJsonColumn(name)) {
              row[name.substr(0, name.size() - 5)] =
                  nlohmann::ordered_json::parse(value, nullptr, /*allow_exceptions=*/false);
            } else {
              row[name] = std::move(value);
            }
          }
        }
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) Fail("dump " + std::string(table));
    out[std::string(table)] = std::move(rows);
  }
  return out;
}

nlohmann::ordered_json PerPlayer(const nlohmann::ordered_json& dump) {
  using Json = nlohmann::ordered_json;
  Json players = Json::array();
  auto rowsOf = [&](const char* table) -> const Json& {
    static const Json kEmpty = Json::array();
    auto found = dump.find(table);
    return found == dump.end() ? kEmpty : *found;
  };
  for (const Json& player : rowsOf("players")) {
    const Json& id = player.at("player_id");
    const Json& game = player.at("game_id");
    auto mine = [&](const Json& row) { return row.value("player_id", Json()) == id && row.value("game_id", Json()) == game; };
    Json sessions = Json::array();
    std::int64_t seconds = 0;
    for (const Json& row : rowsOf("session_records")) {
      if (!mine(row)) continue;
      const std::int64_t duration = row.value("duration", std::int64_t{0});
      seconds += duration;
      sessions.push_back({{"key", row.at("record_key")}, {"duration", duration},
                          {"impressions", row.value("impression_data", std::string())}});
    }
    std::int64_t legacySeconds = 0;
    for (const Json& row : rowsOf("legacy_sessions")) {
      if (mine(row)) legacySeconds += row.value("duration", std::int64_t{0});
    }
    Json progress = Json::array();
    for (const Json& row : rowsOf("progress")) {
      if (!mine(row)) continue;
      progress.push_back({{"step", row.at("step_name")}, {"status", row.at("status")},
                          {"count", row.at("step_count")}, {"duration", row.at("step_duration")}});
    }
    Json uploads = Json::array();
    for (const Json& row : rowsOf("progress_uploads")) {
      if (mine(row)) uploads.push_back(row.at("upload_id"));
    }
    Json payments = Json::array();
    for (const Json& row : rowsOf("payments")) {
      if (!mine(row)) continue;
      payments.push_back({{"subscription", row.at("is_subscription")}, {"price", row.at("price")},
                          {"currency", row.at("currency")}, {"user_initiated", row.at("user_initiated")}});
    }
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
