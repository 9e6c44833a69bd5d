#include "server/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace Tracker::Http {
namespace {

constexpr std::uint64_t kListenTag = 0;
constexpr std::uint64_t kWakeTag = 1;
constexpr std::uint64_t kFirstConnectionId = 2;
constexpr int kMaxEvents = 256;
// How often expired connections are looked for, and so how late a time-out may fire.
constexpr int kSweepIntervalMs = 50;
// Connections taken from the backlog per wake-up of one loop, so accepting cannot starve serving.
constexpr int kAcceptBurst = 64;
// Descriptors kept out of the connection cap for the database, the log and the loops' own, so
// that connections alone never use up the process's limit.
constexpr int kReservedDescriptors = 32;
// Bytes read per SSL_read call.
constexpr std::size_t kReadChunk = 16 * 1024;
// A connection's input and output buffers keep at most this much capacity between requests; a
// larger request or answer gives its memory back once it is done, so held idle connections cost
// little (OpenSSL's own record buffers are released while idle as well).
constexpr std::size_t kKeptBufferBytes = 4 * 1024;
// After an answer that closes the connection, what the client still sends is read and thrown
// away for this long, so that it reads the answer instead of a reset.
constexpr int kDrainMs = 2000;

constexpr const char* kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// The steady clock does not jump when the system time is set, so deadlines keep their length.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  // The source is left with -1, so the descriptor is closed by one owner only.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Peer PeerOf(const sockaddr_storage& addr) {
  Peer peer;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    peer.loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    peer.loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
                    (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127);
  }
  peer.address = text;
  return peer;
}

// `head`: the answer to a HEAD request, its Content-Length that of the body it leaves out.
std::string Serialize(const Response& response, bool close, bool head) {
  std::string out;
  out.reserve(160 + response.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += ReasonPhrase(response.status);
  out += "\r\n";
  if (!response.contentType.empty()) {
    out += "Content-Type: ";
    out += response.contentType;
    out += "\r\n";
  }
  if (response.cutAfterHeaders) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    return out;
  }
  // A 204 has no length; a 304 would give that of the body it leaves out.
  if (response.status != 204 && response.status != 304) {
    out += "Content-Length: ";
    out += std::to_string(response.body.size());
    out += "\r\n";
  }
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head) out += response.body;
  return out;
}

/// The DNS names and IP addresses a certificate is for, as an absolute target would name them.
std::vector<std::string> CertificateHosts(X509* cert) {
  std::vector<std::string> hosts;
  if (!cert) return hosts;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return hosts;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      const ASN1_STRING* text = name->d.dNSName;
      std::string host(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
      for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      hosts.push_back(std::move(host));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* address = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int length = ASN1_STRING_length(address);
      const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
      if (family != AF_UNSPEC && inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text)) {
        hosts.push_back(family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text));
      }
    }
  }
  GENERAL_NAMES_free(names);
  return hosts;
}

/// A connection accepted by one loop for another.
struct Accepted {
  Fd fd;
  Peer peer;
};

/// Answers and accepted connections to one loop, posted from any thread.
struct Mailbox {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, Response>> items;
  std::vector<Accepted> accepted;
  Fd wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  bool closed = false;
  /// Connections the loop serves, those on their way to it included.
  std::atomic<int> load{0};

  void Post(std::uint64_t id, Response response) {
    bool first = false;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      first = items.empty() && accepted.empty();
      items.emplace_back(id, std::move(response));
    }
    if (first) Wake();
  }
  /// Hands over `connection`; false when the loop has stopped (the caller still owns it).
  bool PostAccepted(Accepted& connection) {
    bool first = false;
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      first = items.empty() && accepted.empty();
      accepted.push_back(std::move(connection));
    }
    if (first) Wake();
    return true;
  }
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
  }
};

}  // namespace

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return status < 400 ? "OK" : "Error";
  }
}

struct HttpsServer::Impl {
  ServerSettings settings;
  Handler handler;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  Fd listenFd;
  ServerAuthority authority;  // the certificate's hosts and, once bound, the port
  std::atomic<bool> stopping{false};

  mutable std::mutex addressMutex;  // guards perAddress and total
  std::unordered_map<std::string, int> perAddress;
  int total = 0;
  int connectionCap = 0;  // maxConnections, lowered to fit the descriptor limit (set by Bind)

  class Loop;
  std::mutex loopsMutex;
  std::vector<std::shared_ptr<Mailbox>> mailboxes;  // one per running loop; set before they run

