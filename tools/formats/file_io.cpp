#include "tools/formats/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace toolfmt {

namespace {

std::string Reason(int err) {
    return std::strerror(err);
}

}  // namespace

bool ReadFile(const std::string& path, std::string& data, std::string& error) {
    data.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + Reason(errno);
        return false;
    }
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        close(fd);
        error = "cannot read " + path + ": " + Reason(err);
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(size_t(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            close(fd);
            data.clear();
            error = "cannot read " + path + ": " + Reason(err);
            return false;
        }
        data.append(chunk, size_t(n));
    }
    close(fd);
    return true;
}

bool WriteFile(const std::string& path, const std::string& data, std::string& error) {
    // O_EXCL first tells whether this call creates the file.
    bool created = true;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0) {
        error = "cannot create " + path + ": " + Reason(errno);
        return false;
    }
    int err = 0;
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += size_t(n);
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        if (created) unlink(path.c_str());
        error = "cannot write " + path + ": " + Reason(err);
        return false;
    }
    return true;
}

}  // namespace toolfmt
