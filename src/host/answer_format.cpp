#include "host/answer_format.h"

#include <zlib.h>

#include <boost/beast/http/field.hpp>
#include <cstdlib>
#include <stdexcept>

#include "platform/text.h"

namespace sf::host {
namespace http = boost::beast::http;

// Gzip of a body that comes in pieces, at zlib's fastest level: an answer is compressed as it is
// sent, and level 1 takes a third of the time of the default for a little more on the wire.
class Pieces::Gzip {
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

Pieces::Pieces(std::string first, BodySource more, bool gzip)
    : first_(std::move(first)), more_(std::move(more)) {
    if (gzip) gzip_ = std::make_unique<Gzip>();
}

Pieces::~Pieces() = default;

bool Pieces::next(std::string& out) {
    const size_t at = out.size();
    while (!ended_ && out.size() == at) {
        std::string raw = std::move(first_);
        first_.clear();
        ended_ = !more_ || !more_(raw, kWritePiece);
        // deflate may hold a piece back: take more until there is something to send
        if (gzip_)
            gzip_->put(raw, out, ended_);
        else
            out += raw;
    }
    return !ended_;
}

namespace {

bool bodiless(int status) {
    return status < 200 || status == 204 || status == 304;
}

}  // namespace

FormattedAnswer formatAnswer(Answer a, const AnswerShape& shape) {
    FormattedAnswer f;
    f.status = a.status;
    f.close = shape.close || a.close;
    f.headOnly = shape.headOnly;
    auto& res = f.res;
    res.version(shape.version == 10 ? 10 : 11);
    res.result(static_cast<unsigned>(a.status));
    if (!a.contentType.empty()) res.set(http::field::content_type, a.contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // a browser that has been here over TLS comes back over TLS only
    if (shape.tls) res.set(http::field::strict_transport_security, "max-age=31536000");
    for (auto& [k, v] : a.headers) res.set(k, v);
    res.keep_alive(!f.close);
    if (f.close) res.set(http::field::connection, "close");
    if (a.compressible) res.set(http::field::vary, "Accept-Encoding");
    if (bodiless(a.status)) {
        // no body and no length: a 304 would otherwise tell the length of what it stands for
        // as its own
        f.headOnly = true;
        return f;
    }
    const bool gzip = a.compressible && shape.gzipAsked && (a.more || a.body.size() > 1024);
    if (gzip) res.set(http::field::content_encoding, "gzip");
    std::string body;
    if (a.more || gzip) {
        auto pieces = std::make_unique<Pieces>(std::move(a.body), std::move(a.more), gzip);
        bool rest = pieces->next(body);
        if (rest && shape.version != 10) {
            // the first part now, what follows as the socket takes it
            res.chunked(true);
            if (!f.headOnly) {
                res.body() = std::move(body);
                f.rest = std::move(pieces);
            }
            return f;
        }
        // small after all, or a client that takes no chunks: one body of known length
        while (rest) rest = pieces->next(body);
    } else {
        body = std::move(a.body);
    }
    res.content_length(body.size());
    if (!f.headOnly) res.body() = std::move(body);
    return f;
}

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

bool noneMatches(const Request& r, std::string_view etag) {
    // the opaque part of a tag, without W/ and its quotes
    auto opaque = [](std::string_view t) {
        if (t.size() >= 2 && t[0] == 'W' && t[1] == '/') t.remove_prefix(2);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        return t;
    };
    const std::string_view mine = opaque(etag);
    for (std::string_view v : r.values("If-None-Match")) {
        size_t at = 0;
        while (at < v.size()) {
            const char c = v[at];
            if (c == ' ' || c == '\t' || c == ',') {
                ++at;
                continue;
            }
            if (c == '*') return true;
            size_t start = at;
            if (v.compare(at, 2, "W/") == 0) at += 2;
            if (at >= v.size() || v[at] != '"') break;  // not a list of tags: nothing matches
            const size_t close = v.find('"', at + 1);
            if (close == std::string_view::npos) break;
            if (opaque(v.substr(start, close + 1 - start)) == mine) return true;
            at = close + 1;
        }
    }
    return false;
}

}  // namespace sf::host
