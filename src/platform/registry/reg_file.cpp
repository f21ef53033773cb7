/*
 * Holds a registry file in memory, answers lookups and edits against it, and writes the whole of
 * it back as version 5 text. Callers give key paths relative to HKEY_LOCAL_MACHINE, and each
 * lookup or edit adds the hive before it reaches the registry map. Edits touch memory only, until
 * save turns the map into text and puts it in place through a temporary file and a rename, so a
 * failed write leaves the old file as it was.
 */
#include "platform/registry/reg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/registry/reg_io.h"
#include "platform/registry/reg_text.h"

namespace sf::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kEol = "\r\n";
// regedit keeps hex lists within about 80 columns and goes on in lines indented by two blanks.
constexpr std::size_t kHexLineWidth = 77;

// One trailing backslash is dropped, so "SOFTWARE\A\" and "SOFTWARE\A" name the same key; an empty
// path or a lone backslash names the hive itself.
std::string fullPath(std::string_view keyPath) {
    if (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    if (keyPath.empty()) return std::string(kHive);
    return fmt::format("{}\\{}", kHive, keyPath);
}

bool hasLineBreak(std::string_view s) noexcept {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Turns a"b\c into "a\"b\\c". Line breaks have no escape here, so callers must keep them out:
// setValue refuses them in names, and fitsStringLine sends data that holds them to the hex form.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool isStringType(uint32_t type) noexcept {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A REG_SZ can be a "string" line when it is one NUL-terminated line of text.
bool fitsStringLine(const Value& v) noexcept {
    // Data that is empty or lacks its final NUL goes out as hex, because a quoted line could not
    // show that difference.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
    const std::string_view text(v.data.data(), v.data.size() - 1);
    return text.find('\0') == std::string_view::npos && !hasLineBreak(text);
}

// Tries the most readable form first: quoted text, then dword, then hex bytes, which can carry
// whatever the other two cannot. The empty name is the key's default value, written as @.
void appendValue(std::string& out, const std::string& name, const Value& v) {
    std::string line = name.empty() ? std::string("@=") : quote(name) + '=';
    if (fitsStringLine(v)) {
        line += quote(std::string_view(v.data.data(), v.data.size() - 1));
    } else if (const auto n = v.asDword()) {
        line += fmt::format("dword:{:08x}", *n);
    } else {
        // Strings in hex form are UTF-16LE in version 5 files.
        const std::string bytes = isStringType(v.type) ? utf8ToUtf16le(v.data) : v.data;
        // Binary data has the plain prefix; other types carry their number in hexadecimal, so a
        // REG_MULTI_SZ (type 7) begins with hex(7):.
        line += v.type == REG_BINARY ? std::string("hex:") : fmt::format("hex({:x}):", v.type);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::string item = fmt::format("{:02x}", static_cast<unsigned char>(bytes[i]));
            if (i + 1 < bytes.size()) item += ',';
            // An item is three columns with its comma, so a continuation line takes 2 + 25 * 3 =
            // 77 columns, that is 25 bytes, before the closing backslash.
            if (line.size() + item.size() > kHexLineWidth && line != "  ") {
                out += line;
                out += '\\';
                out += kEol;
                line = "  ";
            }
            line += item;
        }
    }
    out += line;
    out += kEol;
}

// A temporary file that is removed unless it was renamed into place.
class TempFile {
  public:
    // The file is made in the target's own directory, because rename replaces a file atomically
    // only within one file system.
    explicit TempFile(const fs::path& target)
        : name_((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string()),
          fd_(::mkstemp(name_.data())) {
        if (fd_.get() < 0)
            throwErrno(errno, "cannot create a temporary file for " + target.string());
    }
    ~TempFile() {
        fd_.close();
        if (!renamed_) ::unlink(name_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // The replaced file's owner and group go to the new one, where this process may give them
    // (root may: an administrator's change leaves a service's file the service's).
    void keepOwnerOf(const fs::path& target) {
        struct stat st {};
        // No target yet means there is no owner to keep.
        if (::stat(target.c_str(), &st) != 0) return;
        if (st.st_uid == ::geteuid() && st.st_gid == ::getegid()) return;
        // Lack of permission is accepted: the new file then stays with the user who saves.
        if (::fchown(fd_.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
            throwErrno(errno, "cannot give " + name_ + " the owner of " + target.string());
    }
    // Closes the descriptor at the end, so keepOwnerOf, which needs it open, has to run first.
    void write(const std::string& text) {
        // mkstemp gives 0600 less the umask; the file must be readable by its owner whatever the
        // umask, and by nobody else.
        if (::fchmod(fd_.get(), 0600) != 0) throwErrno(errno, "cannot set the mode of " + name_);
        if (const int e = writeAll(fd_.get(), text); e != 0) throwErrno(e, "cannot write " + name_);
        // The data must be on disk before the rename; otherwise a crash could leave the target's
        // name on an incomplete file.
        if (::fsync(fd_.get()) != 0) throwErrno(errno, "cannot write " + name_);
        if (const int e = fd_.close(); e != 0) throwErrno(e, "cannot write " + name_);
    }
    void renameTo(const fs::path& target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            throwErrno(errno, "cannot replace " + target.string());
        }
        // From here the temporary name no longer exists, and the destructor must not unlink it.
        renamed_ = true;
    }

  private:
    // Must be declared before fd_: mkstemp overwrites the X characters in this buffer while fd_ is
    // being initialized.
    std::string name_;
    FileDescriptor fd_;
    bool renamed_ = false;
};

// Makes the rename durable. The new file is in place already, so a failure here is not reported.
void syncDirectory(const fs::path& dir) noexcept {
    const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

RegFile RegFile::load(const fs::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // A missing file counts as an empty registry, so a first save can create it; other open
        // errors are thrown.
        if (errno == ENOENT) return RegFile{};
        throwErrno(errno, "cannot open " + path.string());
    }
    std::string bytes;
    if (const int e = readToEnd(fd.get(), bytes); e != 0)
        throwErrno(e, "cannot read " + path.string());
    ParseResult parsed = parse(bytes);
    RegFile file(std::move(parsed.registry));
    // What the parser objected to does not fail the load; it is kept beside the registry for the
    // caller.
    file.issues_ = std::move(parsed.issues);
    return file;
}

void RegFile::setValue(std::string_view keyPath, std::string_view name, Value value) {
    // Names are written on a single line, so a line break in one would split the entry or the key
    // header when saved.
    if (hasLineBreak(keyPath) || hasLineBreak(name)) {
        throw std::invalid_argument("registry key and value names cannot hold line breaks");
    }
    if (!registry_.setValue(fullPath(keyPath), name, std::move(value))) {
        throw std::invalid_argument("registry key path with an empty or too long name");
    }
}

void RegFile::setString(std::string_view keyPath, std::string_view name, std::string_view value) {
    setValue(keyPath, name, Value::string(value));
}

void RegFile::setDword(std::string_view keyPath, std::string_view name, uint32_t value) {
    setValue(keyPath, name, Value::dword(value));
}

bool RegFile::removeValue(std::string_view keyPath, std::string_view name) {
    return registry_.deleteValue(fullPath(keyPath), name);
}

bool RegFile::removeKey(std::string_view keyPath) {
    return registry_.deleteKey(fullPath(keyPath));
}

const Value* RegFile::find(std::string_view keyPath, std::string_view name) const {
    return registry_.findValue(fullPath(keyPath), name);
}

bool RegFile::hasKey(std::string_view keyPath) const {
    return registry_.find(fullPath(keyPath)) != registry_.end();
}

// Gives nothing for a missing value or another type. REG_EXPAND_SZ text comes back with its
// variables unexpanded.
std::optional<std::string> RegFile::getString(std::string_view keyPath,
                                              std::string_view name) const {
    const Value* v = find(keyPath, name);
    if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
    std::string text = v->data;
    // Stored text normally carries its terminator; one NUL is removed if present, and data without
    // it is returned whole.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::optional<uint32_t> RegFile::getDword(std::string_view keyPath, std::string_view name) const {
    const Value* v = find(keyPath, name);
    return v == nullptr ? std::nullopt : v->asDword();
}

std::string RegFile::serialize() const {
    std::string out = "Windows Registry Editor Version 5.00";
    out += kEol;
    // A key without values still gets its bracketed header, so it is not lost on saving.
    for (const auto& [path, values] : registry_.keys()) {
        out += kEol;
        out += '[';
        out += path;
        out += ']';
        out += kEol;
        for (const auto& [name, value] : values) appendValue(out, name, value);
    }
    out += kEol;
    return out;
}

void RegFile::save(const fs::path& path) const {
    fs::path target = path;
    // Renaming over a symbolic link would replace the link itself, so the file it points to
    // becomes the target. A dangling link makes canonical throw.
    if (fs::is_symlink(fs::symlink_status(target))) target = fs::canonical(target);
    // A bare name such as "a.reg" becomes "./a.reg", which gives syncDirectory a directory to
    // open.
    if (!target.has_parent_path()) target = fs::path(".") / target;
    // Text is built before the temporary file exists, so a failure here leaves nothing to remove.
    const std::string text = serialize();
    TempFile temp(target);
    temp.keepOwnerOf(target);
    temp.write(text);
    temp.renameTo(target);
    syncDirectory(target.parent_path());
}

}  // namespace sf::registry
