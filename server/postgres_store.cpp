// The PostgreSQL backend (libpq): the same schema as SQLite, so several tracker processes on
// several machines can serve one game from one database. Every rule that keeps a report once is
// a unique constraint of the database, and inserts that may repeat use ON CONFLICT DO NOTHING,
// so the rules hold across processes. Statements are prepared once per connection.
//
// A lost connection (the server restarted, the network dropped) is noticed by the statement
// that meets it and re-opened, with its statements prepared again, by the next use outside a
// transaction; while that fails the store throws StoreUnavailable at once and tries again after
// a wait that doubles up to a second, so the tracker serves again about a second after the
// database is back, without a restart.
//
// A write transaction runs in libpq's pipeline mode: BEGIN, the inserts whose outcome nobody
// reads (InsertLater) and COMMIT go out without waiting, and only a statement whose result is
// needed, and the COMMIT, wait for the server, so a batch of plain reports costs one round trip.
// A failure of a statement that was not waited for shows at the next wait: the transaction (or
// the savepoint, whose RELEASE waits) fails as a whole. Players known to exist are remembered
// (players are never deleted), so the player check of a report needs no round trip either.

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "server/tracker_schema.h"
#include "server/tracker_store.h"

namespace Tracker {
namespace {

// Type ids of the result columns that are read as numbers (from PostgreSQL's catalogue).
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kBool = 16;
// One advisory lock id that serializes schema creation between tracker processes.
constexpr long long kSchemaLock = 0x746f6c676d;

// Waits between attempts to re-open a lost connection: the first at once, then doubling from
// the first wait to the last.
constexpr auto kFirstReconnectWait = std::chrono::milliseconds(50);
constexpr auto kLastReconnectWait = std::chrono::milliseconds(1000);
// Connection settings before the location's own (which override them): a connection attempt
// gives up after 3 s, and a peer that vanished without closing (host down, network cut) is
// noticed by TCP keep-alives and the user time-out within about 10 s instead of the kernel's
// minutes, so no writer hangs on a dead socket.
constexpr const char* kConnectKeys[] = {
    "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
constexpr const char* kConnectValues[] = {"3", "1", "5", "2", "2", "10000"};

using Clock = std::chrono::steady_clock;

// Players remembered as known per connection; the memory is emptied when full.
constexpr std::size_t kKnownPlayers = 1 << 16;
// Parameters of one multi-row INSERT at most (the protocol allows 65,535).
constexpr std::size_t kMaxParameters = 60000;

struct ConnectionCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

class PostgresStore final : public TrackerStore {
 public:
  PostgresStore(const std::string& uri, bool readOnly) : uri_(uri) {
    if (!Connect()) Fail("connect");
    if (!readOnly) {
      Execute("BEGIN");
      Execute("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")");
      Execute(SchemaSql(Dialect::Postgres));
      Execute("COMMIT");
    }
  }

  const char* Backend() const override { return "postgresql"; }

  std::int64_t PlayerForDevice(std::int64_t gameId, const std::string& deviceId, std::int64_t nowMs) override {
    const std::string insert =
        "INSERT INTO players (game_id, device_id, created_ms) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING";
    if (pipeline_) {
      Send(insert, {gameId, deviceId, nowMs}, Slot::Ignore);
    } else {
      Run(insert, {gameId, deviceId, nowMs}, PGRES_COMMAND_OK);
    }
    Result r =
        Run("SELECT player_id FROM players WHERE game_id = $1 AND device_id = $2", {gameId, deviceId}, PGRES_TUPLES_OK);
    if (PQntuples(r.get()) != 1) throw StoreError("tracker store: select player: no row");
    const std::int64_t player = std::stoll(PQgetvalue(r.get(), 0, 0));
    Remember(gameId, player);
    return player;
  }

  bool IsPlayerOf(std::int64_t gameId, std::int64_t playerId) override {
    if (knownPlayers_.count({gameId, playerId})) return true;
    Result r = Run("SELECT 1 FROM players WHERE game_id = $1 AND player_id = $2", {gameId, playerId}, PGRES_TUPLES_OK);
    const bool known = PQntuples(r.get()) > 0;
    if (known) Remember(gameId, playerId);
    return known;
  }

  void InsertLater(std::string_view table, const std::vector<ColumnValue>& values, bool ignoreExisting) override {
    if (!pipeline_) {
      Insert(table, values, ignoreExisting);
      return;
    }
    // Kept until the next command goes out, and then sent as one multi-row INSERT per table and
    // column list: one statement for the rows of a whole batch.
    std::string head = "INSERT INTO ";
    head += table;
    head += " (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) head += ", ";
      head += values[i].column;
    }
    head += ")";
    auto group = std::find_if(laterInserts_.begin(), laterInserts_.end(), [&](const LaterInsert& g) {
      return g.ignoreExisting == ignoreExisting && g.head == head;
    });
    if (group != laterInserts_.end() && group->values.size() + values.size() > kMaxParameters) {
      SendLaterInserts();
      group = laterInserts_.end();
    }
    if (group == laterInserts_.end()) {
      laterInserts_.push_back({std::move(head), values.size(), ignoreExisting, {}});
      group = std::prev(laterInserts_.end());
    }
    for (const ColumnValue& value : values) group->values.push_back(value.value);
  }

  bool Insert(std::string_view table, const std::vector<ColumnValue>& values, bool ignoreExisting) override {
    std::vector<SqlValue> bound;
    Result r = Run(InsertSql(table, values, ignoreExisting, bound), bound, PGRES_COMMAND_OK);
    return std::string_view(PQcmdTuples(r.get())) != "0";
  }

  // The INSERT statement of `values`, their values appended to `bound`.
  static std::string InsertSql(std::string_view table, const std::vector<ColumnValue>& values, bool ignoreExisting,
                               std::vector<SqlValue>& bound) {
    // Table and column names come from the endpoint table only; every value is a parameter.
    std::string sql = "INSERT INTO ";
    sql += table;
    sql += " (";
    std::string params;
    bound.reserve(bound.size() + values.size());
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
    return sql;
  }

  void ExecuteLater(const std::string& sql, const std::vector<SqlValue>& params) override {
    if (pipeline_) {
      Send(sql, params, Slot::Ignore);
    } else {
      Run(sql, params, PGRES_COMMAND_OK);
    }
  }

  nlohmann::ordered_json Query(const std::string& sql, const std::vector<SqlValue>& params) override {
    Result r = Run(sql, params, PGRES_TUPLES_OK);  // re-opens a lost connection outside a transaction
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
  void Begin() override {
    EnsureConnected();
    if (PQenterPipelineMode(conn_.get()) != 1) Fail("pipeline mode");
    pipeline_ = true;
    inTransaction_ = true;
    Execute("BEGIN");
  }
  void CommitNow() override {
    // A connection lost during COMMIT leaves the outcome unknown: StoreUnavailable, so the
    // batch is answered as a failure and the client's retry meets the unique constraints.
    Result commit;
    try {
      SendText("COMMIT", Slot::Wanted);
      commit = Wait();
    } catch (const StoreError&) {
      if (Connected()) Abandon();
      throw;
    }
    // A COMMIT of a failed transaction answers ROLLBACK without an error; after a failure of an
    // insert that was not waited for, the COMMIT was not even carried out.
    const bool committed = !deferredError_ && commit && std::string_view(PQcmdStatus(commit.get())) == "COMMIT";
    if (!committed) {
      const std::string why = deferredError_.value_or("");
      Abandon();
      throw StoreError("tracker store: the transaction was rolled back" + why);
    }
    EndPipeline();
    // Only what a commit made visible is remembered.
    for (const auto& player : committedCandidates_) Remember(player.first, player.second, /*committed=*/true);
    committedCandidates_.clear();
  }
  void RollbackNow() noexcept override { Abandon(); }
  void SavepointNow() override { Execute("SAVEPOINT request"); }
  void ReleaseNow() override {
    // Waits, so a failure of the request's inserts shows here, inside its savepoint.
    Execute("RELEASE SAVEPOINT request");
    if (pipeline_) {
      Wait();
      if (deferredError_) {
        const std::string why = *std::exchange(deferredError_, std::nullopt);
        CountError();
        throw StoreError("tracker store: statement" + why);
      }
    }
  }
  void RollbackToSavepointNow() override {
    committedCandidates_.clear();  // players seen inside the undone savepoint may be undone too
    Execute("ROLLBACK TO SAVEPOINT request");
    Execute("RELEASE SAVEPOINT request");
    if (pipeline_) {
      Wait();
      if (deferredError_) throw StoreError("tracker store: rollback to savepoint" + *std::exchange(deferredError_, {}));
    }
  }

 private:
  // Opens the connection (dropping a lost one and its prepared statements); false on failure,
  // with the reason in PQerrorMessage.
  bool Connect() {
    laterInserts_.clear();
    prepared_.clear();
    last_.reset();
    slots_.clear();
    pipeline_ = false;
    deferredError_.reset();
    const char* values[std::size(kConnectKeys)] = {};
    std::copy(std::begin(kConnectValues), std::end(kConnectValues), values);
    values[std::size(kConnectValues)] = uri_.c_str();  // "dbname": the location, expanded
    conn_.reset(PQconnectdbParams(kConnectKeys, values, /*expand_dbname=*/1));
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
    Execute("SET client_min_messages = warning");
    return true;
  }

  bool Connected() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }

  // Re-opens a lost connection, at most once per wait; throws StoreUnavailable while it fails.
  void EnsureConnected() {
    if (Connected()) return;
    const auto now = Clock::now();
    if (now < nextAttempt_) throw StoreUnavailable("tracker store: the database is unreachable");
    bool connected = false;
    try {
      connected = Connect();
    } catch (const StoreError&) {
      connected = false;  // lost again at once
    }
    if (connected) {
      reconnectWait_ = kFirstReconnectWait;
      CountReconnect();
      if (std::exchange(lossReported_, false)) std::fprintf(stderr, "tolgm-tracker: database connection re-opened\n");
      return;
    }
    CountError();
    if (!std::exchange(lossReported_, true)) {
      std::fprintf(stderr, "tolgm-tracker: the database is unreachable, reconnecting%s\n", ErrorText(nullptr).c_str());
    }
    nextAttempt_ = now + reconnectWait_;
    reconnectWait_ = std::min(reconnectWait_ * 2, std::chrono::duration_cast<Clock::duration>(kLastReconnectWait));
    throw StoreUnavailable("tracker store: reconnect" + ErrorText(nullptr));
  }

  std::string ErrorText(const PGresult* result) const {
    const char* message = result ? PQresultErrorMessage(result) : (conn_ ? PQerrorMessage(conn_.get()) : nullptr);
    if (!message || !*message) return "";
    std::string m = message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return ": " + m;
  }

  [[noreturn]] void Fail(std::string_view what, const PGresult* result = nullptr) {
    std::string text = "tracker store: " + std::string(what) + ErrorText(result);
    CountError();
    if (!Connected()) {
      inTransaction_ = false;  // the server ended it with the connection
      throw StoreUnavailable(text);
    }
    throw StoreError(text);
  }

  void Execute(const std::string& sql) {
    if (pipeline_) {
      SendText(sql, Slot::Ignore);
      return;
    }
    last_.reset(PQexec(conn_.get(), sql.c_str()));
    CountRoundTrip();
    const ExecStatusType status = last_ ? PQresultStatus(last_.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(sql, last_.get());
  }

  // ---- pipeline mode ----------------------------------------------------------------------

  // One result the connection owes us, in the order the commands were sent.
  struct Slot {
    enum Kind { Ignore, Prepare, Wanted, Sync } kind;
    std::string sql;  // of a Prepare: the statement's SQL text
  };

  // One multi-row INSERT being gathered from InsertLater().
  struct LaterInsert {
    std::string head;  // "INSERT INTO table (columns)"
    std::size_t columns = 0;
    bool ignoreExisting = false;
    std::vector<SqlValue> values;  // row after row
  };

  // Sends the gathered inserts, in the order their tables first came (rows of one table keep
  // their order, so the exchange log's ids follow arrival).
  void SendLaterInserts() {
    std::vector<LaterInsert> groups = std::move(laterInserts_);
    laterInserts_.clear();
    for (LaterInsert& group : groups) {
      std::string sql = group.head + " VALUES ";
      const std::size_t rows = group.values.size() / group.columns;
      for (std::size_t r = 0, n = 1; r < rows; ++r) {
        sql += r > 0 ? ", (" : "(";
        for (std::size_t c = 0; c < group.columns; ++c, ++n) sql += (c > 0 ? ", $" : "$") + std::to_string(n);
        sql += ")";
      }
      if (group.ignoreExisting) sql += " ON CONFLICT DO NOTHING";
      Bound bound(group.values);
      if (PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(group.values.size()), nullptr,
                            bound.values.data(), bound.lengths.data(), nullptr, 0) != 1) {
        Fail("insert");
      }
      slots_.push_back({Slot::Ignore, {}});
    }
  }

  // Sends a command without parameters in the pipeline.
  void SendText(const std::string& sql, Slot::Kind kind) {
    SendLaterInserts();
    if (PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) Fail(sql);
    slots_.push_back({kind, {}});
  }

  // Sends the prepared statement of `sql` (preparing it first when new) in the pipeline.
  void Send(const std::string& sql, const std::vector<SqlValue>& params, Slot::Kind kind) {
    SendLaterInserts();
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
      const std::string name = "s" + std::to_string(nextStatement_++);
      if (PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr) != 1) {
        Fail("prepare");
      }
      slots_.push_back({Slot::Prepare, sql});
      found = prepared_.emplace(sql, name).first;  // forgotten again should the prepare fail
    }
    Bound bound(params);
    if (PQsendQueryPrepared(conn_.get(), found->second.c_str(), static_cast<int>(params.size()), bound.values.data(),
                            bound.lengths.data(), nullptr, 0) != 1) {
      Fail("statement");
    }
    slots_.push_back({kind, {}});
  }