  /// The mailbox of the loop with the fewest connections, its load counted up for the new one.
  /// Each loop accepts from the one listener, but a burst of connections would land on whichever
  /// loop the kernel woke; spreading them keeps the loops' work even.
  Mailbox& LeastLoaded(Mailbox& own) {
    Mailbox* best = &own;
    for (const auto& mailbox : mailboxes) {
      if (mailbox->load.load(std::memory_order_relaxed) < best->load.load(std::memory_order_relaxed)) {
        best = mailbox.get();
      }
    }
    best->load.fetch_add(1, std::memory_order_relaxed);
    return *best;
  }

  // A connection of a trusted proxy (its `proxy` set) counts only in the total.
  bool Admit(const Peer& peer) {
    std::lock_guard lock(addressMutex);
    if (total >= connectionCap) return false;
    if (peer.proxy.empty()) {
      int& count = perAddress[peer.address];
      if (count >= settings.limits.maxConnectionsPerAddress) return false;
      ++count;
    }
    ++total;
    return true;
  }
  void Release(const Peer& peer) {
    std::lock_guard lock(addressMutex);
    if (peer.proxy.empty()) {
      auto found = perAddress.find(peer.address);
      if (found != perAddress.end() && --found->second <= 0) perAddress.erase(found);
    }
    --total;
  }
  // The client behind one request of a connection whose socket peer is `peer`.
  Peer ClientOf(const Request& request, const Peer& peer) const {
    std::vector<std::string_view> forwarded;
    for (const auto& [name, value] : request.headers) {
      if (name == "x-forwarded-for") forwarded.emplace_back(value);
    }
    if (forwarded.empty()) return peer;
    const std::string& socketPeer = peer.proxy.empty() ? peer.address : peer.proxy;
    ClientAddress client = settings.trustedProxies.Resolve(socketPeer, forwarded);
    Peer out;
    out.address = std::move(client.address);
    out.loopback = client.loopback;
    out.proxy = peer.proxy;
    out.source = client.source;
    return out;
  }
  void RunLoop(std::shared_ptr<Mailbox> mailbox);
};

namespace {

// A connection goes from Handshake to Reading, then alternates between Waiting, while the handler
// has a request, and Reading. Draining comes last, after an answer that closes.
enum class Phase { Handshake, Reading, Waiting, Draining };

struct Connection {
  std::uint64_t id = 0;
  Fd fd;
  std::unique_ptr<SSL, SslFree> ssl;
  Peer peer;
  Phase phase = Phase::Handshake;
  RequestParser parser;
  std::string in;
  std::string out;
  std::size_t outPos = 0;
  std::int64_t deadline = 0;
  bool requestStarted = false;  // a byte of the current request arrived
  bool inBody = false;
  bool closeAfterWrite = false;
  bool cutAfterWrite = false;
  bool head = false;  // the request being answered came as HEAD
};

}  // namespace

class HttpsServer::Impl::Loop {
 public:
  Loop(Impl& server, std::shared_ptr<Mailbox> mailbox) : server_(server), mailbox_(std::move(mailbox)) {}

