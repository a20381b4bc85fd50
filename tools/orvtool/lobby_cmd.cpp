// orvtool lobby: a stand-in for the lobby program. It starts the game with
// "--lounge 3 4", descriptor 3 the read end of the record pipe and 4 the read
// end of a second pipe that carries nothing, writes one 272-byte record (host,
// or join with the address at offset 16), and waits for the game. SIGINT or
// SIGTERM to the stand-in, or --end-after, sends the end-of-game record.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/orvtool/commands.h"

namespace {

constexpr size_t kRecord = 272;
constexpr size_t kHostOffset = 16;
constexpr size_t kHostLength = 100;

volatile sig_atomic_t g_end = 0;

void onSignal(int) {
    g_end = 1;
}

std::string defaultGame() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "orvandel";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    // The build tree: tools/orvtool/orvtool beside main/orvandel.
    return dir + "/../../main/orvandel";
}

bool writeRecord(int fd, uint32_t type, const std::string& host) {
    uint8_t record[kRecord] = {};
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(type >> (8 * i));
    std::memcpy(record + kHostOffset, host.data(), host.size());
    size_t done = 0;
    while (done < kRecord) {
        const ssize_t w = write(fd, record + done, kRecord - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: orvtool lobby host [--game PATH] [--port N] [--end-after SECONDS] "
                 "[-- ARGS...]\n"
                 "       orvtool lobby join ADDRESS [--game PATH] [--port N] "
                 "[--end-after SECONDS] [-- ARGS...]\n");
    return 2;
}

}  // namespace

int LobbyCommand(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    const bool host = args[0] == "host";
    if (!host && args[0] != "join") return usage();
    size_t i = 1;
    std::string address;
    if (!host) {
        if (args.size() < 2) return usage();
        address = args[1];
        i = 2;
        if (address.empty() || address.size() >= kHostLength) {
            std::fprintf(stderr, "orvtool: the address must have 1 to %zu bytes\n",
                         kHostLength - 1);
            return 2;
        }
    }
    std::string game = defaultGame();
    std::string port;
    long endAfter = -1;
    std::vector<std::string> extra;
    for (; i < args.size(); ++i) {
        if (args[i] == "--game" && i + 1 < args.size()) {
            game = args[++i];
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            port = args[++i];
        } else if (args[i] == "--end-after" && i + 1 < args.size()) {
            endAfter = std::strtol(args[++i].c_str(), nullptr, 10);
        } else if (args[i] == "--") {
            extra.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else {
            return usage();
        }
    }

    int records[2], spare[2];
    if (pipe(records) != 0 || pipe(spare) != 0) {
        std::perror("orvtool: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("orvtool: fork");
        return 1;
    }
    if (child == 0) {
        // Descriptors 3 and 4 are the read ends; everything else of ours goes.
        const int r = fcntl(records[0], F_DUPFD_CLOEXEC, 10);
        const int s = fcntl(spare[0], F_DUPFD_CLOEXEC, 10);
        close(records[1]);
        close(spare[1]);
        if (r < 0 || s < 0 || dup2(r, 3) != 3 || dup2(s, 4) != 4) _exit(127);
        if (!port.empty()) setenv("ORV_LOUNGE_PORT", port.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(game.c_str()));
        static char lounge[] = "--lounge", three[] = "3", four[] = "4";
        argv.push_back(lounge);
        argv.push_back(three);
        argv.push_back(four);
        for (std::string& a : extra) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(game.c_str(), argv.data());
        std::fprintf(stderr, "orvtool: cannot start %s: %s\n", game.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(records[0]);
    close(spare[0]);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction a {};
    a.sa_handler = &onSignal;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGTERM, &a, nullptr);

    if (!writeRecord(records[1], host ? 1 : 2, address))
        std::fprintf(stderr, "orvtool: the game did not take the lobby record\n");
    const time_t started = time(nullptr);
    bool endSent = false;
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child) break;
        if (w < 0 && errno != EINTR) {
            std::perror("orvtool: waitpid");
            return 1;
        }
        const bool timeUp = endAfter >= 0 && time(nullptr) - started >= endAfter;
        if ((g_end || timeUp) && !endSent) {
            endSent = true;
            writeRecord(records[1], 0, std::string());
        }
        usleep(20000);
    }
    close(records[1]);
    close(spare[1]);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "orvtool: the game ended by signal %d\n", WTERMSIG(status));
    return 1;
}