  // Ends the pipeline's segment and reads every result owed; returns the Wanted one (at most one
  // per wait). A failed command is kept in deferredError_ (the first of them). Throws
  // StoreUnavailable when the connection is lost on the way.
  Result Wait() {
    SendLaterInserts();
    if (PQpipelineSync(conn_.get()) != 1) Fail("pipeline sync");
    slots_.push_back({Slot::Sync, {}});
    CountRoundTrip();
    Result wanted;
    while (!slots_.empty()) {
      const Slot slot = std::move(slots_.front());
      slots_.pop_front();
      Result r(PQgetResult(conn_.get()));
      if (!r) {
        // Nothing where a result was owed: the connection is lost, or out of step with us.
        slots_.clear();
        if (Connected()) conn_.reset();
        Fail("pipeline");
      }
      const ExecStatusType status = PQresultStatus(r.get());
      if (slot.kind == Slot::Sync) continue;  // a sync point has no NULL after it
      while (Result(PQgetResult(conn_.get()))) {
      }
      const bool failed = status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR;
      if (failed && !deferredError_) deferredError_ = ErrorText(r.get());
      if (slot.kind == Slot::Prepare && status != PGRES_COMMAND_OK) prepared_.erase(slot.sql);
      if (slot.kind == Slot::Wanted) wanted = std::move(r);
    }
    return wanted;
  }

