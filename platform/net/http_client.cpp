#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <unordered_map>

#include "platform/net/certificate_check.h"

namespace Engine {
namespace detail {
namespace {

// Largest answer body kept; a larger one fails its request instead of being cut short.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
// Longest the I/O thread sleeps when nothing happens; new posts and shutdown wake it at once.
constexpr int kIdlePollMs = 1000;
// While posts come and go, the I/O thread looks for new ones every kBusyPollMs by itself, so
// the posts that continuations make inside the network pump, the answers' follow-ups, are
// handed over without a wake-up: a wake-up is a system call that, on some machines, slows the
// rest of the frame by tens of microseconds. Any other post wakes it, so it starts at once.
// The thread goes back to sleeping until woken once HttpClientSettings::busyPollWindow has
// passed without a post in flight.
constexpr int kBusyPollMs = 2;

constexpr const char* kContentTypeHeader = "Content-Type: application/x-www-form-urlencoded";
constexpr const char* kExpectHeader = "Expect: 100-continue";
constexpr const char* kNoExpectHeader = "Expect:";  // an empty value removes curl's own
constexpr const char* kChunkedHeader = "Transfer-Encoding: chunked";

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareCleanup {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringFree {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using CurlString = std::unique_ptr<char, CurlStringFree>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

/// One post on its way. Made and destroyed on the main thread; between Post and the pump it
/// belongs to the I/O thread, which alone touches its curl handles (and never `request`).
struct Transfer {
  // Made with nothing zeroed beyond what the members themselves set: the error buffer is the
  // I/O thread's, so the main thread never touches its cache lines.
  Transfer() {}

  // What the main thread writes at Post and reads when the post completes.
  std::shared_ptr<WebRequest> request;
  std::string endpoint;  // URL path, for the trace
  std::string body;
  long status = 0;
  std::string error;  // set early when the post could not even start
  std::string answer;
  double milliseconds = 0;
  std::chrono::steady_clock::time_point posted;
  std::string host;                           // for the certificate's name check, without IPv6 brackets
  std::shared_ptr<const std::string> caFile;  // shared by the posts made while it is set
  WebRequestOptions options;
  bool reuseConnections = true;
  long timeoutMs = 0;         // 0: none
  long connectTimeoutMs = 0;  // 0: the transport's default

  // The I/O thread's alone.
  EasyHandle easy;
  HeaderList headers;
  std::size_t readOffset = 0;
  bool answerTooLarge = false;
  std::array<char, CURL_ERROR_SIZE> errorBuffer;  // emptied by Configure
};

/// Hand-over between the main thread and the I/O thread.
class TransferQueue {
 public:
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;   // main -> I/O
  std::vector<std::unique_ptr<Transfer>> completed;  // I/O -> main
  std::vector<std::unique_ptr<Transfer>> abandoned;  // left at shutdown, freed by the main thread
  CURLM* multi = nullptr;                            // set while the I/O thread's multi handle exists, for wakeups
  bool stopping = false;
  bool woken = false;    // a wakeup is on its way that the I/O thread has not yet acted on
  bool napping = false;  // the I/O thread sleeps until woken (or kIdlePollMs), not kBusyPollMs

  /// Wakes the I/O thread, once until it next takes the incoming posts, unless `canWait` and it
  /// will look for them by itself within kBusyPollMs; call with `mutex` held.
  void WakeLocked(bool canWait) {
    if (multi && !woken && (napping || !canWait)) woken = curl_multi_wakeup(multi) == CURLM_OK;
  }
};

namespace {

std::size_t WriteAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->answer.size() + bytes > kMaxAnswerBytes) {
    transfer->answerTooLarge = true;
    return 0;  // makes curl fail the transfer
  }
  transfer->answer.append(data, bytes);
  return bytes;
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  const std::size_t left = transfer->body.size() - transfer->readOffset;
  const std::size_t bytes = left < room ? left : room;
  transfer->body.copy(buffer, bytes, transfer->readOffset);
  transfer->readOffset += bytes;
  return bytes;
}

CURLcode PrepareTls(CURL*, void* sslContext, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  detail::InstallCertificateCheck(sslContext, transfer->host.c_str());
  return CURLE_OK;
}

// Sets up the easy handle of `transfer`; returns false (with the error text set) when curl
// refuses an option.
bool Configure(Transfer& transfer, CURLSH* share) {
  transfer.errorBuffer[0] = '\0';
  transfer.easy.reset(curl_easy_init());
  CURL* easy = transfer.easy.get();
  if (!easy) {
    transfer.error = "cannot create a curl handle";
    return false;
  }
  curl_slist* headers = curl_slist_append(nullptr, kContentTypeHeader);
  transfer.headers.reset(headers);
  auto append = [&](const char* line) {
    if (!transfer.headers) return;
    curl_slist* grown = curl_slist_append(transfer.headers.get(), line);
    if (!grown) transfer.headers.reset();  // the old list is freed with it
  };
  append(transfer.options.expectContinue ? kExpectHeader : kNoExpectHeader);
  if (transfer.options.chunkedTransfer) append(kChunkedHeader);
  if (!transfer.headers) {
    transfer.error = "out of memory";
    return false;
  }

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, transfer.request->Url().c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Verification is on for every request; the certificate check decides within it.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transfer.caFile->empty()) set(CURLOPT_CAINFO, transfer.caFile->c_str());
  set(CURLOPT_SSL_CTX_FUNCTION, &PrepareTls);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&transfer));
  set(CURLOPT_ERRORBUFFER, transfer.errorBuffer.data());
  set(CURLOPT_WRITEFUNCTION, &WriteAnswer);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
  set(CURLOPT_TIMEOUT_MS, transfer.timeoutMs);
  if (transfer.connectTimeoutMs > 0) set(CURLOPT_CONNECTTIMEOUT_MS, transfer.connectTimeoutMs);
  set(CURLOPT_HTTPHEADER, transfer.headers.get());
  set(CURLOPT_POST, 1L);
  if (transfer.options.chunkedTransfer) {
    set(CURLOPT_READFUNCTION, &ReadBody);
    set(CURLOPT_READDATA, static_cast<void*>(&transfer));
  } else {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
    set(CURLOPT_POSTFIELDS, transfer.body.data());
  }
  if (transfer.reuseConnections) {
    set(CURLOPT_SHARE, share);
  } else {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  if (rc != CURLE_OK) {
    transfer.error = curl_easy_strerror(rc);
    return false;
  }
  return true;
}

void Finalize(Transfer& transfer, CURLcode result) {
  if (result == CURLE_OK) {
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &transfer.status);
  } else {
    // A transfer that failed has no complete answer, whatever status line came before.
    transfer.status = 0;
    transfer.answer.clear();
    if (transfer.answerTooLarge) {
      transfer.error = "answer larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
    } else if (transfer.errorBuffer[0] != '\0') {
      transfer.error = transfer.errorBuffer.data();
    } else {
      transfer.error = curl_easy_strerror(result);
    }
  }
  transfer.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - transfer.posted).count();
}

}  // namespace
}  // namespace detail

