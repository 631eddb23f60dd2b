#include "shell/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "lib/fd.hpp"
#include "shell/endpoint_format.hpp"

namespace tavrin::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstanceFile = "instance.json";
constexpr const char* kLockFile = "instance.lock";
constexpr std::size_t kMaxInstanceFile = 4096;
constexpr int kRaiseTimeoutSec = 3;

std::mutex g_raiser_mu;
std::function<void()> g_raiser;

std::string read_small_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out(kMaxInstanceFile, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = retry_eintr([&] { return ::read(fd, out.data() + got, out.size() - got); });
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// One request on a fresh connection; the status code of the answer, 0 for none.
int post_raise(const BridgeEndpoint& e, const std::string& key) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    timeval tv{kRaiseTimeoutSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(e.port));
    int status = 0;
    if (::inet_pton(AF_INET, e.address.c_str(), &addr.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string req = std::string("POST ") + kRaisePath + " HTTP/1.1\r\nHost: " + e.address +
                          ":" + std::to_string(e.port) + "\r\n" + kRaiseHeader + ": " + key +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
            char buf[64];
            std::size_t got = 0;
            while (got < sizeof buf) {
                ssize_t n = retry_eintr([&] { return ::recv(fd, buf + got, sizeof buf - got, 0); });
                if (n <= 0) break;
                got += std::size_t(n);
            }
            std::string_view head(buf, got);
            if (head.starts_with("HTTP/1.1 ") && head.size() >= 12)
                for (char c : head.substr(9, 3)) status = status * 10 + (c - '0');
        }
    }
    ::close(fd);
    return status;
}

}  // namespace

Result<bool> lock_data_folder(const fs::path& data_dir) {
    // A file of its own, opened for writing: a folder that can be written but
    // not listed (mode 0300) still locks, and one that cannot hold the file
    // answers an error instead of letting two programs share the library.
    // Not through a link, and without waiting on a pipe planted at the name.
    UniqueFd fd(::open((data_dir / kLockFile).c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return fail(AppError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(st.st_mode))
        return fail(AppError::io(std::error_code(EINVAL, std::generic_category()),
                                 std::string(kLockFile) + " 不是普通文件"));
    if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) return false;
        return fail(AppError::io_errno(errno));
    }
    // Earlier versions locked the folder itself; one of them still running
    // holds it. Where the folder cannot be opened, the file alone decides.
    UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && retry_eintr([&] { return ::flock(folder.get(), LOCK_EX | LOCK_NB); }) != 0 &&
        errno == EWOULDBLOCK)
        return false;
    // Kept open on purpose: the locks last as long as the process.
    (void)fd.release();
    (void)folder.release();
    return true;
}

Status record_running_instance(const fs::path& data_dir, const BridgeEndpoint& endpoint,
                               const std::string& raise_key) {
    std::string text = instance_file_text({static_cast<int>(::getpid()), endpoint, raise_key});
    fs::path path = data_dir / kInstanceFile;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(AppError::io_errno(errno));
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text);
    int err = errno;
    ::close(fd);
    if (!ok) return fail(AppError::io_errno(err));
    return {};
}

Status raise_running_instance(const fs::path& data_dir) {
    auto record = parse_instance_file(read_small_file(data_dir / kInstanceFile));
    if (!record) return fail(AppError::internal("没有找到正在运行的实例的地址"));
    const BridgeEndpoint& e = record->endpoint;
    if (!is_loopback_endpoint(e)) return fail(AppError::internal("没有找到正在运行的实例的地址"));
    int status = post_raise(e, record->raise_key);
    if (status != 204)
        return fail(AppError::internal("正在运行的实例没有把窗口提到前面（" + std::to_string(status) + "）"));
    return {};
}

void set_window_raiser(std::function<void()> raiser) {
    std::lock_guard lock(g_raiser_mu);
    g_raiser = std::move(raiser);
}

bool raise_window() {
    std::lock_guard lock(g_raiser_mu);
    if (!g_raiser) return false;
    g_raiser();
    return true;
}

}  // namespace tavrin::shell