  // Leaves pipeline mode with everything read.
  void EndPipeline() {
    pipeline_ = false;
    inTransaction_ = false;
    deferredError_.reset();
    if (PQexitPipelineMode(conn_.get()) != 1) conn_.reset();  // out of step: open afresh
  }

  // Ends the transaction without keeping anything; never throws. A connection that cannot
  // even do that is dropped and opened afresh by its next use.
  void Abandon() noexcept {
    laterInserts_.clear();
    committedCandidates_.clear();
    try {
      if (pipeline_ && Connected()) {
        SendText("ROLLBACK", Slot::Ignore);
        Wait();
        EndPipeline();
      } else if (Connected()) {
        Result r(PQexec(conn_.get(), "ROLLBACK"));
      }
    } catch (const StoreError&) {
      conn_.reset();
    }
    pipeline_ = false;
    inTransaction_ = false;
    deferredError_.reset();
    slots_.clear();
  }

  // Remembers that `playerId` is a player of `gameId`: at once when a commit made it visible,
  // else once the transaction that saw it commits.
  void Remember(std::int64_t gameId, std::int64_t playerId, bool committed = false) {
    if (!committed && inTransaction_) {
      committedCandidates_.emplace(gameId, playerId);
      return;
    }
    if (knownPlayers_.size() >= kKnownPlayers) knownPlayers_.clear();
    knownPlayers_.emplace(gameId, playerId);
  }