HttpClient::HttpClient() : HttpClient(HttpClientSettings{}) {}

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)),
      caFile_(std::make_shared<const std::string>(settings_.caFile)),
      queue_(std::make_unique<detail::TransferQueue>()) {
  detail::InitCurlOnce();
  ioThread_ = std::thread([this] { RunIoThread(); });
}

HttpClient::~HttpClient() { Stop(); }

void HttpClient::SetCaFile(std::string caFile) {
  settings_.caFile = std::move(caFile);
  caFile_ = std::make_shared<const std::string>(settings_.caFile);
}

void HttpClient::SetTraceObserver(HttpTraceObserver observer) { traceObserver_ = std::move(observer); }

std::shared_ptr<WebRequest> HttpClient::Post(std::string url, const WebForm& form, WebRequestOptions options) {
  auto transfer = std::make_unique<detail::Transfer>();
  const detail::ParsedUrl& parsed = Parse(url);
  transfer->error = parsed.error;
  transfer->host = parsed.host;
  transfer->endpoint = parsed.endpoint;
  transfer->request = std::make_shared<WebRequest>(std::move(url));
  transfer->body = form.Encode();
  transfer->caFile = caFile_;
  transfer->options = options;
  transfer->reuseConnections = settings_.reuseConnections;
  if (options.timeoutSeconds > 0) {
    transfer->timeoutMs = std::max(1L, std::lround(options.timeoutSeconds * 1000.0 * settings_.timeoutScale));
  }
  if (options.connectTimeoutSeconds > 0) {
    transfer->connectTimeoutMs =
        std::max(1L, std::lround(options.connectTimeoutSeconds * 1000.0 * settings_.timeoutScale));
  }
  transfer->posted = std::chrono::steady_clock::now();

  std::shared_ptr<WebRequest> request = transfer->request;
  ++inFlight_;
  if (!transfer->error.empty()) {
    failed_.push_back(std::move(transfer));  // fails at the next pump, like any other
  } else {
    outbox_.push_back(std::move(transfer));
    // Posts made by the pump's continuations go over together when they have run. Any other
    // is handed to the I/O thread now unless it holds the queue this very moment; then the
    // next pump hands it over, so the main thread never waits for the I/O thread.
    if (!completing_) {
      std::unique_lock lock(queue_->mutex, std::try_to_lock);
      if (lock.owns_lock()) HandOverLocked(false);
    }
  }
  return request;
}

