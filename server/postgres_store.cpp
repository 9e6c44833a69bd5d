// The PostgreSQL backend (libpq): the same schema as SQLite, so several tracker processes on
// several machines can serve one game from one database. Every rule that keeps a report once is
// a unique constraint of the database, and inserts that may repeat use ON CONFLICT DO NOTHING,
// so the rules hold across processes. Statements are prepared once per connection.

#include <libpq-fe.h>

#include <map>

#include "server/tracker_schema.h"
#include "server/tracker_store.h"

namespace Tracker {
namespace {

// Type ids of the result columns that are read as numbers (from PostgreSQL's catalogue).
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kBool = 16;
// One advisory lock id that serializes schema creation between tracker processes.
constexpr long long kSchemaLock = 0x746f6c676d;

struct ConnectionCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

class PostgresStore final : public TrackerStore {
 public:
  PostgresStore(const std::string& uri, bool readOnly) {
    conn_.reset(PQconnectdb(uri.c_str()));
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) Fail("connect");
    Execute("SET client_min_messages = warning");
    if (!readOnly) {
      Execute("BEGIN");
      Execute("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")");
      Execute(SchemaSql(Dialect::Postgres));
      Execute("COMMIT");
    }
  }

  const char* Backend() const override { return "postgresql"; }

  std::int64_t PlayerForDevice(std::int64_t gameId, const std::string& deviceId, std::int64_t nowMs) override {
    Run("INSERT INTO players (game_id, device_id, created_ms) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
        {gameId, deviceId, nowMs}, PGRES_COMMAND_OK);
    Result r =
        Run("SELECT player_id FROM players WHERE game_id = $1 AND device_id = $2", {gameId, deviceId}, PGRES_TUPLES_OK);
    if (PQntuples(r.get()) != 1) throw StoreError("tracker store: select player: no row");
    return std::stoll(PQgetvalue(r.get(), 0, 0));
  }

  bool IsPlayerOf(std::int64_t gameId, std::int64_t playerId) override {
    Result r = Run("SELECT 1 FROM players WHERE game_id = $1 AND player_id = $2", {gameId, playerId}, PGRES_TUPLES_OK);
    return PQntuples(r.get()) > 0;
  }

  bool Insert(std::string_view table, const std::vector<ColumnValue>& values, bool ignoreExisting) override {
    // Table and column names come from the endpoint table only; every value is a parameter.
    std::string sql = "INSERT INTO ";
    sql += table;
    sql += " (";
    std::string params;
    std::vector<SqlValue> bound;
    bound.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) {
        sql += ", ";
        params += ", ";
      }
      sql += values[i].column;
      params += "$" + std::to_string(i + 1);
      bound.push_back(values[i].value);
    }
    sql += ") VALUES (" + params + ")";
    if (ignoreExisting) sql += " ON CONFLICT DO NOTHING";
    Result r = Run(sql, bound, PGRES_COMMAND_OK);
    return std::string_view(PQcmdTuples(r.get())) != "0";
  }

  nlohmann::ordered_json Query(const std::string& sql, const std::vector<SqlValue>& params) override {
    Result r = Run(sql, params, PGRES_TUPLES_OK);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const int count = PQntuples(r.get());
    const int columns = PQnfields(r.get());
    for (int i = 0; i < count; ++i) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int c = 0; c < columns; ++c) {
        const char* name = PQfname(r.get(), c);
        if (PQgetisnull(r.get(), i, c)) {
          row[name] = nullptr;
          continue;
        }
        const char* text = PQgetvalue(r.get(), i, c);
        switch (PQftype(r.get(), c)) {
          case kInt2:
          case kInt4:
          case kInt8:
            row[name] = std::stoll(text);
            break;
          case kFloat4:
          case kFloat8:
            row[name] = std::stod(text);
            break;
          case kBool:
            row[name] = text[0] == 't';
            break;
          default:
            row[name] = std::string(text, static_cast<std::size_t>(PQgetlength(r.get(), i, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 protected:
  void Begin() override { Execute("BEGIN"); }
  void CommitNow() override {
    Execute("COMMIT");
    // A COMMIT of a failed transaction answers ROLLBACK without an error.
    if (std::string_view(PQcmdStatus(last_.get())) != "COMMIT") {
      throw StoreError("tracker store: the transaction was rolled back");
    }
  }
  void RollbackNow() noexcept override { Result r(PQexec(conn_.get(), "ROLLBACK")); }
  void SavepointNow() override { Execute("SAVEPOINT request"); }
  void ReleaseNow() override { Execute("RELEASE SAVEPOINT request"); }
  void RollbackToSavepointNow() override {
    Execute("ROLLBACK TO SAVEPOINT request");
    Execute("RELEASE SAVEPOINT request");
  }

 private:
  [[noreturn]] void Fail(std::string_view what, const PGresult* result = nullptr) {
    std::string text = "tracker store: " + std::string(what);
    const char* message = result ? PQresultErrorMessage(result) : (conn_ ? PQerrorMessage(conn_.get()) : nullptr);
    if (message && *message) {
      std::string m = message;
      while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
      text += ": " + m;
    }
    throw StoreError(text);
  }

  void Execute(const std::string& sql) {
    CountRoundTrip();
    last_.reset(PQexec(conn_.get(), sql.c_str()));
    const ExecStatusType status = last_ ? PQresultStatus(last_.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(sql, last_.get());
  }

  // Runs `sql` as a statement prepared once per connection, with text parameters.
  Result Run(const std::string& sql, const std::vector<SqlValue>& params, ExecStatusType expected) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
      const std::string name = "s" + std::to_string(prepared_.size());
      Result prepared(PQprepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr));
      if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail("prepare", prepared.get());
      found = prepared_.emplace(sql, name).first;
    }
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const SqlValue& v = params[i];
      if (const auto* n = std::get_if<std::int64_t>(&v)) {
        texts[i] = std::to_string(*n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        texts[i] = std::to_string(*d);
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        // The database holds UTF-8 text; the service refuses other field text, and what is
        // logged of a request (paths, header values) is made UTF-8 here.
        texts[i] = detail::IsValidUtf8(*s) ? *s : detail::ValidUtf8(*s);
      } else {
        continue;  // NULL
      }
      values[i] = texts[i].c_str();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    CountRoundTrip();
    Result r(PQexecPrepared(conn_.get(), found->second.c_str(), static_cast<int>(params.size()), values.data(),
                            lengths.data(), nullptr, 0));
    if (!r || PQresultStatus(r.get()) != expected) Fail("statement", r.get());
    return r;
  }

  std::unique_ptr<PGconn, ConnectionCloser> conn_;
  Result last_;
  std::map<std::string, std::string> prepared_;  // SQL text -> statement name
};

}  // namespace

std::unique_ptr<TrackerStore> OpenPostgresStore(const std::string& uri, bool readOnly) {
  return std::make_unique<PostgresStore>(uri, readOnly);
}

}  // namespace Tracker
