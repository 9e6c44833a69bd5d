#include "server/tracker_service.h"

#include <array>
#include <charconv>
#include <future>
#include <map>

#include "server/endpoint_table.h"
#include "server/field_redaction.h"

namespace Tracker {
namespace {

// Protocol versions this server speaks.
constexpr std::array<std::string_view, 1> kSupportedApiVersions = {"1.2"};

// Members of the "/initialize" answer.
constexpr const char* kPlayerIdKey = "playerId";
constexpr const char* kServerTimeKey = "serverTime";
constexpr const char* kGameSettingsKey = "gameSettings";
constexpr const char* kSettingsKey = "settings";
constexpr const char* kAbTestIdKey = "abTestId";
constexpr const char* kAbTestGroupKey = "abTestGroup";
constexpr const char* kQualitySettingKey = "qualitySetting";

// Members of the uploaded session records and progress records.
constexpr const char* kSessionListKey = "impressionDataList";
constexpr const char* kRecordKeyKey = "k";
constexpr const char* kRecordDurationKey = "d";
constexpr const char* kRecordImpressionsKey = "i";

// Body of an ordered not-JSON answer: what a proxy's error page might look like.
constexpr const char* kNotJsonBody = "<html><body>Service temporarily unavailable</body></html>";

/// A refusal raised by a check; Handle() turns it into the answer.
struct Refused {
  int status;
  ReturnCode code;
  std::string text;
};

// Request text may hold bytes that are not UTF-8; they are written as U+FFFD.
template <class Json>
std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Refused is a plain struct, so a handler for std::exception does not catch it; Continue and Apply
// catch it by name. As this never returns, code after a failed check can rely on the checked
// value.
[[noreturn]] void Refuse(int status, ReturnCode code, std::string text) {
  throw Refused{status, code, std::move(text)};
}

// Accepts the whole text or nothing: "-5" gives -5, while "12a", "+5", " 5", an empty text and a
// number beyond 64 bits give nullopt.
std::optional<std::int64_t> ReadInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Accepts an optional minus, digits, and optionally a point with more digits: "5" and "-1.50"
// pass; ".5", "1.", "+1" and "1e3" do not.
bool IsDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == intStart) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t fracStart = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > fracStart && i == text.size();
}

// Gives one piece more than there are commas and keeps the empty ones: "a,,b" gives "a", "", "b",
// and an empty text gives one empty piece. CheckField relies on that to refuse lists with gaps.
std::vector<std::string> SplitKeys(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    keys.emplace_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return keys;
}

/// The request's fields by name, after refusing repeated names.
std::map<std::string_view, const std::string*> IndexFields(const FormFields& fields) {
  // Holds views and pointers into `fields` rather than copies, so `fields` must outlive the index
  // and not change meanwhile.
  std::map<std::string_view, const std::string*> index;
  for (const auto& [name, value] : fields) {
    if (!index.emplace(name, &value).second) {
      Refuse(400, ReturnCode::MalformedRequest, "field \"" + name + "\" is repeated");
    }
  }
  return index;
}

// Null means that the field was not sent; a field sent empty gives a pointer to an empty string,
// and CheckField treats the two differently.
const std::string* Lookup(const std::map<std::string_view, const std::string*>& index, std::string_view name) {
  auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

/// Checks one field against its rule; returns the value to store (NULL when absent).
SqlValue CheckField(const FieldRule& rule, const std::string* value) {
  const std::string name(rule.name);
  if (!value) {
    if (rule.required) Refuse(400, ReturnCode::MalformedRequest, "field \"" + name + "\" is missing");
    return std::monostate{};
  }
  auto bad = [&](const char* what) {
    Refuse(400, ReturnCode::MalformedRequest, "field \"" + name + "\" must be " + what);
  };
  switch (rule.kind) {
    case FieldKind::Text:
    case FieldKind::Json:
      return *value;
    case FieldKind::NonEmptyText:
      if (value->empty()) bad("non-empty");
      return *value;
    case FieldKind::Integer: {
      auto n = ReadInteger(*value);
      if (!n) bad("an integer");
      return *n;
    }
    case FieldKind::Decimal:
      if (!IsDecimal(*value)) bad("a decimal number");
      // Kept as the text that was sent, so no digits are lost through a floating-point value.
      return *value;
    case FieldKind::Flag:
      if (*value != "0" && *value != "1") bad("0 or 1");
      return std::int64_t{*value == "1"};
    case FieldKind::KeyList:
      for (const std::string& key : SplitKeys(*value)) {
        if (key.empty()) bad("a comma-separated list of non-empty keys");
      }
      return *value;
  }
  return std::monostate{};
}

nlohmann::json ParseJsonField(const std::string& name, const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) Refuse(400, ReturnCode::MalformedRequest, "field \"" + name + "\" is not JSON");
  return value;
}

