/*
 * Gives tests real files and environment settings that are undone when a scope ends. TempDir and
 * ScopedEnv do the undoing in their destructors, while the free functions hold no state and report
 * failures by throwing. replaceFile builds on writeFile.
 */
#include "registry/test_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace sf::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so pattern then holds
    // the real name.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sf_registry_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("open " + path);
    std::size_t done = 0;
    // write may take fewer bytes than asked: if 4 of 10 go out, the next pass sends 6 from offset
    // 4.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            ::close(fd);
            fail("write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    // open applies the umask and ignores mode for an existing file; with umask 022, 0666 would
    // stay 0644 without this.
    if (::fchmod(fd, mode) != 0) fail("fchmod " + path);
    ::close(fd);
}

void replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
    // The same directory means the same file system, which rename needs.
    const std::string temp = path + ".new";
    writeFile(temp, bytes, mode);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("rename " + temp);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t fileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail("stat " + path);
    // Drops the file type bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before setenv, which may invalidate getenv's pointer.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace sf::testing
