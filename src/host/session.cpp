#include "host/session.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "host/answer_format.h"
#include "platform/text.h"

namespace sf::host {

// What the live connections hold, by address.
struct SessionSet::Core {
    struct Holding {
        size_t connections = 0;
        std::uint64_t bodyBytes = 0;
    };
    mutable std::mutex m;
    std::vector<std::weak_ptr<Entry>> entries;
    std::vector<const Entry*> keys;
    std::unordered_map<std::string, Holding> byAddress;
    std::uint64_t bodyBytes = 0;
    // the process's open-file limit (0: none), as it was when the set was made
    const std::uint64_t fileLimit = [] {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0ul;
        return static_cast<unsigned long>(lim.rlim_cur);
    }();
    // a descriptor kept for answering a client while the process has none left
    std::mutex reserveLock;
    int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    ~Core() {
        if (reserve >= 0) ::close(reserve);
    }

    // False when the host or the address has as many connections as it may.
    bool add(const std::shared_ptr<Entry>& e, const std::string& address,
             const SessionSettings& s) {
        std::lock_guard<std::mutex> lock(m);
        if (keys.size() >= s.maxConnections) return false;
        Holding& h = byAddress[address];
        if (h.connections >= s.maxConnectionsPerAddress) {
            if (h.connections == 0 && h.bodyBytes == 0) byAddress.erase(address);
            return false;
        }
        ++h.connections;
        entries.push_back(e);
        keys.push_back(e.get());
        return true;
    }
    void remove(const Entry* e, const std::string& address) {
        std::lock_guard<std::mutex> lock(m);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == e) {
                keys[i] = keys.back();
                keys.pop_back();
                entries[i] = std::move(entries.back());
                entries.pop_back();
                auto it = byAddress.find(address);
                if (it != byAddress.end() && --it->second.connections == 0 &&
                    it->second.bodyBytes == 0)
                    byAddress.erase(it);
                return;
            }
    }
    // Takes `bytes` more of request body for `address`; false when that would pass the host's
    // or the address's share.
    bool holdBody(const std::string& address, std::uint64_t bytes, const SessionSettings& s) {
        std::lock_guard<std::mutex> lock(m);
        Holding& h = byAddress[address];
        if (bodyBytes + bytes > s.maxBodyBytesInFlight ||
            h.bodyBytes + bytes > s.maxBodyBytesPerAddress)
            return false;
        bodyBytes += bytes;
        h.bodyBytes += bytes;
        return true;
    }
    void releaseBody(const std::string& address, std::uint64_t bytes) {
        if (bytes == 0) return;
        std::lock_guard<std::mutex> lock(m);
        bodyBytes -= bytes;
        auto it = byAddress.find(address);
        if (it == byAddress.end()) return;
        it->second.bodyBytes -= bytes;
        if (it->second.connections == 0 && it->second.bodyBytes == 0) byAddress.erase(it);
    }
};

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;