// `is` is a pointer to one of the json type tests, such as &nlohmann::json::is_string, and `kind`
// is its wording for the refusal. The result refers into `object`, which must stay alive while it
// is used.
const nlohmann::json& Member(const nlohmann::json& object, const char* name, const std::string& where,
                             bool (nlohmann::json::*is)() const noexcept, const char* kind) {
  auto found = object.find(name);
  if (found == object.end() || !((*found).*is)()) {
    Refuse(400, ReturnCode::MalformedRequest, where + " needs " + kind + " member \"" + name + "\"");
  }
  return *found;
}

/// One planned insert of a request's storage.
struct PlannedRow {
  std::string_view table;
  std::vector<ColumnValue> values;
  // Set for rows that may have been sent before: a row already stored is then skipped, and Insert
  // reports false.
  bool ignoreExisting = false;
  /// A row whose key marks the rest of the request as stored once: when it is stored already,
  /// the rows after it are not stored again.
  bool guard = false;
};

// Appends `text` to a JSON string being written: bytes that are not UTF-8 become U+FFFD, NUL and
// other control characters are escaped.
void AppendJsonText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string repaired;
  if (!detail::IsValidUtf8(text)) {
    repaired = detail::ValidUtf8(text);
    text = repaired;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

// Appends `text` as a JSON string. ValidUtf8 would turn NUL into U+FFFD too; NUL is kept, escaped.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    AppendJsonText(out, text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    out += "\\u0000";
    start = nul + 1;
  }
  out += '"';
}

// Fields in arrival order as [name, value] pairs; the secret key, under whatever spelling, and
// every field named like a credential appear by name only. Written straight into the text (no
// JSON document is built): this runs for every request.
std::string FieldsJson(const FormFields& fields, const EndpointRule* rule) {
  std::size_t size = 2;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 8;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& [name, value] : fields) {
    if (out.size() > 1) out += ',';
    out += '[';
    AppendJsonString(out, name);
    if (!IsRedactedField(name, rule)) {
      out += ',';
      AppendJsonString(out, value);
    }
    out += ']';
  }
  out += ']';
  return out;
}

TrackerAnswer RefusalAnswer(const Refused& refused) {
  return TrackerAnswer{.status = refused.status, .body = TrackerService::RefusalBody(refused.code, refused.text)};
}

// The answer an ordered fault gives instead of the real one; `code` is its return code when
// the body carries one.
TrackerAnswer FaultAnswer(const Fault& fault, std::optional<std::int64_t>& code) {
  TrackerAnswer answer;
  // Drop and reset win over the fault's other settings. `code` stays unset and the status is 0,
  // which is also the status the exchange log records.
  if (fault.drop || fault.reset) {
    answer.drop = fault.drop;
    answer.reset = fault.reset;
    answer.status = 0;
    return answer;
  }
  answer.status = fault.status.value_or(200);
  // A not-JSON order wins over a given body, which wins over a return code. Only the last branch
  // sets `code`, since only there does this function put a return code in the body.
  if (fault.notJson) {
    answer.body = kNotJsonBody;
    answer.contentType = "text/html";
  } else if (fault.body) {
    answer.body = *fault.body;
  } else {
    code = fault.returnCode.value_or(static_cast<int>(ReturnCode::InjectedFault));
    nlohmann::ordered_json body = {{kServerReturnCodeKey, *code}, {kErrorKey, "injected fault"}};
    answer.body = DumpJson(body);
  }
  return answer;
}

