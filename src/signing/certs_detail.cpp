/*
 * Wraps the system and OpenSSL calls the certificate store leans on: hashing, random bytes, text
 * forms, DER conversion, and reading and replacing whole files. The functions keep no state of
 * their own, but two error channels link them. errno carries a failed write from write_all to
 * replace_file, and OpenSSL's error queue holds what a failed parse_cert leaves until
 * openssl_error turns it into words and empties it.
 */
#include "signing/certs_detail.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace tavoombra::signing::certs::detail {

Bytes sha256(const std::uint8_t* data, std::size_t size) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data, size, out.data());
    return out;
}

tavo::Result<Bytes> random_bytes(std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest. A result of zero also fails, since retrying it could loop forever.
        ssize_t r = getrandom(out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return tavo::fail("no random numbers");
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::string utc_text(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "1970-01-01T00:00:00Z";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    // A continuation byte has the top bits 10. For "é", bytes C3 A9, C3 masks to C0 and counts
    // while A9 masks to 80 and does not, giving 1.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::string formatted(std::string_view pattern, std::string_view inner) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string s(pattern.substr(0, at));
    s.append(inner);
    s.append(pattern.substr(at + 2));
    return s;
}

std::string openssl_error() {
    unsigned long e = ERR_peek_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    std::string text = reason ? reason : "unknown error";
    ERR_clear_error();
    return text;
}

Cert parse_cert(const Bytes& der) {
    const unsigned char* p = der.data();
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Bytes cert_der(X509* cert) { return der_of(cert, i2d_X509); }

std::optional<Bytes> read_file(const std::filesystem::path& path, int& error, std::size_t limit) {
    // O_NONBLOCK: a FIFO under a certificate's name cannot hang the caller in open() or read().
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    Bytes out;
    std::uint8_t buf[65536];
    while (out.size() < limit) {
        // With a limit of 100000 the first read asks for 65536 bytes and, if it gets them all, the
        // next asks for 34464. A longer file is cut there without an error.
        std::size_t want = std::min(sizeof buf, limit - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

namespace {

bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // replace_file reports errno, which a write of zero bytes does not set.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                 unsigned mode, bool keep_mode, const Bytes& bytes) {
    // O_EXCL makes an already existing temp an error, and this return leaves that file alone
    // because this call did not create it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    int err = 0;
    // The data must reach the disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno;
    struct stat st {};
    if (!err && keep_mode && ::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return err;
    }
    // Makes the rename itself durable. The new file is already in place, so a failure here is not
    // reported.
    sync_folder(path.parent_path());
    return 0;
}

void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace tavoombra::signing::certs::detail