constexpr size_t kReadPiece = 64 * 1024;
// A chunk line holds at most this many hex digits: 16 say every size there is, and a longer
// run of leading zeros is read differently by some servers in front of this one.
constexpr size_t kMaxChunkDigits = 16;
// A closing connection drops input up to both limits: 1 MiB in total, which is at least 16 reads
// of kReadPiece, or one second, whichever comes first.
constexpr size_t kDrainBytes = 1024 * 1024;
constexpr Millis kDrainTime{1000};
constexpr const char* kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A Content-Length value as RFC 9112 writes one: digits, without a needless leading zero.
bool plainLength(std::string_view v) {
    if (v.empty() || (v.size() > 1 && v[0] == '0') || v.size() > 19) return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The authority and path of an absolute-form target ("http://host:port/path?query"), or
// nullopt when the target is not in that form. The authority is empty when it is malformed.
std::optional<std::pair<std::string, std::string>> absoluteForm(std::string_view target) {
    std::string_view rest;
    for (std::string_view scheme : {"http://", "https://"})
        if (target.size() >= scheme.size() &&
            text::iequals(std::string(target.substr(0, scheme.size())), scheme))
            rest = target.substr(scheme.size());
    if (rest.data() == nullptr) {
        if (target.empty() || target[0] == '/' || target == "*") return std::nullopt;
        return std::pair<std::string, std::string>{};  // some other scheme: not served here
    }
    const size_t end = std::min(rest.find('/'), rest.find('?'));
    std::string authority(rest.substr(0, end));
    std::string path(end == std::string_view::npos ? "" : rest.substr(end));
    if (path.empty() || path[0] == '?') path.insert(0, "/");
    // user information in the authority is not taken (RFC 9110 §4.2.4)
    if (authority.find('@') != std::string::npos) authority.clear();
    return std::pair{std::move(authority), std::move(path)};
}

// One connection. It does one thing at a time (`State`); what one request and its answer need
// is in `Exchange`, made anew for each. Every handler runs on the connection's strand.
template <class Stream>
class Session final : public SessionSet::Entry,
                      public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... A>
    Session(const SessionSettings& s, Router& router, std::shared_ptr<SessionSet::Core> set,
            std::string peer, const std::atomic<bool>& stopping, A&&... streamArgs)
        : s_(s),
          router_(router),
          set_(std::move(set)),
          stopping_(stopping),
          peer_(std::move(peer)),
          stream_(std::forward<A>(streamArgs)...) {}
    ~Session() override {
        set_->releaseBody(peer_, x_.bodyHeld);
        if (admitted_) set_->remove(this, peer_);
    }

    // `admitted`: the set took the connection; one it did not is answered 503 and closed.
    void start(bool admitted) {
        admitted_ = admitted;
        error_code ec;
        // answers leave in as few writes as they can: nothing gains from waiting to send more
        socket().set_option(net::ip::tcp::no_delay(true), ec);
        idleUntil_ = Steady::now() + s_.limits.headerTimeout;
        if constexpr (kTls) {
            state_ = State::Handshake;
            arm(idleUntil_);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code e) {
                                        self->disarm();
                                        if (e) return self->closeNow();
                                        self->admitted_ ? self->nextRequest() : self->full();
                                    });
        } else {
            admitted_ ? nextRequest() : full();
        }
    }

    auto executor() { return stream_.get_executor(); }

    void stopWhenIdle() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            // nothing of a request has reached the router yet
            if (self->state_ == State::Idle || self->state_ == State::Head) self->closeNow();
        });
    }

  private:
    static constexpr bool kTls = !std::is_same_v<Stream, net::ip::tcp::socket>;

    enum class State {
        Handshake,  // TLS: the handshake
        Idle,       // waiting for a request's first byte
        Head,       // reading a request head
        Body,       // the head has passed its checks: reading the body
        Continue,   // writing "100 Continue" before the body
        Answering,  // the router has the request
        Writing,    // writing the answer
        Closing,    // the last answer is out: draining what the peer still sends
        Closed,
    };

    struct Exchange {
        Request request;
        RequestInfo info;
        size_t headerCount = 0, headTaken = 0;
        std::uint64_t bodyLimit = 0, bodyHeld = 0;
        // set when the client of a watched request closes its connection (info.clientGone)
        std::shared_ptr<std::atomic<bool>> gone;
        bool headOnly = false, quickAck = false, gzipAsked = false, keepAlive = true;
        Steady::time_point headUntil{}, requestUntil{};
    };

    // The TCP socket beneath any TLS layer. Timeouts, options and closing act on this one.
    net::ip::tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    // The deadline of the operation about to start: when it passes first, the operation is
    // cancelled and its handler finds timedOut_ set.
    void arm(Steady::time_point until) {
        timedOut_ = false;
        // Cancelling a timer does not recall a handler that is already queued. The generation
        // number does: arm() and disarm() both raise it, so a late handler sees a different number
        // and leaves the next operation's socket alone.
        const unsigned gen = ++timerGen_;
        timer_.expires_at(until);
        timer_.async_wait([self = this->shared_from_this(), gen](error_code ec) {
            if (ec || gen != self->timerGen_) return;
            self->timedOut_ = true;
            error_code ignored;
            self->socket().cancel(ignored);
        });
    }
    void disarm() {
        ++timerGen_;
        timer_.cancel();
    }

    // ---- reading ---------------------------------------------------------------------------

    void nextRequest() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(
            std::min<size_t>(s_.limits.maxHeadBytes, std::numeric_limits<std::uint32_t>::max())));
        parser_->body_limit(s_.limits.maxBodyBytes);
        parser_->on_chunk_header(chunkCheck_);
        set_->releaseBody(peer_, x_.bodyHeld);
        x_ = Exchange{};
        x_.bodyLimit = s_.limits.maxBodyBytes;
        x_.info.peer = peer_;
        state_ = State::Idle;
        if (buf_.size() > 0) {
            begin();
            return parse();
        }
        if (stopping_.load()) return closeNow();
        read();
    }

    // The first byte of a request is in.
    void begin() {
        state_ = State::Head;
        x_.info.start = Steady::now();
        x_.headUntil = x_.info.start + s_.limits.headerTimeout;
        x_.requestUntil = x_.info.start + s_.limits.requestTimeout;
    }

    void read() {
        auto until = state_ == State::Idle
                         ? idleUntil_
                         : std::min(state_ == State::Body ? x_.requestUntil : x_.headUntil,
                                    Steady::now() + s_.limits.readTimeout);
        arm(until);
        stream_.async_read_some(
            buf_.prepare(kReadPiece),
            [self = this->shared_from_this()](error_code ec, size_t n) { self->onRead(ec, n); });
    }

    void onRead(error_code ec, size_t n) {
        const bool late = timedOut_;
        disarm();
        if (ec) {
            // nothing of a request yet: the connection just goes
            if (state_ == State::Idle || !late) return closeNow();
            return fail(408, "the request took too long to arrive");
        }
        buf_.commit(n);
        if (state_ == State::Idle) begin();
        parse();
    }

    void parse() {
        for (;;) {
            error_code ec;
            putStart_ = static_cast<const char*>(buf_.data().data());
            const size_t used = parser_->put(buf_.data(), ec);
            buf_.consume(used);
            if (!parser_->is_header_done()) x_.headTaken += used;
            if (state_ == State::Body && !holdChunks()) return;
            if (ec == http::error::need_more) {
                if (buf_.size() >= kReadPiece * 4) buf_.shrink_to_fit();
                return readBody();
            }
            if (ec) return framingError(ec);
            if (state_ == State::Head && parser_->is_header_done()) {
                // the parser joins folded header lines; a server in front may not
                const std::string_view head(putStart_, used);
                if (head.find("\r\n ") != head.npos || head.find("\r\n\t") != head.npos)
                    return fail(400, "folded header lines are not accepted");
                if (!onHead()) return;
                if (state_ == State::Continue) return;
            }
            if (parser_->is_done()) return onMessage();
            if (used == 0) return readBody();
        }
    }

    // Reads on, acknowledging what came at once when the head is in and the body is not: a
    // client that sends its head and its body in two writes, with Nagle's algorithm on, holds
    // the body back until the head is acknowledged, which would otherwise wait for the delayed
    // ACK (some 40 ms a request). (A client that sends both at once never gets here.)
    void readBody() {
        if (parser_->is_header_done() && !x_.quickAck) {
            x_.quickAck = true;
            int one = 1;
            ::setsockopt(socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        read();
    }

    // A chunk line with more hex digits than any size needs is refused.
    std::function<void(std::uint64_t, beast::string_view, error_code&)> chunkCheck_ =
        [this](std::uint64_t, beast::string_view, error_code& ec) {
            const char* p = putStart_;
            const char* end = p + buf_.size();
            // From the second chunk on, the CRLF that ends the previous chunk's data comes first.
            // "\r\n1a\r\n" skips two bytes and counts two digits; a seventeenth digit makes the
            // chunk bad.
            if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') p += 2;
            size_t digits = 0;
            while (p < end && std::isxdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
            if (digits > kMaxChunkDigits) ec = http::error::bad_chunk;
        };

    void framingError(error_code ec) {
        if (ec == http::error::header_limit) {
            // a request line that alone passes the limit is 414, else the head is too large
            // (the parser may have taken the request line already)
            std::string_view data(static_cast<const char*>(buf_.data().data()), buf_.size());
            size_t eol = data.find("\r\n");
            if (x_.headTaken == 0 &&
                (eol == std::string_view::npos || eol >= s_.limits.maxHeadBytes))
                return fail(414, "the request line is too long");
            return fail(431, "the request head is too large or has too many header lines");
        }
        if (ec == http::error::body_limit)
            return fail(413, "the body is larger than the " + std::to_string(x_.bodyLimit) +
                                 " bytes the host takes");
        if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
            return fail(400, "the chunked body is malformed: " + ec.message());
        if (ec == http::error::bad_transfer_encoding)
            return fail(400,
                        "the request has both Content-Length and Transfer-Encoding, or its "
                        "transfer codings are malformed");
        if (ec == http::error::bad_content_length)
            return fail(400, "the request's Content-Length is not one plain number");
        return fail(400, "the request cannot be read as HTTP/1.1: " + ec.message());
    }

    // The framing of a request, where the parser takes forms that a server in front of this
    // one might read otherwise: a refusal, or nothing. Each refusal closes the connection
    // (fail()), so nothing after the head is read as a request.
    std::optional<std::pair<int, std::string>> framingRefusal() {
        const Request& r = x_.request;
        if (size_t te = r.count("Transfer-Encoding"); te > 0) {
            auto v = r.single("Transfer-Encoding");
            if (te > 1 || !v || !text::iequals(text::trim(std::string(*v)), "chunked") ||
                r.version < 11)
                return std::pair{400, std::string("of the transfer codings only \"chunked\", "
                                                  "alone and over HTTP/1.1, is understood")};
        }
        if (r.count("Content-Length") > 1)
            return std::pair{400, std::string("the request has more than one Content-Length")};
        if (auto cl = r.single("Content-Length"); cl && !plainLength(text::trim(std::string(*cl))))
            return std::pair{400, std::string("the request's Content-Length is not one plain "
                                              "number")};
        for (std::string_view v : r.values("Expect")) {
            size_t at = 0;
            while (at <= v.size()) {
                const size_t comma = std::min(v.find(',', at), v.size());
                if (!text::iequals(text::trim(std::string(v.substr(at, comma - at))),
                                   "100-continue"))
                    return std::pair{417,
                                     std::string("of the expectations only \"100-continue\" is "
                                                 "understood")};
                at = comma + 1;
            }
        }
        return std::nullopt;
    }

    // The head is in. False when the request was refused (and answered).
    bool onHead() {
        auto& h = parser_->get();
        Request& r = x_.request;
        r.method = std::string(h.method_string());
        const std::string_view target(h.target().data(), h.target().size());
        const size_t question = target.find('?');
        r.target = std::string(target.substr(0, question));
        r.query = question == std::string_view::npos ? std::string()
                                                     : std::string(target.substr(question + 1));
        r.version = h.version();
        size_t lines = 0;
        for (const auto& f : h) {
            r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            ++lines;
        }
        x_.headerCount = lines;
        if (lines > s_.limits.maxHeaderLines) {
            fail(431, "the request head is too large or has too many header lines");
            return false;
        }
        if (auto refusal = framingRefusal()) {
            fail(refusal->first, std::move(refusal->second));
            return false;
        }
        // an absolute-form target names the host the request is for, in place of its Host
        // header (which an HTTP/1.1 request still carries)
        if (auto absolute = absoluteForm(target)) {
            if (absolute->first.empty()) {
                fail(400, "the request target is neither a path nor an http URL");
                return false;
            }
            r.target = absolute->second.substr(0, absolute->second.find('?'));
            for (auto& [name, value] : r.headers)
                if (text::iequals(name, "Host")) value = absolute->first;
        }
        // HEAD: GET's answer without its body
        if (r.method == "HEAD") {
            x_.headOnly = true;
            r.method = "GET";
        }
        x_.bodyLimit = s_.limits.maxBodyBytes;
        std::optional<Answer> refused = router_.onHead(r, x_.info, x_.bodyLimit);
        if (refused) {
            // the body, if any, stays unread: nothing after it on this connection can be trusted
            if (!parser_->is_done()) refused->close = true;
            respond(std::move(*refused));
            return false;
        }
        state_ = State::Body;
        parser_->body_limit(x_.bodyLimit);
        auto cl = parser_->content_length();
        if (cl && *cl > x_.bodyLimit) {
            fail(413, "the body is larger than the " + std::to_string(x_.bodyLimit) +
                          " bytes it may take");
            return false;
        }
        // a body that comes without a valid token is cut sooner
        if (!x_.info.claims && !parser_->is_done())
            x_.requestUntil =
                std::min(x_.requestUntil, x_.info.start + s_.limits.anonymousRequestTimeout);
        if (cl && *cl > 0 && !hold(*cl)) return false;
        // a client that waits before sending its body is told to go on
        auto expect = r.single("Expect");
        if (expect && !parser_->is_done() && h.version() >= 11 && buf_.size() == 0) {
            state_ = State::Continue;
            arm(Steady::now() + s_.limits.writeTimeout);
            net::async_write(stream_, net::buffer(kContinue, std::strlen(kContinue)),
                             [self = this->shared_from_this()](error_code ec, size_t) {
                                 self->disarm();
                                 if (ec) return self->closeNow();
                                 self->state_ = State::Body;
                                 self->parse();
                             });
        }
        return true;
    }

    // Takes `bytes` more of the host's body memory for this request; false when the host or
    // this address holds as much as it may (and the request has been refused).
    bool hold(std::uint64_t bytes) {
        if (!set_->holdBody(peer_, bytes, s_)) {
            Answer a = router_.refusal(503,
                                       "the host holds as many request bodies as it may; try "
                                       "again shortly");
            a.headers.emplace_back("Retry-After", "1");
            a.close = true;
            respond(std::move(a));
            return false;
        }
        x_.bodyHeld += bytes;
        return true;
    }
    // A chunked body takes its memory as it comes.
    bool holdChunks() {
        const size_t have = parser_->get().body().size();
        return have <= x_.bodyHeld || hold(have - x_.bodyHeld);
    }

    void onMessage() {
        auto& m = parser_->get();
        // trailers are merged into the fields: a framing or routing header among them is refused
        size_t now = 0;
        for (auto it = m.begin(); it != m.end(); ++it) ++now;
        if (now != x_.headerCount) {
            for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "Authorization",
                                     "Content-Type", "Content-Encoding", "Expect", "Trailer"})
                if (m.count(name) != static_cast<size_t>(x_.request.count(name)))
                    return fail(400, std::string("a trailer may not carry ") + name);
            if (now > s_.limits.maxHeaderLines)
                return fail(431, "the request head is too large or has too many header lines");
        }
        x_.request.body = std::move(m.body());
        x_.keepAlive = m.keep_alive();
        x_.gzipAsked = acceptsGzip(x_.request);
        state_ = State::Answering;
        // the connection's context keeps running while its answer is being made elsewhere
        answerPending_.emplace(net::make_work_guard(stream_.get_executor()));
        if (x_.request.body.size() > kTrimAfter) watchClient();
        // the answer is formatted where it was made, and only written from here
        AnswerShape shape = shapeOf(false);
        router_.onRequest(x_.request, x_.info,
                          [self = this->shared_from_this(), shape](Answer a) mutable {
                              shape.close = shape.close || self->stopping_.load();
                              FormattedAnswer f = self->format(std::move(a), shape);
                              auto* raw = self.get();
                              net::post(raw->stream_.get_executor(),
                                        [self = std::move(self), f = std::move(f)]() mutable {
                                            self->answerPending_.reset();
                                            self->stopWatching();
                                            self->write(std::move(f));
                                        });
                          });
    }

    // While the router has a large request (its parse and the building of its arguments take a
    // while), a client that closes its connection or resets it is noticed: what is done for it
    // before its method runs then stops. A client that sends more behind the request is not
    // watched further (what it sent is read after the answer).
    void watchClient() {
        x_.gone = std::make_shared<std::atomic<bool>>(false);
        x_.info.clientGone = x_.gone;
        socket().async_wait(net::socket_base::wait_read, [self = this->shared_from_this(),
                                                          gone = x_.gone](error_code ec) {
            if (ec) return;
            pollfd p{self->socket().native_handle(), POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                gone->store(true);
        });
    }
    // The answer is in: the wait for the client's leaving (the only operation on the socket
    // while the router has the request) ends.
    void stopWatching() {
        if (!x_.gone) return;
        error_code ec;
        socket().cancel(ec);
    }

    // ---- writing ---------------------------------------------------------------------------

    AnswerShape shapeOf(bool close) const {
        AnswerShape shape;
        shape.version = x_.request.version == 10 ? 10 : 11;
        shape.gzipAsked = x_.gzipAsked;
        shape.headOnly = x_.headOnly;
        shape.tls = kTls;
        shape.close = close || !x_.keepAlive || stopping_.load() ||
                      served_ + 1 >= s_.keepAliveMaxRequests || !parser_ ||
                      !parser_->is_header_done() || !parser_->is_done();
        return shape;
    }

    // An answer whose body fails while it is made becomes a refusal of the engine's own.
    FormattedAnswer format(Answer a, const AnswerShape& shape) {
        try {
            return formatAnswer(std::move(a), shape);
        } catch (const std::exception&) {
            AnswerShape closing = shape;
            closing.close = true;
            return formatAnswer(router_.refusal(500, "the answer could not be made"), closing);
        }
    }

    void fail(int status, std::string message) {
        Answer a = router_.refusal(status, message);
        a.close = true;
        respond(std::move(a));
    }

    // An answer made here on the connection's own thread (refusals: small and whole).
    void respond(Answer a) {
        const AnswerShape shape = shapeOf(a.close);
        write(format(std::move(a), shape));
    }

    // The longest the next write may take: the write timeout, within the answer's own.
    Steady::time_point writeDeadline() const {
        return std::min(Steady::now() + s_.limits.writeTimeout, answerUntil_);
    }

    void write(FormattedAnswer f) {
        state_ = State::Writing;
        answerUntil_ = Steady::now() + s_.limits.answerTimeout;
        out_.emplace(std::move(f));
        auto& res = out_->res;
        if (out_->rest || out_->headOnly) {
            // the head alone first, then any body in chunks as the socket takes them
            piece_ = std::move(res.body());
            res.body().clear();
            sr_.emplace(res);
            arm(writeDeadline());
            http::async_write_header(stream_, *sr_,
                                     [self = this->shared_from_this()](error_code ec, size_t) {
                                         self->disarm();
                                         if (ec) return self->done(false);
                                         if (!self->out_->rest) return self->done(true);
                                         self->writeChunk();
                                     });
            return;
        }
        sent_ += res.body().size();
        arm(writeDeadline());
        http::async_write(stream_, res, [self = this->shared_from_this()](error_code ec, size_t) {
            self->disarm();
            self->done(!ec);
        });
    }

    void writeChunk() {
        if (piece_.empty() && out_->rest) {
            try {
                if (!out_->rest->next(piece_)) out_->rest.reset();
            } catch (const std::exception&) {
                // the head is out: the connection ends, and the client sees a body cut short
                return done(false);
            }
        }
        if (piece_.empty()) {
            arm(writeDeadline());
            net::async_write(stream_, http::make_chunk_last(),
                             [self = this->shared_from_this()](error_code ec, size_t) {
                                 self->disarm();
                                 self->done(!ec);
                             });
            return;
        }
        arm(writeDeadline());
        writing_ = std::move(piece_);
        piece_.clear();
        sent_ += writing_.size();
        net::async_write(stream_, http::make_chunk(net::buffer(writing_)),
                         [self = this->shared_from_this()](error_code ec, size_t) {
                             self->disarm();
                             if (ec) return self->done(false);
                             self->writeChunk();
                         });
    }

    void done(bool ok) {
        if (x_.headOnly) x_.request.method = "HEAD";
        router_.answered(x_.request, x_.info, out_->status);
        const bool close = out_->close;
        // what a large answer took goes back to the system, not only to the heap
        const bool large = sent_ > kTrimAfter;
        sent_ = 0;
        sr_.reset();
        out_.reset();
        std::string().swap(writing_);
        std::string().swap(piece_);
        set_->releaseBody(peer_, x_.bodyHeld);
        x_.bodyHeld = 0;
        if (large) malloc_trim(0);
        ++served_;
        if (!ok) return closeNow();
        if (close) return closeGracefully();
        idleUntil_ = Steady::now() + s_.keepAliveTimeout;
        nextRequest();
    }

    // A connection over the host's or its address's share: a 503 and the end.
    void full() {
        x_.info.peer = peer_;
        x_.info.start = Steady::now();
        Answer a = router_.refusal(503,
                                   "the host has as many connections as it may serve; try again "
                                   "shortly");
        a.headers.emplace_back("Retry-After", "1");
        a.close = true;
        respond(std::move(a));
    }

    // ---- closing ---------------------------------------------------------------------------

    // Closes for a peer that may still be sending: half-closes, then reads and drops what comes
    // for a moment, so that the answer is not lost to a reset.
    void closeGracefully() {
        state_ = State::Closing;
        auto drain = [self = this->shared_from_this()] {
            error_code ec;
            self->disarm();
            self->socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
            self->drainUntil_ = Steady::now() + kDrainTime;
            self->drain();
        };
        if constexpr (kTls) {
            arm(Steady::now() + kDrainTime);
            stream_.async_shutdown([drain](error_code) { drain(); });
        } else {
            drain();
        }
    }

    void drain() {
        if (drained_ >= kDrainBytes) return closeNow();
        // One fixed deadline for all the reads, so a peer that keeps sending small pieces cannot
        // prolong the close.
        arm(drainUntil_);
        buf_.clear();
        socket().async_read_some(buf_.prepare(kReadPiece),
                                 [self = this->shared_from_this()](error_code ec, size_t n) {
                                     self->disarm();
                                     if (ec) return self->closeNow();
                                     self->drained_ += n;
                                     self->drain();
                                 });
    }

    void closeNow() {
        state_ = State::Closed;
        error_code ec;
        disarm();
        socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
        socket().close(ec);
    }

    const SessionSettings& s_;
    Router& router_;
    const std::shared_ptr<SessionSet::Core> set_;
    const std::atomic<bool>& stopping_;
    const std::string peer_;
    Stream stream_;
    net::steady_timer timer_{stream_.get_executor()};
    unsigned timerGen_ = 0;
    bool timedOut_ = false;
    bool admitted_ = false;
    State state_ = State::Idle;

    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    const char* putStart_ = nullptr;
    Exchange x_;
    Steady::time_point idleUntil_{}, drainUntil_{}, answerUntil_{};
    size_t served_ = 0, drained_ = 0, sent_ = 0;

    std::optional<FormattedAnswer> out_;
    std::optional<http::response_serializer<http::string_body>> sr_;
    std::optional<net::executor_work_guard<typename Stream::executor_type>> answerPending_;
    std::string piece_, writing_;  // the next chunk, and the one being written
};

}  // namespace

