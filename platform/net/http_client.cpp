#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <unordered_map>

#include "platform/net/certificate_check.h"

namespace Engine {
namespace detail {
namespace {

// Largest answer body kept; a larger one fails its request instead of being cut short.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
// Most events the I/O thread takes from one wait.
constexpr int kMaxEvents = 16;
// Posts that continuations make inside the network pump, the answers' follow-ups, are handed
// over without a wake-up while the I/O thread expects them: a wake-up is a system call that
// costs the main thread tens of microseconds on some machines (a virtual CPU to rouse). The
// thread expects them only once follow-ups have come, and then looks kFollowUpCheckMs after
// handing answers over, again while the main thread has not yet taken the answers, at most
// kFollowUpChecks times. The last look (the first after the answers were taken) ends the
// expectation: from then on a post wakes the thread as any other does, and the thread expects
// follow-ups again after its next answers only if that look found some.
constexpr int kFollowUpCheckMs = 4;
constexpr int kFollowUpChecks = 5;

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

/// Makes a completed transfer ready for its next post: its request released, its results
/// emptied, its strings' buffers kept.
static void Recycle(Transfer& transfer) {
  transfer.request.reset();
  transfer.caFile.reset();
  transfer.status = 0;
  transfer.error.clear();
  transfer.answer.clear();
  transfer.milliseconds = 0;
  transfer.readOffset = 0;
  transfer.answerTooLarge = false;
}

/// Hand-over between the main thread and the I/O thread.
class TransferQueue {
 public:
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;   // main -> I/O
  std::vector<std::unique_ptr<Transfer>> completed;  // I/O -> main
  std::vector<std::unique_ptr<Transfer>> abandoned;  // left at shutdown, freed by the main thread
  int wakeFd = -1;                                   // the I/O thread's eventfd while it exists
  bool stopping = false;
  bool broken = false;              // the I/O thread could not start its event loop: posts fail at once
  bool woken = false;               // a wake-up is on its way that the I/O thread has not yet acted on
  bool expectingFollowUps = false;  // the I/O thread will look for follow-ups by itself
  bool followUpsHanded = false;     // follow-ups were handed over since the incoming posts were taken
  std::atomic<long> wakeups{0};