  // A statement's parameters as text.
  struct Bound {
    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths;
    explicit Bound(const std::vector<SqlValue>& params)
        : texts(params.size()), values(params.size(), nullptr), lengths(params.size(), 0) {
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
    }
  };

  // Runs `sql` as a statement prepared once per connection, with text parameters, and waits for
  // its result (in a transaction: with everything sent before it).
  Result Run(const std::string& sql, const std::vector<SqlValue>& params, ExecStatusType expected) {
    if (pipeline_) {
      Send(sql, params, Slot::Wanted);
      Result r = Wait();
      if (deferredError_) {
        const std::string why = *std::exchange(deferredError_, std::nullopt);
        CountError();
        throw StoreError("tracker store: statement" + why);
      }
      if (!r || PQresultStatus(r.get()) != expected) Fail("statement", r.get());
      return r;
    }
    if (!inTransaction_) EnsureConnected();
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
      const std::string name = "s" + std::to_string(nextStatement_++);
      Result prepared(PQprepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr));
      CountRoundTrip();
      if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail("prepare", prepared.get());
      found = prepared_.emplace(sql, name).first;
    }
    const Bound bound(params);
    Result r(PQexecPrepared(conn_.get(), found->second.c_str(), static_cast<int>(params.size()), bound.values.data(),
                            bound.lengths.data(), nullptr, 0));
    CountRoundTrip();
    if (!r || PQresultStatus(r.get()) != expected) Fail("statement", r.get());
    return r;
  }

  std::string uri_;
  std::unique_ptr<PGconn, ConnectionCloser> conn_;
  Result last_;
  std::map<std::string, std::string> prepared_;  // SQL text -> statement name, for this connection
  std::size_t nextStatement_ = 0;                // names statements "s0", "s1", ...
  bool inTransaction_ = false;
  bool pipeline_ = false;                                         // in pipeline mode (inside a write transaction)
  std::deque<Slot> slots_;                                        // results owed, in order
  std::vector<LaterInsert> laterInserts_;                         // gathered, not sent yet
  std::optional<std::string> deferredError_;                      // the first failure of a command not waited for
  std::set<std::pair<std::int64_t, std::int64_t>> knownPlayers_;  // (game, player) seen committed
  std::set<std::pair<std::int64_t, std::int64_t>> committedCandidates_;  // seen in the open transaction
  bool lossReported_ = false;                                            // the current outage was logged
  Clock::time_point nextAttempt_{};
  Clock::duration reconnectWait_ = kFirstReconnectWait;
};

}  // namespace

std::unique_ptr<TrackerStore> OpenPostgresStore(const std::string& uri, bool readOnly) {
  return std::make_unique<PostgresStore>(uri, readOnly);
}

}  // namespace Tracker
