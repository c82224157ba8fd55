/*
 * Puts errno values into words in two styles: the system's own sentence, with or without the
 * number, and a short phrase by kind. The second style has a fixed table and falls back on the
 * system's sentence in lower case for values the table does not list.
 */
#include "tavo/os_error.hpp"

#include <cerrno>

#include <system_error>

namespace tavo {

// The system category gives strerror's words without strerror's shared buffer.
std::string system_text(int error) { return std::system_category().message(error); }

std::string os_error(int error) {
    return system_text(error) + " (os error " + std::to_string(error) + ")";
}

std::string error_kind(int errnum) {
    switch (errnum) {
        // Zero is no system error; here it stands for input that ended too early, and without this
        // case the fallback would give the system's words for success.
        case 0:
            return "unexpected end of file";
        case ENOTEMPTY:
            return "directory not empty";
        case ETIMEDOUT:
            return "timed out";
        case EDQUOT:
            return "filesystem quota exceeded";
        case ETXTBSY:
            return "executable file busy";
        case EDEADLK:
            return "deadlock";
        case EXDEV:
            return "cross-device link or rename";
        case EMLINK:
            return "too many links";
        case E2BIG:
            return "argument list too long";
        case ENOSYS:
            return "unsupported";
        case EPIPE:
            return "broken pipe";
        case ENOENT:
            return "entity not found";
        // Both refusals share one phrase, so a caller cannot tell them apart from the text.
        case EACCES:
        case EPERM:
            return "permission denied";
        case EEXIST:
            return "entity already exists";
        case EISDIR:
            return "is a directory";
        case ENOTDIR:
            return "not a directory";
        case EROFS:
            return "read-only filesystem or storage medium";
        case ENOSPC:
            return "no storage space";
        case ELOOP:
            return "filesystem loop or indirection limit (e.g. symlink loop)";
        case ENAMETOOLONG:
            return "invalid filename";
        case EINVAL:
            return "invalid input parameter";
        // On Linux EWOULDBLOCK has the same value, so it is covered here and a label of its own
        // would not compile.
        case EAGAIN:
            return "operation would block";
        case EINTR:
            return "operation interrupted";
        case ESPIPE:
            return "seek on unseekable file";
        case EFBIG:
            return "file too large";
        case EBUSY:
            return "resource busy";
        case ESTALE:
            return "stale network file handle";
        case ENOMEM:
            return "out of memory";
        case EIO:
            return "input/output error";
        default:
            break;
    }
    std::string text = tavo::system_text(errnum);
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 0x7F can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace tavo
