#pragma once
/// Value records of the session reports, stored as record JSON in the preference store and
/// uploaded as such: an aggregated impression line, the impressions not yet packed, one
/// session record waiting for the server, and the queue of those records.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/record_fields.h"

namespace TolmarGM::Models::UpdateSession {

/// One aggregated impression line: network, format, count and summed revenue.
struct ImpressionData {
  std::string n;       ///< ad network name
  std::string f;       ///< ad unit format name
  std::int32_t c = 0;  ///< number of impressions
  float r = 0;         ///< summed revenue

  const std::string& AdNetwork() const { return n; }
  const std::string& AdUnitFormat() const { return f; }
  std::int32_t WatchCount() const { return c; }
  float AdRevenue() const { return r; }

  TOL_RECORD(ImpressionData, n, f, c, r)
};

/// The impressions not yet packed into a session record.
struct ImpressionDataContainer {
  std::vector<ImpressionData> impressionDataList;
  TOL_RECORD(ImpressionDataContainer, impressionDataList)
};

/// One session record waiting for the server.
struct SentSessionData {
  std::string k;       ///< record key: player id, "_", Unix seconds when it was made
  std::int32_t d = 0;  ///< seconds of play packed into it
  std::string i;       ///< the impression text at packing time (an ImpressionDataContainer's JSON, or "{}")

  const std::string& Key() const { return k; }
  std::int32_t Duration() const { return d; }
  const std::string& ImpressionData() const { return i; }

  TOL_RECORD(SentSessionData, k, d, i)
};

/// The queue of session records not yet accepted by the server.
struct SentSessionDataContainer {
  std::vector<SentSessionData> impressionDataList;
  std::vector<SentSessionData>& SentImpressionDataList() { return impressionDataList; }
  TOL_RECORD(SentSessionDataContainer, impressionDataList)
};

}  // namespace TolmarGM::Models::UpdateSession