TrackerAnswer StorageFailedAnswer() {
  return TrackerAnswer{.status = 500, .body = TrackerService::RefusalBody(ReturnCode::ServerError, "storage failed")};
}

TrackerAnswer UnavailableAnswer() {
  return TrackerAnswer{.status = 503,
                       .body = TrackerService::RefusalBody(ReturnCode::ServerError, "the database is unavailable"),
                       .retryAfterSeconds = kUnavailableRetryAfterSeconds};
}

}  // namespace

/// A request on its way through the service: what was decoded and checked on the request
/// thread, and what the writer thread is to store.
struct PreparedRequest {
  TrackerRequest request;
  std::optional<FormFields> fields;
  std::optional<Fault> fault;
  SqlValue fieldsJson;  // the exchange log's copy of the fields
  std::int64_t nowMs = 0;
  // An answer decided before storage (refusal, ordered fault) and its return code.
  std::optional<TrackerAnswer> early;
  std::optional<std::int64_t> earlyCode;
  // The storage plan of an accepted request.
  const EndpointRule* rule = nullptr;
  const GameEntry* game = nullptr;
  std::int64_t gameId = 0;
  std::int64_t playerId = 0;
  std::string playerText;
  std::string deviceId;
  std::string requestId;  // empty: the request carries none
  // Stored in this order by Apply; a guard row must come before the rows it guards.
  std::vector<PlannedRow> rows;
  // Set by the writer thread.
  TrackerAnswer answer;
};

TrackerService::TrackerService(const TrackerConfig& config, TrackerStore& store, FaultInjector& faults,
                               std::function<std::int64_t()> nowMs)
    : config_(config), faults_(faults), nowMs_(std::move(nowMs)), stores_{&store}, writer_(store) {}

TrackerService::TrackerService(const TrackerConfig& config, const std::vector<TrackerStore*>& writers,
                               FaultInjector& faults, std::function<std::int64_t()> nowMs,
                               GroupCommitter::Settings batching)
    : config_(config),
      faults_(faults),
      nowMs_(std::move(nowMs)),
      stores_(writers),
      writer_(writers, std::move(batching)) {}

TrackerService::~TrackerService() { Stop(); }

// The delays end first because a delayed request that comes due goes on to Continue, which submits
// to writer_. The Serve function in tracker_main.cpp calls this before the destructor does, so it
// has to bear a second call.
void TrackerService::Stop() {
  delays_.Stop();
  writer_.Stop();
}

TrackerService::Counts TrackerService::WriterCounts() const {
  Counts counts{.writer = writer_.Totals()};
  for (const TrackerStore* store : stores_) counts.roundTrips += store->RoundTrips();
  return counts;
}

std::string TrackerService::RefusalBody(ReturnCode code, const std::string& text) {
  nlohmann::ordered_json body = {{kServerReturnCodeKey, static_cast<int>(code)}, {kErrorKey, text}};
  return DumpJson(body);
}

TrackerAnswer TrackerService::Handle(const TrackerRequest& request) {
  std::promise<TrackerAnswer> promise;
  std::future<TrackerAnswer> answer = promise.get_future();
  HandleAsync(request, [&promise](TrackerAnswer a) { promise.set_value(std::move(a)); });
  return answer.get();
}

