#pragma once
/// The tracker's tables, the same for every backend: one schema text whose key columns and
/// integer type each backend spells its own way, and the tables in dump order.

#include <array>
#include <string>
#include <string_view>

namespace Tracker {

/// The SQL dialects the tracker stores in.
enum class Dialect { Sqlite, Postgres };

/// Every table, in dump order. Every report table carries the game id and the time it was
/// received (Unix milliseconds of the server's clock).
inline constexpr std::array<std::string_view, 14> kTables = {
    "players",  "installs",    "legacy_sessions", "session_records", "confirmed_keys", "progress_uploads", "progress",
    "payments", "push_tokens", "ab_attributes",   "advertiser_ids",  "performance",    "request_ids",      "exchanges"};

/// The key column of `table`, which orders its rows as they were stored.
inline std::string_view KeyColumn(std::string_view table) { return table == "players" ? "player_id" : "id"; }

/// The statements that create every table (and nothing that exists already) in `dialect`.
/// Rules that keep a report once are unique constraints, so they hold across processes.
std::string SchemaSql(Dialect dialect);

}  // namespace Tracker