const detail::ParsedUrl& HttpClient::Parse(const std::string& url) {
  if (auto found = parsedUrls_.find(url); found != parsedUrls_.end()) return found->second;
  // A game posts to a handful of endpoints; a client fed many different URLs starts over
  // rather than grow without bound.
  if (parsedUrls_.size() >= kParsedUrlsKept) parsedUrls_.clear();
  detail::ParsedUrl result;
  detail::UrlHandle handle(curl_url());
  detail::CurlString scheme, host, path;
  char* text = nullptr;
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    result.error = "malformed URL";
  } else {
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &text, 0) == CURLUE_OK) scheme.reset(text);
    if (curl_url_get(handle.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK) host.reset(text);
    if (curl_url_get(handle.get(), CURLUPART_PATH, &text, 0) == CURLUE_OK) path.reset(text);
    if (!scheme || std::string(scheme.get()) != "https") {
      result.error = "only https URLs are posted";
    } else if (!host) {
      result.error = "URL without a host";
    }
  }
  if (host) {
    result.host = host.get();
    if (result.host.size() > 2 && result.host.front() == '[') {
      result.host = result.host.substr(1, result.host.size() - 2);
    }
  }
  if (path) result.endpoint = path.get();
  return parsedUrls_.emplace(url, std::move(result)).first->second;
}

void HttpClient::HandOverLocked(bool canWait) {
  if (outbox_.empty()) return;
  for (auto& transfer : outbox_) {
    if (queue_->stopping) {
      transfer->error = "HTTP client is shut down";
      failed_.push_back(std::move(transfer));
    } else {
      queue_->incoming.push_back(std::move(transfer));
    }
  }
  outbox_.clear();
  if (!queue_->incoming.empty()) queue_->WakeLocked(canWait);
}