void TrackerService::HandleAsync(TrackerRequest request, std::function<void(TrackerAnswer)> done) {
  auto prepared = std::make_shared<PreparedRequest>();
  prepared->request = std::move(request);
  prepared->fields = ParseForm(prepared->request.body);
  if (prepared->fields) {
    prepared->fieldsJson = FieldsJson(*prepared->fields, FindEndpoint(prepared->request.endpoint));
  }
  prepared->fault = faults_.Take(prepared->request.endpoint);
  if (prepared->fault && prepared->fault->delayMs > 0) {
    delays_.After(prepared->fault->delayMs, [this, prepared, done = std::move(done)](bool stopped) {
      if (stopped) {
        done(TrackerAnswer{.status = 0, .body = "", .drop = true});  // shutting down
        return;
      }
      Continue(prepared, done);
    });
    return;
  }
  Continue(std::move(prepared), std::move(done));
}

void TrackerService::Continue(std::shared_ptr<PreparedRequest> prepared, std::function<void(TrackerAnswer)> done) {
  PreparedRequest& p = *prepared;
  p.nowMs = nowMs_();
  if (p.fault && p.fault->ReplacesAnswer() && !p.fault->afterStore) {
    p.early = FaultAnswer(*p.fault, p.earlyCode);
  } else {
    try {
      if (!p.fields) Refuse(400, ReturnCode::MalformedRequest, "body is not a URL-encoded form");
      Prepare(p);
    } catch (const Refused& refused) {
      p.early = RefusalAnswer(refused);
      p.earlyCode = static_cast<int>(refused.code);
    }
  }
  writer_.Submit(GroupCommitter::Job{
      .apply = [this, prepared](TrackerStore& store) { prepared->answer = Apply(*prepared, store); },
      .done =
          [prepared, done = std::move(done)](GroupCommitter::Outcome outcome) {
            switch (outcome) {
              case GroupCommitter::Outcome::Stored:
                done(std::move(prepared->answer));
                return;
              case GroupCommitter::Outcome::Failed:
                done(StorageFailedAnswer());
                return;
              case GroupCommitter::Outcome::Unavailable:
                done(UnavailableAnswer());
                return;
            }
          }});
}

