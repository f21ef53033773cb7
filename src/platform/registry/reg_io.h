#pragma once
// Small POSIX file helpers shared by the registry reader and RegFile.

#include <string>

namespace sf::registry {

// Closes the descriptor at the end of the scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    // Closes now and reports close()'s errno, 0 on success.
    int close() noexcept;

  private:
    int fd_;
};

// Reads from fd to its end into out; returns 0, or the errno of the failed read.
int readToEnd(int fd, std::string& out);

// Writes all of data, going on after short writes; returns 0 or errno.
int writeAll(int fd, const std::string& data) noexcept;

}  // namespace sf::registry
