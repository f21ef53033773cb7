#include "host/session.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstring>

#include "platform/text.h"

namespace sf::host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;

constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kWritePiece = 64 * 1024;
// A chunk line holds at most this many hex digits: 16 say every size there is, and a longer
// run of leading zeros is read differently by some servers in front of this one.
constexpr size_t kMaxChunkDigits = 16;
constexpr size_t kDrainBytes = 1024 * 1024;
constexpr Millis kDrainTime{1000};
constexpr const char* kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Gzip of a body that comes in pieces, at zlib's fastest level: an answer is compressed as it is
// sent, and level 1 takes a third of the time of the default for a little more on the wire.
class Gzip {
  public:
    Gzip() {
        if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("cannot start gzip");
    }
    ~Gzip() { deflateEnd(&z_); }
    Gzip(const Gzip&) = delete;
    Gzip& operator=(const Gzip&) = delete;
    // The compressed form of `in`, appended to `out`; `last` ends the stream.
    void put(std::string_view in, std::string& out, bool last) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            const size_t at = out.size();
            const size_t room = std::max<size_t>(in.size() / 2, 16 * 1024);
            out.resize(at + room);
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            z_.avail_out = static_cast<uInt>(room);
            rc = deflate(&z_, flush);
            out.resize(at + room - z_.avail_out);
        } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
    }

  private:
    z_stream z_{};
};

bool acceptsGzip(const Request& r) {
    for (std::string_view v : r.values("Accept-Encoding")) {
        size_t at = 0;
        while (at <= v.size()) {
            size_t comma = v.find(',', at);
            std::string item(v.substr(at, comma == std::string_view::npos ? v.npos : comma - at));
            at = comma == std::string_view::npos ? v.size() + 1 : comma + 1;
            size_t semi = item.find(';');
            if (!text::iequals(text::trim(item.substr(0, semi)), "gzip")) continue;
            if (semi == std::string::npos) return true;
            std::string q = text::trim(item.substr(semi + 1));
            if (q.size() > 2 && (q[0] == 'q' || q[0] == 'Q') && q[1] == '=')
                return std::strtod(q.c_str() + 2, nullptr) > 0;
            return true;
        }
    }
    return false;
}