void TrackerService::Prepare(PreparedRequest& p) const {
  const TrackerRequest& request = p.request;
  const EndpointRule* rule = FindEndpoint(request.endpoint);
  if (!rule) Refuse(404, ReturnCode::UnknownEndpoint, "no endpoint " + request.endpoint);
  p.rule = rule;
  const auto index = IndexFields(*p.fields);
  // Every report is text for people and databases: UTF-8 without NUL bytes.
  for (const auto& [name, value] : *p.fields) {
    if (!detail::IsValidUtf8(value)) {
      Refuse(400, ReturnCode::MalformedRequest, "field \"" + detail::ValidUtf8(name) + "\" is not UTF-8 text");
    }
  }

  // Common checks, the same for every endpoint and in this order.
  const std::string* apiVersion = Lookup(index, kClientApiVersionField);
  if (!apiVersion) Refuse(400, ReturnCode::MalformedRequest, "field \"clientApiVersion\" is missing");
  bool supported = false;
  for (std::string_view v : kSupportedApiVersions) supported = supported || *apiVersion == v;
  if (!supported) Refuse(400, ReturnCode::UnsupportedApi, "unsupported clientApiVersion " + *apiVersion);

  const std::string* gameIdText = Lookup(index, kGameIdField);
  if (!gameIdText) Refuse(400, ReturnCode::MalformedRequest, "field \"gameId\" is missing");
  const auto gameId = ReadInteger(*gameIdText);
  if (!gameId) Refuse(400, ReturnCode::MalformedRequest, "field \"gameId\" must be an integer");
  const GameEntry* game = config_.Find(*gameId);
  if (!game) Refuse(403, ReturnCode::UnknownGame, "unknown game " + std::to_string(*gameId));
  p.game = game;
  p.gameId = *gameId;

  const std::string* secret = Lookup(index, kSecretKeyField);
  if (!secret || !game->SecretMatches(*secret)) {
    Refuse(403, ReturnCode::WrongSecret, "secret key does not match the game");
  }

  if (const std::string* requestId = Lookup(index, kRequestIdField)) {
    if (requestId->empty() || requestId->size() > kMaxRequestIdBytes) {
      Refuse(400, ReturnCode::MalformedRequest,
             "field \"requestId\" must be 1 to " + std::to_string(kMaxRequestIdBytes) + " bytes");
    }
    p.requestId = *requestId;
  }

  // Whether the player belongs to the game is checked by the writer, against the database.
  if (rule->forPlayer) {
    const std::string* playerText = Lookup(index, kPlayerIdField);
    if (!playerText) Refuse(400, ReturnCode::MalformedRequest, "field \"playerId\" is missing");
    const auto player = ReadInteger(*playerText);
    if (!player) Refuse(400, ReturnCode::MalformedRequest, "field \"playerId\" must be an integer");
    p.playerId = *player;
    p.playerText = *playerText;
  }

  std::vector<ColumnValue> row;
  row.push_back({"game_id", *gameId});
  std::map<std::string_view, SqlValue> values;
  for (const FieldRule& field : rule->fields) {
    SqlValue value = CheckField(field, Lookup(index, field.name));
    if (!field.column.empty()) row.push_back({field.column, value});
    values.emplace(field.name, std::move(value));
  }

  const std::int64_t now = p.nowMs;
  auto text = [&](std::string_view name) -> const std::string& { return std::get<std::string>(values.at(name)); };
  switch (rule->record) {
    case RecordKind::Install:
      // player_id and received_ms are added once the player is known.
      p.deviceId = text("deviceId");
      p.rows.push_back({rule->table, std::move(row)});
      break;
    case RecordKind::Row:
      if (rule->forPlayer) row.push_back({"player_id", p.playerId});
      row.push_back({"received_ms", now});
      p.rows.push_back({rule->table, std::move(row)});
      break;
    case RecordKind::SessionRecords: {
      const nlohmann::json data = ParseJsonField("sessionData", text("sessionData"));
      if (!data.is_object()) Refuse(400, ReturnCode::MalformedRequest, "sessionData must be an object");
      const auto& list = Member(data, kSessionListKey, "sessionData", &nlohmann::json::is_array, "an array");
      // Check every record before storing any, so a bad record refuses the whole upload.
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "sessionData record " + std::to_string(i);
        if (!list[i].is_object()) Refuse(400, ReturnCode::MalformedRequest, where + " must be an object");
        const auto& key = Member(list[i], kRecordKeyKey, where, &nlohmann::json::is_string, "a string");
        if (key.get_ref<const std::string&>().empty()) {
          Refuse(400, ReturnCode::MalformedRequest, where + " has an empty key");
        }
        Member(list[i], kRecordDurationKey, where, &nlohmann::json::is_number_integer, "an integer");
        Member(list[i], kRecordImpressionsKey, where, &nlohmann::json::is_string, "a string");
      }
      for (const auto& record : list) {
        p.rows.push_back({rule->table,
                          {{"game_id", *gameId},
                           {"player_id", p.playerId},
                           {"record_key", record.at(kRecordKeyKey).get<std::string>()},
                           {"duration", record.at(kRecordDurationKey).get<std::int64_t>()},
                           {"impression_data", record.at(kRecordImpressionsKey).get<std::string>()},
                           {"received_ms", now}},
                          /*ignoreExisting=*/true});
      }
      break;
    }
    case RecordKind::ConfirmedKeys:
      for (const std::string& key : SplitKeys(text("keys"))) {
        p.rows.push_back({rule->table,
                          {{"game_id", *gameId}, {"record_key", key}, {"received_ms", now}},
                          /*ignoreExisting=*/true});
      }
      break;
    case RecordKind::ProgressRecords: {
      const nlohmann::json list = ParseJsonField("progress", text("progress"));
      if (!list.is_array()) Refuse(400, ReturnCode::MalformedRequest, "progress must be an array");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "progress record " + std::to_string(i);
        if (!list[i].is_object()) Refuse(400, ReturnCode::MalformedRequest, where + " must be an object");
        Member(list[i], "stepName", where, &nlohmann::json::is_string, "a string");
        for (const char* member : {"stepCount", "stepDuration", "status"}) {
          Member(list[i], member, where, &nlohmann::json::is_number_integer, "an integer");
        }
      }
      // A repeated upload id is a retry of an upload stored already: its records are not
      // stored again, and the answer is the same success.
      if (const auto* id = std::get_if<std::string>(&values.at(kUploadIdField))) {
        p.rows.push_back({"progress_uploads",
                          {{"game_id", *gameId},
                           {"player_id", p.playerId},
                           {"upload_id", *id},
                           {"records", static_cast<std::int64_t>(list.size())},
                           {"received_ms", now}},
                          /*ignoreExisting=*/true,
                          /*guard=*/true});
      }
      for (const auto& record : list) {
        p.rows.push_back({rule->table,
                          {{"game_id", *gameId},
                           {"player_id", p.playerId},
                           {"step_name", record.at("stepName").get<std::string>()},
                           {"step_count", record.at("stepCount").get<std::int64_t>()},
                           {"step_duration", record.at("stepDuration").get<std::int64_t>()},
                           {"status", record.at("status").get<std::int64_t>()},
                           {"received_ms", now}}});
      }
      break;
    }
  }
}