// Names are matched without regard to case. The views point into `headers` and hold only while
// that is unchanged.
std::vector<std::string_view> Request::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : headers)
        if (text::iequals(k, name)) out.emplace_back(v);
    return out;
}

size_t Request::count(std::string_view name) const {
    size_t n = 0;
    for (const auto& h : headers) n += text::iequals(h.first, name) ? 1 : 0;
    return n;
}

// Absent and repeated headers both give nothing, so a caller never picks one of two conflicting
// values. Use count() to tell the two cases apart.
std::optional<std::string_view> Request::single(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [k, v] : headers) {
        if (!text::iequals(k, name)) continue;
        if (found) return std::nullopt;
        found = v;
    }
    return found;
}

namespace {

template <class S, class... A>
void launch(const SessionSettings& settings, Router& router, SessionSet& sessions,
            const std::atomic<bool>& stopping, net::ip::tcp::socket socket, A&&... extra) {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    std::string peer = ec ? std::string() : ep.address().to_string();
    auto session = std::make_shared<S>(settings, router, sessions.core(), peer, stopping,
                                       std::move(socket), std::forward<A>(extra)...);
    const bool admitted = sessions.core()->add(session, peer, settings);
    // it begins on its own context's thread, which runs every handler of its from then on
    net::post(session->executor(), [session, admitted] { session->start(admitted); });
}

}  // namespace