template <class Stream>
class Session final : public SessionSet::Entry,
                      public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... A>
    Session(const SessionSettings& s, Router& router, SessionSet& set,
            const std::atomic<bool>& stopping, A&&... streamArgs)
        : s_(s),
          router_(router),
          set_(set),
          stopping_(stopping),
          stream_(std::forward<A>(streamArgs)...) {}
    ~Session() override { set_.remove(this); }

    void start() {
        error_code ec;
        auto ep = socket().remote_endpoint(ec);
        if (!ec) peer_ = ep.address().to_string();
        // answers leave in as few writes as they can: nothing gains from waiting to send more
        socket().set_option(net::ip::tcp::no_delay(true), ec);
        idleUntil_ = Steady::now() + s_.limits.headerTimeout;
        if constexpr (kTls) {
            arm(idleUntil_);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code e) {
                                        self->disarm();
                                        if (e) return self->closeNow();
                                        self->nextRequest();
                                    });
        } else {
            nextRequest();
        }
    }

    auto executor() { return stream_.get_executor(); }

    void stopWhenIdle() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            if (self->waitingIdle_) self->closeNow();
        });
    }

  private:
    static constexpr bool kTls = !std::is_same_v<Stream, net::ip::tcp::socket>;

    net::ip::tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    // The deadline of the operation about to start: when it passes first, the operation is
    // cancelled and its handler finds timedOut_ set.
    void arm(Steady::time_point until) {
        timedOut_ = false;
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
        headChecked_ = false;
        quickAck_ = false;
        headTaken_ = 0;
        started_ = false;
        bodyLimit_ = s_.limits.maxBodyBytes;
        request_ = Request{};
        info_ = RequestInfo{};
        info_.peer = peer_;
        if (buf_.size() > 0) {
            beginRequest();
            return parse();
        }
        waitingIdle_ = true;
        if (stopping_.load()) return closeNow();
        read();
    }

    void beginRequest() {
        if (started_) return;
        started_ = true;
        waitingIdle_ = false;
        info_.start = Steady::now();
        headUntil_ = info_.start + s_.limits.headerTimeout;
        requestUntil_ = info_.start + s_.limits.requestTimeout;
    }

    void read() {
        auto until = !started_ ? idleUntil_
                               : std::min(headChecked_ ? requestUntil_ : headUntil_,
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
            if (!started_ || !late) return closeNow();
            return fail(408, "the request took too long to arrive");
        }
        buf_.commit(n);
        beginRequest();
        parse();
    }

    void parse() {
        for (;;) {
            error_code ec;
            putStart_ = static_cast<const char*>(buf_.data().data());
            const size_t used = parser_->put(buf_.data(), ec);
            buf_.consume(used);
            if (!parser_->is_header_done()) headTaken_ += used;
            if (ec == http::error::need_more) {
                if (buf_.size() >= kReadPiece * 4) buf_.shrink_to_fit();
                return readBody();
            }
            if (ec) return framingError(ec);
            if (!headChecked_ && parser_->is_header_done()) {
                headChecked_ = true;
                // the parser joins folded header lines; a server in front may not
                const std::string_view head(putStart_, used);
                if (head.find("\r\n ") != head.npos || head.find("\r\n\t") != head.npos)
                    return fail(400, "folded header lines are not accepted");
                if (!onHead()) return;
                if (continuePending_) return;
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
        if (parser_->is_header_done() && !quickAck_) {
            quickAck_ = true;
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
            if (headTaken_ == 0 && (eol == std::string_view::npos || eol >= s_.limits.maxHeadBytes))
                return fail(414, "the request line is too long");
            return fail(431, "the request head is too large or has too many header lines");
        }
        if (ec == http::error::body_limit)
            return fail(413, "the body is larger than the " + std::to_string(bodyLimit_) +
                                 " bytes the host takes");
        if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
            return fail(400, "the chunked body is malformed: " + ec.message());
        if (ec == http::error::bad_transfer_encoding)
            return fail(400,
                        "the request has both Content-Length and Transfer-Encoding, or its "
                        "transfer codings are malformed");
        return fail(400, "the request cannot be read as HTTP/1.1: " + ec.message());
    }

    // The head is in. False when the request was refused (and answered).
    bool onHead() {
        auto& h = parser_->get();
        request_.method = std::string(h.method_string());
        const std::string_view target(h.target().data(), h.target().size());
        const size_t question = target.find('?');
        request_.target = std::string(target.substr(0, question));
        request_.query = question == std::string_view::npos
                             ? std::string()
                             : std::string(target.substr(question + 1));
        request_.version = h.version();
        size_t lines = 0;
        for (const auto& f : h) {
            request_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            ++lines;
        }
        headerCount_ = lines;
        if (lines > s_.limits.maxHeaderLines) {
            fail(431, "the request head is too large or has too many header lines");
            return false;
        }
        bodyLimit_ = s_.limits.maxBodyBytes;
        std::optional<Answer> refused = router_.onHead(request_, info_, bodyLimit_);
        if (refused) {
            // the body, if any, stays unread: nothing after it on this connection can be trusted
            if (!parser_->is_done()) refused->close = true;
            respond(std::move(*refused));
            return false;
        }
        parser_->body_limit(bodyLimit_);
        if (auto cl = parser_->content_length(); cl && *cl > bodyLimit_) {
            fail(413, "the body is larger than the " + std::to_string(bodyLimit_) +
                          " bytes it may take");
            return false;
        }
        // a client that waits before sending its body is told to go on
        auto expect = request_.single("Expect");
        if (expect && text::iequals(*expect, "100-continue") && !parser_->is_done() &&
            h.version() >= 11 && buf_.size() == 0) {
            continuePending_ = true;
            arm(Steady::now() + s_.limits.writeTimeout);
            net::async_write(stream_, net::buffer(kContinue, std::strlen(kContinue)),
                             [self = this->shared_from_this()](error_code ec, size_t) {
                                 self->disarm();
                                 self->continuePending_ = false;
                                 if (ec) return self->closeNow();
                                 self->parse();
                             });
        }
        return true;
    }

    void onMessage() {
        auto& m = parser_->get();
        // trailers are merged into the fields: a framing or routing header among them is refused
        size_t now = 0;
        for (auto it = m.begin(); it != m.end(); ++it) ++now;
        if (now != headerCount_) {
            for (const char* name : {"Host", "Content-Length", "Transfer-Encoding", "Authorization",
                                     "Content-Type", "Content-Encoding", "Expect", "Trailer"})
                if (m.count(name) != static_cast<size_t>(request_.count(name)))
                    return fail(400, std::string("a trailer may not carry ") + name);
            if (now - headerCount_ + headerCount_ > s_.limits.maxHeaderLines)
                return fail(431, "the request head is too large or has too many header lines");
        }
        request_.body = std::move(m.body());
        keepAlive_ = m.keep_alive();
        const bool gzip = acceptsGzip(request_);
        gzipAsked_ = gzip;
        // the connection's context keeps running while its answer is being made elsewhere
        answerPending_.emplace(net::make_work_guard(stream_.get_executor()));
        router_.onRequest(request_, info_, [self = this->shared_from_this()](Answer a) mutable {
            auto* raw = self.get();
            net::post(raw->stream_.get_executor(),
                      [self = std::move(self), a = std::move(a)]() mutable {
                          self->answerPending_.reset();
                          self->respond(std::move(a));
                      });
        });
    }

    // ---- writing ---------------------------------------------------------------------------

    void fail(int status, std::string message) {
        Answer a = router_.refusal(status, message);
        a.close = true;
        respond(std::move(a));
    }

    void respond(Answer a) {
        const bool close = a.close || !keepAlive_ || stopping_.load() ||
                           served_ + 1 >= s_.keepAliveMaxRequests || !headChecked_ ||
                           !parser_->is_done();
        closeAfter_ = close;
        status_ = a.status;
        auto& res = res_.emplace();
        res.version(request_.version == 10 ? 10 : 11);
        res.result(static_cast<unsigned>(a.status));
        if (!a.contentType.empty()) res.set(http::field::content_type, a.contentType);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        for (auto& [k, v] : a.headers) res.set(k, v);
        res.keep_alive(!close);
        if (close) res.set(http::field::connection, "close");
        const bool gzip = a.compressible && gzipAsked_ && (a.more || a.body.size() > 1024);
        if (a.compressible) res.set(http::field::vary, "Accept-Encoding");
        if (gzip) {
            res.set(http::field::content_encoding, "gzip");
            gzip_.emplace();
        }
        more_ = std::move(a.more);
        if (more_) {
            // the first part and what follows, as the socket takes it
            piece_ = std::move(a.body);
            bool rest = more_(piece_, kWritePiece);
            if (!rest) more_ = nullptr;
            if (!more_ || request_.version == 10) {
                // small after all, or a client that takes no chunks: one body of known length
                while (more_ && more_(piece_, kWritePiece)) {
                }
                more_ = nullptr;
                return writeWhole(std::move(piece_), gzip);
            }
            res.chunked(true);
            if (gzip) {
                std::string z;
                gzip_->put(piece_, z, false);
                piece_ = std::move(z);
            }
            sr_.emplace(res);
            arm(Steady::now() + s_.limits.writeTimeout);
            http::async_write_header(stream_, *sr_,
                                     [self = this->shared_from_this()](error_code ec, size_t) {
                                         self->disarm();
                                         if (ec) return self->done(false);
                                         self->writeChunk();
                                     });
            return;
        }
        writeWhole(std::move(a.body), gzip);
    }

    void writeWhole(std::string body, bool gzip) {
        auto& res = *res_;
        if (gzip) {
            std::string z;
            gzip_->put(body, z, true);
            body = std::move(z);
        }
        sent_ += body.size();
        res.body() = std::move(body);
        res.prepare_payload();
        arm(Steady::now() + s_.limits.writeTimeout);
        http::async_write(stream_, res, [self = this->shared_from_this()](error_code ec, size_t) {
            self->disarm();
            self->done(!ec);
        });
    }

    void writeChunk() {
        if (piece_.empty() && more_) {
            // deflate may hold a piece back: take more until there is something to send
            std::string raw;
            bool rest = more_(raw, kWritePiece);
            if (!rest) more_ = nullptr;
            if (gzip_)
                gzip_->put(raw, piece_, !more_);
            else
                piece_ = std::move(raw);
            if (piece_.empty() && more_) return writeChunk();
        }
        if (piece_.empty()) {
            arm(Steady::now() + s_.limits.writeTimeout);
            net::async_write(stream_, http::make_chunk_last(),
                             [self = this->shared_from_this()](error_code ec, size_t) {
                                 self->disarm();
                                 self->done(!ec);
                             });
            return;
        }
        arm(Steady::now() + s_.limits.writeTimeout);
        out_ = std::move(piece_);
        piece_.clear();
        sent_ += out_.size();
        net::async_write(stream_, http::make_chunk(net::buffer(out_)),
                         [self = this->shared_from_this()](error_code ec, size_t) {
                             self->disarm();
                             if (ec) return self->done(false);
                             self->writeChunk();
                         });
    }

    void done(bool ok) {
        router_.answered(request_, info_, status_);
        // what a large answer took goes back to the system, not only to the heap
        const bool large = sent_ > kTrimAfter;
        sent_ = 0;
        res_.reset();
        sr_.reset();
        gzip_.reset();
        more_ = nullptr;
        std::string().swap(out_);
        std::string().swap(piece_);
        if (large) malloc_trim(0);
        ++served_;
        if (!ok) return closeNow();
        if (closeAfter_) return closeGracefully();
        idleUntil_ = Steady::now() + s_.keepAliveTimeout;
        nextRequest();
    }

    // ---- closing ---------------------------------------------------------------------------

    // Closes for a peer that may still be sending: half-closes, then reads and drops what comes
    // for a moment, so that the answer is not lost to a reset.
    void closeGracefully() {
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
        waitingIdle_ = false;
        error_code ec;
        disarm();
        socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
        socket().close(ec);
    }

    const SessionSettings& s_;
    Router& router_;
    SessionSet& set_;
    const std::atomic<bool>& stopping_;
    Stream stream_;
    net::steady_timer timer_{stream_.get_executor()};
    unsigned timerGen_ = 0;
    bool timedOut_ = false;
    std::string peer_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    const char* putStart_ = nullptr;
    Request request_;
    RequestInfo info_;
    size_t headerCount_ = 0, headTaken_ = 0;
    std::uint64_t bodyLimit_ = 0;
    bool headChecked_ = false, started_ = false, waitingIdle_ = false, quickAck_ = false;
    bool continuePending_ = false, keepAlive_ = true, gzipAsked_ = false, closeAfter_ = false;
    Steady::time_point idleUntil_{}, headUntil_{}, requestUntil_{}, drainUntil_{};
    size_t served_ = 0, drained_ = 0, sent_ = 0;
    int status_ = 0;

    std::optional<http::response<http::string_body>> res_;
    std::optional<http::response_serializer<http::string_body>> sr_;
    std::optional<Gzip> gzip_;
    std::optional<net::executor_work_guard<typename Stream::executor_type>> answerPending_;
    BodySource more_;
    std::string piece_, out_;
};

}  // namespace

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