  void Run() {
    epoll_ = Fd(epoll_create1(EPOLL_CLOEXEC));
    if (epoll_.Get() < 0) return;
    Watch(server_.listenFd.Get(), EPOLLIN | EPOLLEXCLUSIVE, kListenTag);
    Watch(mailbox_->wake.Get(), EPOLLIN, kWakeTag);
    epoll_event events[kMaxEvents];
    std::int64_t nextSweep = NowMs() + kSweepIntervalMs;
    while (!server_.stopping.load(std::memory_order_relaxed)) {
      const int n = epoll_wait(epoll_.Get(), events, kMaxEvents, kSweepIntervalMs);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kListenTag) {
          AcceptSome();
        } else if (tag == kWakeTag) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(mailbox_->wake.Get(), &count, sizeof count);
          DeliverMail();
        } else if (auto found = connections_.find(tag); found != connections_.end()) {
          Drive(*found->second);
        }
      }
      const std::int64_t now = NowMs();
      if (now >= nextSweep) {
        nextSweep = now + kSweepIntervalMs;
        Sweep(now);
      }
    }
    std::vector<Accepted> accepted;
    {
      std::lock_guard lock(mailbox_->mutex);
      mailbox_->closed = true;
      mailbox_->items.clear();
      accepted.swap(mailbox_->accepted);
    }
    for (Accepted& a : accepted) server_.Release(a.peer);  // closed unserved
    while (!connections_.empty()) Close(*connections_.begin()->second);
  }

 private:
  void Watch(int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
  }

  void AcceptSome() {
    for (int i = 0; i < kAcceptBurst; ++i) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int raw =
          accept4(server_.listenFd.Get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (raw < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: the listener stays readable, so it is left out of the
          // loop until the next sweep instead of waking it again at once.
          epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, server_.listenFd.Get(), nullptr);
          acceptPaused_ = true;
        }
        return;  // EAGAIN: the backlog is empty
      }
      Fd fd(raw);
      Peer peer = PeerOf(addr);
      if (server_.settings.trustedProxies.Trusts(peer.address)) peer.proxy = peer.address;
      if (!server_.Admit(peer)) {
        // Over a cap: refused at once with a reset, so it costs nothing further.
        linger hard{1, 0};
        setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        continue;
      }
      const int one = 1;
      setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Mailbox& target = server_.LeastLoaded(*mailbox_);
      Accepted accepted{std::move(fd), std::move(peer)};
      if (&target != mailbox_.get() && target.PostAccepted(accepted)) continue;
      if (&target != mailbox_.get()) {
        target.load.fetch_sub(1, std::memory_order_relaxed);
        mailbox_->load.fetch_add(1, std::memory_order_relaxed);
      }
      Adopt(std::move(accepted.fd), std::move(accepted.peer));
    }
  }

  // Starts serving an accepted connection on this loop; its load is counted already.
  void Adopt(Fd fd, Peer peer) {
    auto connection = std::make_unique<Connection>();
    connection->ssl.reset(SSL_new(server_.ctx.get()));
    if (!connection->ssl || SSL_set_fd(connection->ssl.get(), fd.Get()) != 1) {
      server_.Release(peer);
      mailbox_->load.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    SSL_set_accept_state(connection->ssl.get());
    if (server_.settings.failHandshake && server_.settings.failHandshake()) {
      // The certificate step fails, so OpenSSL ends the handshake with an alert.
      SSL_set_cert_cb(
          connection->ssl.get(), [](SSL*, void*) { return 0; }, nullptr);
    }
    connection->parser = RequestParser(server_.settings.limits.request, &server_.authority);
    connection->id = nextId_++;
    connection->fd = std::move(fd);
    connection->peer = std::move(peer);
    connection->deadline = NowMs() + server_.settings.limits.headerTimeoutMs;
    Connection& c = *connection;
    connections_.emplace(c.id, std::move(connection));
    Watch(c.fd.Get(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, c.id);
    Drive(c);
  }

  void Close(Connection& c) {
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, c.fd.Get(), nullptr);
    server_.Release(c.peer);
    mailbox_->load.fetch_sub(1, std::memory_order_relaxed);
    connections_.erase(c.id);  // frees c
  }

  void Sweep(std::int64_t now) {
    if (acceptPaused_) {
      acceptPaused_ = false;
      Watch(server_.listenFd.Get(), EPOLLIN | EPOLLEXCLUSIVE, kListenTag);
    }
    // Close erases from the map being walked, so the expired ones are collected first.
    std::vector<Connection*> expired;
    for (auto& [id, c] : connections_) {
      // While the handler works no deadline applies; one starts again when the answer is queued.
      if (c->phase != Phase::Waiting && now >= c->deadline) expired.push_back(c.get());
    }
    for (Connection* c : expired) Close(*c);
  }

  void DeliverMail() {
    std::vector<std::pair<std::uint64_t, Response>> items;
    std::vector<Accepted> accepted;
    {
      std::lock_guard lock(mailbox_->mutex);
      items.swap(mailbox_->items);
      accepted.swap(mailbox_->accepted);
    }
    for (Accepted& a : accepted) Adopt(std::move(a.fd), std::move(a.peer));
    for (auto& [id, response] : items) {
      auto found = connections_.find(id);
      if (found == connections_.end()) continue;  // closed while the answer was made
      Connection& c = *found->second;
      if (c.phase != Phase::Waiting) continue;
      if (response.reset) {
        linger hard{1, 0};
        setsockopt(c.fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close(c);
        continue;
      }
      Queue(c, response, c.closeAfterWrite, std::exchange(c.head, false));
      c.phase = Phase::Reading;
      ProcessInput(c);  // requests the client sent ahead
      Drive(c);
    }
  }

  void Queue(Connection& c, const Response& response, bool close, bool head = false) {
    c.out += Serialize(response, close, head);
    c.closeAfterWrite = c.closeAfterWrite || close;
    c.cutAfterWrite = c.cutAfterWrite || response.cutAfterHeaders;
    c.deadline = NowMs() + server_.settings.limits.writeTimeoutMs;
    c.requestStarted = false;
    c.inBody = false;
  }

  void Refuse(Connection& c, const ParseError& error) {
    Response response;
    response.status = error.status;
    nlohmann::json body = {{"ServerReturnCode", 1}, {"error", error.text}};
    response.body = body.dump();
    // After a refused request it is unclear where the next one would begin, so the connection
    // cannot be reused.
    Queue(c, response, /*close=*/true);
  }

  // Parses what arrived; hands a complete request to the handler.
  void ProcessInput(Connection& c) {
    const ServerLimits& limits = server_.settings.limits;
    while (c.phase == Phase::Reading && !c.closeAfterWrite) {
      if (!c.in.empty() && !c.requestStarted) {
        c.requestStarted = true;
        c.deadline = NowMs() + limits.headerTimeoutMs;
      }
      const RequestParser::Step step = c.parser.Parse(c.in);
      if (c.parser.HeadersDone() && !c.inBody) {
        c.inBody = true;
        c.deadline = NowMs() + limits.bodyTimeoutMs;
      }
      switch (step) {
        case RequestParser::Step::NeedMore:
          return;
        case RequestParser::Step::WantContinue:
          c.out += kContinueLine;
          continue;
        case RequestParser::Step::Failed:
          Refuse(c, c.parser.Error());
          return;
        case RequestParser::Step::Complete: {
          Request request = c.parser.Take();
          const auto& methods = server_.settings.methods;
          const auto implements = [&](std::string_view method) {
            return std::find(methods.begin(), methods.end(), method) != methods.end();
          };
          if (request.method == "HEAD" && !implements("HEAD") && implements("GET")) {
            request.method = "GET";
            request.head = true;
          }
          if (!implements(request.method)) {
            // Framed as any request, so the connection can go on with the next one.
            Response response;
            response.status = 501;
            response.body = nlohmann::json{{"ServerReturnCode", 1}, {"error", "method not implemented"}}.dump();
            Queue(c, response, /*close=*/!request.keepAlive);
            continue;
          }
          c.closeAfterWrite = !request.keepAlive;
          c.head = request.head;
          c.phase = Phase::Waiting;
          std::shared_ptr<Mailbox> mailbox = mailbox_;
          const std::uint64_t id = c.id;
          const Peer client = server_.ClientOf(request, c.peer);
          server_.handler(std::move(request), client,
                          [mailbox, id](Response response) { mailbox->Post(id, std::move(response)); });
          return;
        }
      }
    }
  }

  // Empties `buffer`, giving its memory back when it grew past what a connection keeps.
  static void ReleaseIfLarge(std::string& buffer) {
    if (buffer.capacity() > kKeptBufferBytes) {
      std::string().swap(buffer);
    } else {
      buffer.clear();
    }
  }

  // Moves bytes until OpenSSL must wait for the socket; closes the connection when it is done.
  void Drive(Connection& c) {
    SSL* ssl = c.ssl.get();
    if (c.phase == Phase::Handshake) {
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl);
      if (r != 1) {
        const int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) Close(c);
        return;
      }
      c.phase = Phase::Reading;
    }
    char buffer[kReadChunk];
    for (;;) {
      while (c.outPos < c.out.size()) {
        ERR_clear_error();
        const std::size_t left = std::min<std::size_t>(c.out.size() - c.outPos, INT_MAX);
        const int n = SSL_write(ssl, c.out.data() + c.outPos, static_cast<int>(left));
        if (n > 0) {
          c.outPos += static_cast<std::size_t>(n);
          continue;
        }
        const int e = SSL_get_error(ssl, n);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          Close(c);
        }
        return;
      }
      if (!c.out.empty()) {
        ReleaseIfLarge(c.out);
        c.outPos = 0;
        if (c.cutAfterWrite) {
          ::shutdown(c.fd.Get(), SHUT_RDWR);
          Close(c);
          return;
        }
        if (c.closeAfterWrite && c.phase != Phase::Draining && c.phase != Phase::Waiting) {
          SSL_shutdown(ssl);
          ::shutdown(c.fd.Get(), SHUT_WR);
          c.phase = Phase::Draining;
          c.deadline = NowMs() + kDrainMs;
        } else if (c.phase == Phase::Reading && !c.requestStarted) {
          c.deadline = NowMs() + server_.settings.limits.idleTimeoutMs;
        }
      }
      if (c.phase == Phase::Waiting) return;
      ERR_clear_error();
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        if (c.phase == Phase::Draining) continue;
        c.in.append(buffer, static_cast<std::size_t>(n));
        ProcessInput(c);
        continue;
      }
      const int e = SSL_get_error(ssl, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (c.in.empty() && c.in.capacity() > kKeptBufferBytes) std::string().swap(c.in);
        return;
      }
      Close(c);  // the client closed, or the connection failed
      return;
    }
  }

  Impl& server_;
  std::shared_ptr<Mailbox> mailbox_;
  Fd epoll_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  // Each loop numbers its own connections; the same id in another loop does no harm, because an
  // answer goes to the mailbox of the loop that gave the id.
  std::uint64_t nextId_ = kFirstConnectionId;
  bool acceptPaused_ = false;
};