TrackerAnswer TrackerService::Apply(PreparedRequest& p, TrackerStore& store) const {
  // Runs on the writer thread inside the batch's transaction, and again when the batch is
  // rolled back and retried, so it leaves `p` as it found it. A StoreError leaves to the writer,
  // which undoes this request's rows; a refusal happens before any row is written.
  if (p.early) {
    LogExchange(store, p, p.early->status, p.earlyCode);
    return *p.early;
  }
  TrackerAnswer answer;
  std::int64_t code = static_cast<int>(ReturnCode::Ok);
  try {
    answer = Store(p, store);
  } catch (const Refused& refused) {
    answer = RefusalAnswer(refused);
    code = static_cast<int>(refused.code);
  }
  if (p.fault && p.fault->afterStore) {
    // Stored (or refused) as usual above; the client gets the fault's answer instead.
    std::optional<std::int64_t> faultCode;
    answer = FaultAnswer(*p.fault, faultCode);
    if (faultCode) code = *faultCode;
  }
  LogExchange(store, p, answer.status, code);
  return answer;
}

std::optional<TrackerAnswer> TrackerService::FirstAnswer(TrackerStore& store, const PreparedRequest& p) const {
  if (p.requestId.empty()) return std::nullopt;
  const nlohmann::ordered_json rows = store.Query(
      "SELECT http_status, answer FROM request_ids WHERE game_id = $1 AND endpoint = $2 AND request_id = $3",
      {p.gameId, p.request.endpoint, p.requestId});
  if (rows.empty()) return std::nullopt;
  return TrackerAnswer{.status = static_cast<int>(rows[0].at("http_status").get<std::int64_t>()),
                       .body = rows[0].at("answer").get<std::string>()};
}

TrackerAnswer TrackerService::Store(PreparedRequest& p, TrackerStore& store) const {
  if (p.requestId.empty()) return StoreReport(p, store);
  // The id is claimed first, in one savepoint with the report: a new id (the common case) costs
  // no lookup, and a refused or failed report leaves no id behind. An id stored already (an
  // earlier copy, perhaps through another tracker process on the same database) stores nothing
  // again and gets the first answer.
  std::optional<TrackerStore::Savepoint> together;
  together.emplace(store);
  const bool first = store.Insert("request_ids",
                                  {{"game_id", p.gameId},
                                   {"endpoint", p.request.endpoint},
                                   {"request_id", p.requestId},
                                   {"player_id", p.rule->forPlayer ? SqlValue(p.playerId) : SqlValue()},
                                   {"http_status", std::int64_t{0}},
                                   {"answer", std::string()},
                                   {"received_ms", p.nowMs}},
                                  /*ignoreExisting=*/true);
  if (!first) {
    together.reset();
    if (auto kept = FirstAnswer(store, p)) return std::move(*kept);
    throw StoreError("tracker store: request id " + p.requestId + " is kept but cannot be read");
  }
  TrackerAnswer answer = StoreReport(p, store);
  store.ExecuteLater(
      "UPDATE request_ids SET http_status = $1, answer = $2 WHERE game_id = $3 AND endpoint = $4 AND request_id = $5",
      {std::int64_t{answer.status}, answer.body, p.gameId, p.request.endpoint, p.requestId});
  together->Release();
  return answer;
}

