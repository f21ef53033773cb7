# Writes OUT, a C++ source that holds the web console's files (every file of DIR) for
# src/host/console_assets.h: each body as a byte array, its content type by its extension and
# its ETag from its SHA-256. Run as a script: cmake -DDIR=... -DOUT=... -P console_assets.cmake
file(GLOB files LIST_DIRECTORIES false RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(i 0)
foreach(name ${files})
  if(name MATCHES "^\\." OR name MATCHES "~$")
    continue()
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.m?js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "console file ${name}: no content type for its extension")
  endif()
  file(READ ${DIR}/${name} hex HEX)
  file(SHA256 ${DIR}/${name} sum)
  string(SUBSTRING ${sum} 0 20 sum)
  file(SIZE ${DIR}/${name} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # a line break every 32 bytes keeps the file readable by tools
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char k${i}[] = {\n${bytes}0};\n")
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/console/${name}")
  endif()
  string(APPEND entries
         "    {\"${path}\", {\"${type}\", {reinterpret_cast<const char*>(k${i}), ${size}}, \"\\\"${sum}\\\"\"}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from src/host/console/ by cmake/console_assets.cmake.
#include <string_view>
#include <utility>

#include \"host/console_assets.h\"

namespace sf::host {
namespace {
${arrays}
const std::pair<std::string_view, ConsoleAsset> kAssets[] = {
${entries}};
}  // namespace

const ConsoleAsset* consoleAsset(std::string_view path) {
    for (const auto& a : kAssets)
        if (a.first == path) return &a.second;
    return nullptr;
}

}  // namespace sf::host
")
# an unchanged result leaves the file as it was, so that nothing is rebuilt
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
