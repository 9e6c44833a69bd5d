#pragma once
/// What the dashboard plots, read from the tracker database with queries written for both
/// backends. Days are UTC days of the tracker's own receive time; each per-day series covers
/// every day from its first to its last (at most the last kMaxDays of them), days without rows
/// included with 0.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "server/tracker_store.h"

namespace Tracker {

/// Longest per-day series the dashboard shows.
inline constexpr int kMaxDays = 60;

/// "YYYY-MM-DD" of day `day` counted from 1970-01-01.
std::string DayText(std::int64_t day);

/// [{"day", "installs", "active"}]: new players (first handshake) and players with any report
/// (handshake, session, progress or payment) per day.
nlohmann::ordered_json PlayersPerDay(TrackerStore& store, std::int64_t gameId);

/// Longest pause, in seconds, between two session records of a player that still makes them
/// parts of one session (a short switch to another app, a relaunch after a crash).
inline constexpr std::int64_t kSessionGapSeconds = 60;

/// [{"label", "from", "to", "sessions"}]: sessions by their length in seconds, in fixed buckets;
/// `to` is null for the last one. A session is a player's contiguous play: each legacy session
/// report is one, and session records (uploaded every 30 s of play and at each pause, keyed by
/// the second they were made) are summed into one while each follows the previous within
/// kSessionGapSeconds.
nlohmann::ordered_json SessionLengths(TrackerStore& store, std::int64_t gameId);

/// [{"step", "status", "players", "count"}]: closed progress steps by step and status, "GameStart"
/// first, then levels by number; `players` distinct players, `count` summed closed occurrences.
nlohmann::ordered_json LevelFunnel(TrackerStore& store, std::int64_t gameId);

/// [{"day", "payments"}]: payments per day.
nlohmann::ordered_json PaymentsPerDay(TrackerStore& store, std::int64_t gameId);

/// [{"time", "endpoint", "status", "code", "reason"}]: the latest `limit` refused requests of
/// every game (HTTP status other than 200, a non-zero return code, or an ordered fault), newest
/// first; `time` is ISO-8601 UTC. Request fields are never part of it.
nlohmann::ordered_json LatestRefusals(TrackerStore& store, int limit);

}  // namespace Tracker