TrackerAnswer TrackerService::StoreReport(PreparedRequest& p, TrackerStore& store) const {
  const EndpointRule& rule = *p.rule;
  if (rule.forPlayer && !store.IsPlayerOf(p.gameId, p.playerId)) {
    Refuse(403, ReturnCode::UnknownPlayer, "player " + p.playerText + " is not a player of this game");
  }
  nlohmann::ordered_json body = {{kServerReturnCodeKey, static_cast<int>(ReturnCode::Ok)}};
  std::int64_t playerId = 0;
  if (rule.record == RecordKind::Install) {
    const GameEntry& game = *p.game;
    playerId = store.PlayerForDevice(p.gameId, p.deviceId, p.nowMs);
    body[kPlayerIdKey] = playerId;
    body[kServerTimeKey] = p.nowMs;
    body[kGameSettingsKey] = game.gameSettings.dump();
    if (game.settings) body[kSettingsKey] = game.settings->dump();
    if (game.abTestId) {
      body[kAbTestIdKey] = *game.abTestId;
      body[kAbTestGroupKey] = *game.abTestGroup;
    }
    if (game.qualitySetting) body[kQualitySettingKey] = *game.qualitySetting;
  }
  std::int64_t added = 0;
  for (const PlannedRow& row : p.rows) {
    bool stored = false;
    // Whether a row was added matters to a guard and to the answer of record uploads only;
    // other rows go out without waiting for the database.
    const bool counted =
        row.guard || rule.record == RecordKind::SessionRecords || rule.record == RecordKind::ProgressRecords;
    if (rule.record == RecordKind::Install) {
      // The install row gets the player once it is known.
      std::vector<ColumnValue> values = row.values;
      values.push_back({"player_id", playerId});
      values.push_back({"received_ms", p.nowMs});
      store.InsertLater(row.table, values, row.ignoreExisting);
    } else if (counted) {
      stored = store.Insert(row.table, row.values, row.ignoreExisting);
    } else {
      store.InsertLater(row.table, row.values, row.ignoreExisting);
    }
    if (row.guard && !stored) break;
    if (!row.guard) added += stored;
  }
  if (rule.record == RecordKind::SessionRecords || rule.record == RecordKind::ProgressRecords) {
    body["stored"] = added;
  }
  return TrackerAnswer{.status = 200, .body = DumpJson(body)};
}

void TrackerService::LogExchange(TrackerStore& store, const PreparedRequest& p, int status,
                                 std::optional<std::int64_t> returnCode) const {
  const TrackerRequest& request = p.request;
  auto textOrNull = [](const std::string& s) -> SqlValue {
    if (s.empty()) return std::monostate{};
    return detail::ValidUtf8(s);
  };
  SqlValue length;
  if (request.headers.contentLength) length = *request.headers.contentLength;
  SqlValue code;
  if (returnCode) code = *returnCode;
  store.InsertLater("exchanges", {{"received_ms", p.nowMs},
                                  {"endpoint", detail::ValidUtf8(request.endpoint)},
                                  {"http_status", std::int64_t{status}},
                                  {"return_code", code},
                                  {"fault", textOrNull(p.fault ? p.fault->Describe() : std::string())},
                                  {"fields_json", p.fieldsJson},
                                  {"content_length", length},
                                  {"transfer_encoding", textOrNull(request.headers.transferEncoding)},
                                  {"expect", textOrNull(request.headers.expect)},
                                  {"content_type", textOrNull(request.headers.contentType)}});
}

}  // namespace Tracker