std::optional<std::string_view> Request::single(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [k, v] : headers) {
        if (!text::iequals(k, name)) continue;
        if (found) return std::nullopt;
        found = v;
    }
    return found;
}

void startSession(net::ip::tcp::socket socket, net::ssl::context* tls,
                  const SessionSettings& settings, Router& router, SessionSet& sessions,
                  const std::atomic<bool>& stopping) {
    if (tls) {
        using S = Session<beast::ssl_stream<net::ip::tcp::socket>>;
        auto session =
            std::make_shared<S>(settings, router, sessions, stopping, std::move(socket), *tls);
        sessions.add(session);
        // it begins on its own context's thread, which runs every handler of its from then on
        net::post(session->executor(), [session] { session->start(); });
    } else {
        using S = Session<net::ip::tcp::socket>;
        auto session = std::make_shared<S>(settings, router, sessions, stopping, std::move(socket));
        sessions.add(session);
        // it begins on its own context's thread, which runs every handler of its from then on
        net::post(session->executor(), [session] { session->start(); });
    }
}

size_t SessionSet::size() const {
    std::lock_guard<std::mutex> lock(m_);
    return keys_.size();
}

void SessionSet::add(const std::shared_ptr<Entry>& e) {
    std::lock_guard<std::mutex> lock(m_);
    entries_.push_back(e);
    keys_.push_back(e.get());
}

void SessionSet::remove(const Entry* e) {
    std::lock_guard<std::mutex> lock(m_);
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == e) {
            keys_[i] = keys_.back();
            keys_.pop_back();
            entries_[i] = std::move(entries_.back());
            entries_.pop_back();
            return;
        }
}

void SessionSet::stopAll() {
    std::vector<std::shared_ptr<Entry>> live;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (auto& w : entries_)
            if (auto p = w.lock()) live.push_back(std::move(p));
    }
    for (auto& p : live) p->stopWhenIdle();
}

}  // namespace sf::host