std::size_t HttpClient::PumpCompleted() {
  // The lists trade buffers instead of growing new ones each frame; `done` is a local so that
  // a continuation may pump again.
  std::vector<std::unique_ptr<detail::Transfer>> done = std::move(spareList_);
  done.swap(failed_);
  {
    // Never waits: when the I/O thread holds the queue, its answers wait for the next pump.
    std::unique_lock lock(queue_->mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      HandOverLocked(false);
      if (done.empty()) {
        done.swap(queue_->completed);
      } else {
        for (auto& t : queue_->completed) done.push_back(std::move(t));
        queue_->completed.clear();
      }
    }
  }
  // Posts refused at hand-over (the client stopped) fail at the next pump.
  const std::size_t count = done.size();
  std::exception_ptr firstFailure;
  const bool outerCompleting = completing_;
  completing_ = true;
  for (auto& transfer : done) {
    --inFlight_;
    if (traceObserver_) {
      traceObserver_(HttpTraceEntry{.endpoint = transfer->endpoint,
                                    .status = transfer->status,
                                    .milliseconds = transfer->milliseconds,
                                    .requestBytes = transfer->body.size(),
                                    .answerBytes = transfer->answer.size()});
    }
    // Every finished request completes even when an earlier continuation throws; the first
    // exception is passed on afterwards.
    try {
      transfer->request->Finish(transfer->status, std::move(transfer->error), std::move(transfer->answer));
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  completing_ = outerCompleting;
  if (!completing_ && !outbox_.empty()) {
    std::unique_lock lock(queue_->mutex, std::try_to_lock);
    if (lock.owns_lock()) HandOverLocked(true);
  }
  done.clear();
  spareList_ = std::move(done);
  if (firstFailure) std::rethrow_exception(firstFailure);
  return count;
}

void HttpClient::Stop() {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping && !ioThread_.joinable()) return;
    queue_->stopping = true;
    queue_->WakeLocked(false);
  }
  if (ioThread_.joinable()) ioThread_.join();
  std::vector<std::unique_ptr<detail::Transfer>> left;
  for (auto& t : outbox_) left.push_back(std::move(t));
  outbox_.clear();
  {
    std::lock_guard lock(queue_->mutex);
    for (auto* list : {&queue_->incoming, &queue_->abandoned}) {
      for (auto& t : *list) left.push_back(std::move(t));
      list->clear();
    }
  }
  inFlight_ -= left.size();
  // Abandoned requests are released here, on the main thread, without completing.
}

void HttpClient::RunIoThread() {
  detail::ShareHandle share(curl_share_init());
  if (share) {
    // TLS sessions and resolved names are shared by every post of this client; connections
    // are kept in the multi handle's own cache.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  detail::MultiHandle multi(curl_multi_init());
  {
    std::lock_guard lock(queue_->mutex);
    queue_->multi = multi.get();
  }
  std::unordered_map<CURL*, std::unique_ptr<detail::Transfer>> active;
  std::vector<std::unique_ptr<detail::Transfer>> finished;
  auto finish = [&](std::unique_ptr<detail::Transfer> transfer) {
    transfer->easy.reset();
    transfer->headers.reset();
    finished.push_back(std::move(transfer));
  };

  auto lastBusy = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<detail::Transfer>> arrived;  // emptied each round, its buffer kept
  while (multi) {
    arrived.clear();
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->stopping) break;
      arrived.swap(queue_->incoming);
      queue_->woken = false;
    }
    for (auto& transfer : arrived) {
      if (!detail::Configure(*transfer, share.get()) ||
          curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
        if (transfer->error.empty()) transfer->error = "cannot start the transfer";
        finish(std::move(transfer));
        continue;
      }
      CURL* easy = transfer->easy.get();
      active.emplace(easy, std::move(transfer));
    }

    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active.find(message->easy_handle);
      if (found == active.end()) continue;
      std::unique_ptr<detail::Transfer> transfer = std::move(found->second);
      active.erase(found);
      detail::Finalize(*transfer, message->data.result);
      curl_multi_remove_handle(multi.get(), transfer->easy.get());
      finish(std::move(transfer));
    }
    const auto now = std::chrono::steady_clock::now();
    if (!active.empty() || !arrived.empty()) lastBusy = now;
    int pollMs = detail::kIdlePollMs;
    {
      std::lock_guard lock(queue_->mutex);
      for (auto& t : finished) queue_->completed.push_back(std::move(t));
      finished.clear();
      queue_->napping = now - lastBusy >= settings_.busyPollWindow;
      if (!queue_->napping) pollMs = detail::kBusyPollMs;
      // Handed over since the queue was last taken, without a wake-up: take them now.
      if (!queue_->incoming.empty() || queue_->stopping) pollMs = 0;
    }
    curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr);
  }

  // Shutdown: easy handles go first, then the multi handle (closing kept connections), then
  // the share, which must outlive every handle that used it.
  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi.get(), easy);
    transfer->easy.reset();
    transfer->headers.reset();
  }
  {
    std::lock_guard lock(queue_->mutex);
    queue_->multi = nullptr;
    for (auto& [easy, transfer] : active) queue_->abandoned.push_back(std::move(transfer));
    for (auto& t : finished) queue_->abandoned.push_back(std::move(t));
  }
  active.clear();
  multi.reset();
  share.reset();
}

}  // namespace Engine