  /// Wakes the I/O thread, once until it next takes the incoming posts, unless these are
  /// follow-ups it expects; call with `mutex` held.
  void WakeLocked(bool followUps) {
    if (followUps) followUpsHanded = true;
    if (followUps && expectingFollowUps) return;
    if (wakeFd < 0 || woken) return;
    const std::uint64_t one = 1;
    woken = write(wakeFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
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
  // A completed post's transfer is reused with its strings' buffers, so a post in a steady
  // game allocates only its request.
  std::unique_ptr<detail::Transfer> transfer;
  if (!pool_.empty()) {
    transfer = std::move(pool_.back());
    pool_.pop_back();
  } else {
    transfer = std::make_unique<detail::Transfer>();
  }
  const detail::ParsedUrl& parsed = Parse(url);
  transfer->error.assign(parsed.error);
  transfer->host.assign(parsed.host);
  transfer->endpoint.assign(parsed.endpoint);
  transfer->request = std::make_shared<WebRequest>(std::move(url));
  transfer->body.assign(form.Encode());
  transfer->caFile = caFile_;
  transfer->options = options;
  transfer->reuseConnections = settings_.reuseConnections;
  transfer->timeoutMs = 0;
  transfer->connectTimeoutMs = 0;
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

void HttpClient::HandOverLocked(bool followUps) {
  if (outbox_.empty()) return;
  for (auto& transfer : outbox_) {
    if (queue_->stopping || queue_->broken) {
      transfer->error = queue_->broken ? "cannot start the HTTP I/O thread" : "HTTP client is shut down";
      failed_.push_back(std::move(transfer));
    } else {
      queue_->incoming.push_back(std::move(transfer));
    }
  }
  outbox_.clear();
  if (!queue_->incoming.empty()) queue_->WakeLocked(followUps);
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
  // The transfers go back to the pool (their curl handles were freed by the I/O thread).
  for (auto& transfer : done) {
    if (pool_.size() >= kPooledTransfers) break;
    detail::Recycle(*transfer);
    pool_.push_back(std::move(transfer));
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
    queue_->woken = false;  // the stop itself must get through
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

HttpIoThreadUsage HttpClient::IoThreadUsage() const {
  HttpIoThreadUsage usage;
  usage.wakeups = queue_->wakeups.load(std::memory_order_relaxed);
  clockid_t clock;
  timespec spent{};
  if (ioThread_.joinable() && pthread_getcpuclockid(const_cast<std::thread&>(ioThread_).native_handle(), &clock) == 0 &&
      clock_gettime(clock, &spent) == 0) {
    usage.cpuSeconds = static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9;
  }
  return usage;
}

namespace detail {
namespace {

/// The I/O thread's event loop: libcurl tells it which sockets to watch and when its timer is
/// due; the thread waits in epoll for those and for the hand-over eventfd, nothing else.
struct EventLoop {
  int epoll = -1;
  int wakeFd = -1;
  CURLM* multi = nullptr;
  // When libcurl's timer is due; none while libcurl has asked for no timer.
  bool timerSet = false;
  std::chrono::steady_clock::time_point timerDue;
  // When the thread looks for follow-ups by itself, and how many more looks it may take.
  bool checkSet = false;
  std::chrono::steady_clock::time_point checkDue;
  int checksLeft = 0;

  static int OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* loop = static_cast<EventLoop*>(user);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(loop->epoll, EPOLL_CTL_DEL, socket, nullptr);  // fails harmlessly if already closed
      return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) event.events |= EPOLLOUT;
    if (epoll_ctl(loop->epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
      epoll_ctl(loop->epoll, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }
  static int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto* loop = static_cast<EventLoop*>(user);
    loop->timerSet = timeoutMs >= 0;
    if (loop->timerSet) loop->timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
  }
  // Milliseconds until the timer is due, rounded up (epoll's resolution); -1: no timer.
  int WaitMs() const {
    if (!timerSet && !checkSet) return -1;
    const auto due = !checkSet ? timerDue : !timerSet ? checkDue : std::min(timerDue, checkDue);
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
  }
  bool TimerDue() const { return timerSet && std::chrono::steady_clock::now() >= timerDue; }
  bool CheckDue() const { return checkSet && std::chrono::steady_clock::now() >= checkDue; }
  void ArmCheck() {
    checkSet = true;
    checkDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFollowUpCheckMs);
  }
};

}  // namespace
}  // namespace detail

void HttpClient::RunIoThread() {
  detail::ShareHandle share(curl_share_init());
  if (share) {
    // TLS sessions and resolved names are shared by every post of this client; connections
    // are kept in the multi handle's own cache.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  detail::MultiHandle multi(curl_multi_init());
  detail::EventLoop loop;
  loop.multi = multi.get();
  loop.epoll = epoll_create1(EPOLL_CLOEXEC);
  loop.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ready = multi && loop.epoll >= 0 && loop.wakeFd >= 0;
  if (ready) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = loop.wakeFd;
    ready = epoll_ctl(loop.epoll, EPOLL_CTL_ADD, loop.wakeFd, &event) == 0;
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &detail::EventLoop::OnSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, static_cast<void*>(&loop));
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &detail::EventLoop::OnTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, static_cast<void*>(&loop));
  }
  {
    std::lock_guard lock(queue_->mutex);
    // Posts handed over before the thread was ready are taken in its first round.
    if (ready) queue_->wakeFd = loop.wakeFd;
  }
  std::unordered_map<CURL*, std::unique_ptr<detail::Transfer>> active;
  std::vector<std::unique_ptr<detail::Transfer>> finished;
  auto finish = [&](std::unique_ptr<detail::Transfer> transfer) {
    transfer->easy.reset();
    transfer->headers.reset();
    finished.push_back(std::move(transfer));
  };
  auto collect = [&] {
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
  };

  std::array<epoll_event, detail::kMaxEvents> events{};
  std::vector<std::unique_ptr<detail::Transfer>> arrived;  // emptied each round, its buffer kept
  bool take = true;    // the first round looks for posts handed over before the thread was ready
  bool chain = false;  // the posts taken last included follow-ups: expect more after the next answers
  while (ready) {
    if (take) {
      arrived.clear();
      {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stopping) break;
        arrived.swap(queue_->incoming);
        queue_->woken = false;
        // Follow-ups came: expect them after the next answers too. None: stop expecting.
        chain = queue_->followUpsHanded;
        queue_->followUpsHanded = false;
        if (!chain) queue_->expectingFollowUps = false;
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
      take = false;
    }
    // Adding a handle asks for the timer at once; acting on it here saves a round.
    int running = 0;
    while (loop.TimerDue()) {
      loop.timerSet = false;
      curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    }
    collect();
    if (!finished.empty()) {
      std::lock_guard lock(queue_->mutex);
      for (auto& t : finished) queue_->completed.push_back(std::move(t));
      if (chain) {
        queue_->expectingFollowUps = true;
        loop.ArmCheck();
        loop.checksLeft = detail::kFollowUpChecks;
      }
    }
    finished.clear();

    const int count = epoll_wait(loop.epoll, events.data(), detail::kMaxEvents, loop.WaitMs());
    queue_->wakeups.fetch_add(1, std::memory_order_relaxed);
    if (loop.CheckDue()) {
      loop.checkSet = false;
      std::lock_guard lock(queue_->mutex);
      if (!queue_->completed.empty() && --loop.checksLeft > 0) {
        // The main thread has not yet taken every answer: their follow-ups are still to come.
        loop.ArmCheck();
        if (!queue_->incoming.empty()) take = true;
      } else {
        // The last look: it takes whatever was handed over without a wake-up, and from now on
        // every post wakes the thread, so none waits for a look that does not come.
        queue_->expectingFollowUps = false;
        take = true;
      }
    }
    for (int i = 0; i < count; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      const std::uint32_t flags = events[static_cast<std::size_t>(i)].events;
      if (fd == loop.wakeFd) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = read(loop.wakeFd, &value, sizeof value);
        take = true;
        continue;
      }
      int mask = 0;
      if (flags & EPOLLIN) mask |= CURL_CSELECT_IN;
      if (flags & EPOLLOUT) mask |= CURL_CSELECT_OUT;
      if (flags & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi.get(), fd, mask, &running);
    }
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
    queue_->wakeFd = -1;
    for (auto& [easy, transfer] : active) queue_->abandoned.push_back(std::move(transfer));
    for (auto& t : finished) queue_->abandoned.push_back(std::move(t));
    if (!ready) {
      // Without its event loop the thread cannot run a post: every post fails at a pump.
      queue_->broken = true;
      for (auto& t : queue_->incoming) {
        t->error = "cannot start the HTTP I/O thread";
        queue_->completed.push_back(std::move(t));
      }
      queue_->incoming.clear();
    }
  }
  active.clear();
  multi.reset();
  share.reset();
  if (loop.wakeFd >= 0) close(loop.wakeFd);
  if (loop.epoll >= 0) close(loop.epoll);
}

}  // namespace Engine