void HttpsServer::Impl::RunLoop(std::shared_ptr<Mailbox> mailbox) {
  Loop loop(*this, std::move(mailbox));
  loop.Run();
}

HttpsServer::HttpsServer(ServerSettings settings, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->handler = std::move(handler);
  impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = impl_->ctx.get();
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx, impl_->settings.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, impl_->settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    throw std::runtime_error("cannot load the TLS certificate " + impl_->settings.certFile + " or key " +
                             impl_->settings.keyFile);
  }
  impl_->authority.hosts = CertificateHosts(SSL_CTX_get0_certificate(ctx));
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // RELEASE_BUFFERS: a connection holds OpenSSL's 16 KiB read and write record buffers only while
  // a record is on its way, not while it sits idle.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
}

HttpsServer::~HttpsServer() = default;

int HttpsServer::Bind() {
  const ServerSettings& s = impl_->settings;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = s.host + ":" + std::to_string(s.port);
  if (getaddrinfo(s.host.c_str(), std::to_string(s.port).c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot resolve " + where);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    Fd fd(socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.Get() < 0) continue;
    const int one = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0) continue;
    if (listen(fd.Get(), s.limits.listenBacklog) != 0) continue;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &len);
    const int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    impl_->listenFd = std::move(fd);
    impl_->authority.port = port;
    // Connections never take the descriptors the rest of the process needs: past the cap a
    // client is reset at once instead of waiting in the backlog for a descriptor.
    rlimit files{};
    int cap = s.limits.maxConnections;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      cap = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(cap), files.rlim_cur > kReservedDescriptors * 2
                                                                            ? files.rlim_cur - kReservedDescriptors
                                                                            : files.rlim_cur / 2));
    }
    impl_->connectionCap = std::max(cap, 1);
    return port;
  }
  throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
}

