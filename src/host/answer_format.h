#pragma once
// How an answer goes on the wire: its head (status, the headers every answer carries, its
// framing) and its body, whole or as a stream of pieces, gzip-encoded for a client that takes
// it. The whole of it runs where the answer was made (a worker, or a lane's thread inside a
// call, under the lanes' watchdog), so that a connection's I/O thread only writes bytes; only
// the pieces of a streamed HTTP/1.1 body are made as the socket takes them.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "host/session.h"

namespace sf::host {

// The size of the pieces a streamed body is made and written in.
constexpr size_t kWritePiece = 64 * 1024;

// What of the request decides the form of its answer.
struct AnswerShape {
    unsigned version = 11;   // 10: the client takes no chunks
    bool gzipAsked = false;  // its Accept-Encoding takes gzip
    bool headOnly = false;   // HEAD: the head GET would have, without the body
    bool close = false;      // the connection ends after this answer
    bool tls = false;        // over TLS: Strict-Transport-Security
};

// The rest of a streamed body, gzip-encoded when its answer is.
class Pieces {
  public:
    Pieces(std::string first, BodySource more, bool gzip);
    ~Pieces();
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    // Appends the next bytes to send (none only at the end) and says whether more follow.
    // Raises what the answer's body source raises.
    bool next(std::string& out);

  private:
    class Gzip;
    std::string first_;
    BodySource more_;
    std::unique_ptr<Gzip> gzip_;
    bool ended_ = false;
};

struct FormattedAnswer {
    // the head, and the whole body unless `rest` is set (then its first piece, chunked)
    boost::beast::http::response<boost::beast::http::string_body> res;
    std::unique_ptr<Pieces> rest;
    int status = 200;
    bool close = false;
    bool headOnly = false;  // only the head is written
};

// Raises what the answer's body source raises.
FormattedAnswer formatAnswer(Answer a, const AnswerShape& shape);

// Whether the request's Accept-Encoding takes gzip.
bool acceptsGzip(const Request& r);

// Whether the request's If-None-Match names `etag` ("*", or one of a list of tags, weak or
// strong, compared weakly as a conditional GET compares them).
bool noneMatches(const Request& r, std::string_view etag);

}  // namespace sf::host