void startSession(net::ip::tcp::socket socket, net::ssl::context* tls,
                  const SessionSettings& settings, Router& router, SessionSet& sessions,
                  const std::atomic<bool>& stopping) {
    if (tls)
        launch<Session<beast::ssl_stream<net::ip::tcp::socket>>>(settings, router, sessions,
                                                                 stopping, std::move(socket), *tls);
    else
        launch<Session<net::ip::tcp::socket>>(settings, router, sessions, stopping,
                                              std::move(socket));
}

namespace {

// Answers a client 503 on its descriptor (non-blocking) and closes it.
void refuseFull(int fd) {
    static const std::string body =
        "{\"error\":\"the host has as many connections as it may serve; try again shortly\"}\n";
    static const std::string response =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
        "charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    // what the client sent already is read first, so that the close sends no reset
    char drop[4096];
    while (::recv(fd, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

bool SessionSet::refuseOverFileLimit(int listenFd) {
    std::lock_guard<std::mutex> lock(core_->reserveLock);
    // Another thread may open a file in the moment the reserve is let go (glibc opens one when a
    // thread first allocates, the event log opens its file), and the reserve is then not had
    // back: it is taken again as soon as a descriptor is free, not given up for good.
    if (core_->reserve < 0) core_->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (core_->reserve < 0) return false;
    ::close(core_->reserve);
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) refuseFull(fd);
    core_->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

bool SessionSet::refuseNearFileLimit(net::ip::tcp::socket& socket) {
    const int fd = socket.native_handle();
    if (core_->fileLimit == 0 || fd < 0) return false;
    // the lowest descriptor free now (the process opens files on other threads as well, and a
    // lane its own with its first connection): one this high means that few are left
    const int lowest = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lowest >= 0) {
        ::close(lowest);
        if (static_cast<std::uint64_t>(lowest) + kSpareFiles(core_->fileLimit) < core_->fileLimit)
            return false;
    }
    error_code ec;
    refuseFull(socket.release(ec));
    return true;
}

SessionSet::SessionSet() : core_(std::make_shared<Core>()) {}
SessionSet::~SessionSet() = default;

size_t SessionSet::size() const {
    std::lock_guard<std::mutex> lock(core_->m);
    return core_->keys.size();
}

void SessionSet::stopAll() {
    std::vector<std::shared_ptr<Entry>> live;
    {
        std::lock_guard<std::mutex> lock(core_->m);
        for (auto& w : core_->entries)
            if (auto p = w.lock()) live.push_back(std::move(p));
    }
    for (auto& p : live) p->stopWhenIdle();
}

}  // namespace sf::host
