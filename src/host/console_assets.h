#pragma once
// The web console's files, compiled into the program (CMake generates console_assets.cpp from
// the files of src/host/console/, see cmake/console_assets.cmake). The console is static: it
// talks to the host only through the public API (POST /v1/login, GET /v1/methods,
// POST /v1/call/{ProgID}/{Method}) and needs no route of its own besides its files.
//
// Paths, every one a GET without a login:
//
//   /                      index.html
//   /console/NAME          every other file of src/host/console/ by its name (app.js, table.js,
//                          i18n.js, style.css, icon.svg)
//
// Anything else under /console/ is no file of the console (404). A host answers these GETs with
// the asset's body and contentType, `ETag: <etag>`, `Cache-Control: no-cache` (a browser asks
// again each time and gets 304 Not Modified for an If-None-Match that names the etag) and every
// header of kConsoleHeaders. The files are small (the host may compress them as it compresses
// other text) and hold no secret.

#include <array>
#include <string_view>
#include <utility>

namespace sf::host {

struct ConsoleAsset {
    std::string_view contentType;  // with "; charset=utf-8" for text
    std::string_view body;
    std::string_view etag;  // quoted, as the ETag header carries it: "\"3f2a…\""
};

// nullptr when `path` names no file of the console; "/" is index.html.
const ConsoleAsset* consoleAsset(std::string_view path);

// The headers of every console response. The Content-Security-Policy lets the page load
// scripts, styles, images and fetch() only from its own origin, never inline script or style
// elements, eval, plugins, frames or form posts; the page cannot be framed (clickjacking), sends
// no Referer (a report's address carries its arguments) and keeps a window of its own.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kConsoleHeaders{{
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"X-Content-Type-Options", "nosniff"},
}};

}  // namespace sf::host