bool HttpsServer::Serve() {
  if (impl_->listenFd.Get() < 0) return false;
  const int count = std::max(1, impl_->settings.threads);
  std::vector<std::shared_ptr<Mailbox>> mailboxes;
  for (int i = 0; i < count; ++i) mailboxes.push_back(std::make_shared<Mailbox>());
  {
    std::lock_guard lock(impl_->loopsMutex);
    impl_->mailboxes = mailboxes;
  }
  // The mailboxes are published before this test. A Stop that came too early to see them has
  // already set the flag, so it is noticed here.
  if (impl_->stopping.load()) return true;
  std::vector<std::thread> threads;
  // The calling thread runs the first loop, so one thread fewer is started. Each thread holds its
  // own reference to the shared state.
  for (int i = 1; i < count; ++i) threads.emplace_back([impl = impl_, m = mailboxes[i]] { impl->RunLoop(m); });
  impl_->RunLoop(mailboxes[0]);
  for (std::thread& t : threads) t.join();
  return true;
}

void HttpsServer::Stop() {
  // The flag is set before the wake-ups, so a woken loop finds it and ends; the periodic timeout
  // covers a loop that misses its wake-up.
  impl_->stopping.store(true);
  std::lock_guard lock(impl_->loopsMutex);
  for (const auto& mailbox : impl_->mailboxes) mailbox->Wake();
}

int HttpsServer::OpenConnections() const {
  std::lock_guard lock(impl_->addressMutex);
  return impl_->total;
}

}  // namespace Tracker::Http
