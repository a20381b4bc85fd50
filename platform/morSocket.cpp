#include "platform/morSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/win32/win32_sync.h"
#include "compat/win32/win32_time.h"
#include "platform/morContainer.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "platform/morThread.h"

// Resolver flags.
constexpr uint32_t kQuit = 0x01;
constexpr uint32_t kRequest = 0x04;
constexpr uint32_t kBusy = 0x08;
constexpr uint32_t kDone = 0x10;
constexpr uint32_t kCancelled = 0x20;

constexpr uint32_t kNotFound = 0xFFFFFFFFu;
// getaddrinfo and the name-service modules it loads need far more than a
// minimal stack.
constexpr uint32_t kResolverStack = 512 * 1024;

// One resolver thread and its request; every field but `thread` and `event`
// is touched only under the resolver lock.
struct mor_detail::morResolver {
    HANDLE thread;
    morListLink link;
    CRITICAL_SECTION* lock;
    HANDLE event;  // auto-reset
    uint32_t flags;
    morArray name;     // char, NUL-terminated, grows in steps of 64
    uint32_t address;  // network byte order; kNotFound when not found
};

namespace {

std::atomic<bool> g_started{false};
bool g_atExit = false;
morLock g_poolLock;
morPool g_pool;
CRITICAL_SECTION g_resolverLock;
morList g_resolvers;
std::atomic<int32_t> g_testPort{-1};  // negative: the game's port
std::atomic<morSocketResolveFunction> g_resolve{nullptr};

uint16_t portInNetworkOrder() {
    const int32_t test = g_testPort.load(std::memory_order_relaxed);
    return htons(test >= 0 && test <= 0xFFFF ? static_cast<uint16_t>(test) : MOR_SOCKET_PORT);
}

uint32_t resolveName(const char* name) {
    if (const morSocketResolveFunction resolve = g_resolve.load(std::memory_order_relaxed))
        return resolve(name);
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0) return kNotFound;
    uint32_t address = kNotFound;
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
            address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(result);
    return address;
}

// ---- resolvers ----

uint32_t resolverProc(void* argument) {
    auto* r = static_cast<mor_detail::morResolver*>(argument);
    EnterCriticalSection(r->lock);
    for (;;) {
        if (r->flags & kQuit) break;
        if (r->flags & kRequest) {
            r->flags = (r->flags & ~kRequest) | kBusy;
            const std::string name(morArrayItems<char>(&r->name));
            LeaveCriticalSection(r->lock);
            const uint32_t address = resolveName(name.c_str());
            EnterCriticalSection(r->lock);
            r->address = address;
            r->flags &= ~kBusy;
            if (r->flags & kCancelled) {
                r->flags &= ~kCancelled;  // nobody wants it: idle again
            } else {
                r->flags |= kDone;
            }
            continue;
        }
        ResetEvent(r->event);
        LeaveCriticalSection(r->lock);
        WaitForSingleObject(r->event, INFINITE);
        EnterCriticalSection(r->lock);
    }
    LeaveCriticalSection(r->lock);
    return 0;
}

void setName(mor_detail::morResolver* r, const std::string& name) {
    char* text =
        static_cast<char*>(morArrayResize(&r->name, static_cast<uint32_t>(name.size() + 1)));
    std::memcpy(text, name.c_str(), name.size() + 1);
}

void freeRecord(mor_detail::morResolver* r) {
    if (r->event) CloseHandle(r->event);
    morArrayRelease(&r->name);
    std::free(r);
}

// A new resolver with its thread, or null when the thread cannot start. Runs
// without the lock; the thread waits for the lock before it looks at the record.
mor_detail::morResolver* newResolver() {
    auto* r = static_cast<mor_detail::morResolver*>(
        morMemCheck(std::calloc(1, sizeof(mor_detail::morResolver))));
    r->lock = &g_resolverLock;
    morArrayInit(&r->name, 1, 64);
    r->address = kNotFound;
    r->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!r->event) {
        freeRecord(r);
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: Out of memory.");
        return nullptr;
    }
    if (morThreadCreate(&r->thread, &resolverProc, r, 0, kResolverStack) != MOR_OK) {
        freeRecord(r);
        return nullptr;
    }
    return r;
}

mor_detail::morResolver* findIdle() {
    for (morListLink* l = morListBegin(&g_resolvers); l != morListEnd(&g_resolvers); l = l->next) {
        auto* r = static_cast<mor_detail::morResolver*>(morListElement(&g_resolvers, l));
        if (r->flags == 0) return r;
    }
    return nullptr;
}

void startRequest(mor_detail::morResolver* r, const std::string& name) {
    setName(r, name);
    r->address = kNotFound;
    r->flags = kRequest;
    SetEvent(r->event);
}

mor_detail::morResolver* resolverRequest(const std::string& name) {
    EnterCriticalSection(&g_resolverLock);
    if (mor_detail::morResolver* idle = findIdle()) {
        startRequest(idle, name);
        LeaveCriticalSection(&g_resolverLock);
        return idle;
    }
    LeaveCriticalSection(&g_resolverLock);
    mor_detail::morResolver* r = newResolver();
    if (!r) return nullptr;
    EnterCriticalSection(&g_resolverLock);
    morListPushBack(&g_resolvers, r);
    startRequest(r, name);
    LeaveCriticalSection(&g_resolverLock);
    return r;
}

// MOR_OK with the address once the result is ready (the resolver is idle
// again); MOR_ERR_NOT_READY before.
morResult resolverPoll(mor_detail::morResolver* r, uint32_t* address) {
    EnterCriticalSection(&g_resolverLock);
    if (r->flags & kDone) {
        *address = r->address;
        r->flags &= ~kDone;
        LeaveCriticalSection(&g_resolverLock);
        return MOR_OK;
    }
    SetEvent(r->event);
    LeaveCriticalSection(&g_resolverLock);
    Sleep(0);
    return MOR_ERR_NOT_READY;
}

void resolverCancel(mor_detail::morResolver* r) {
    EnterCriticalSection(&g_resolverLock);
    r->flags &= ~(kRequest | kDone);
    if (r->flags & kBusy) r->flags |= kCancelled;
    LeaveCriticalSection(&g_resolverLock);
}

void resolverStopAll() {
    EnterCriticalSection(&g_resolverLock);
    while (!morListEmpty(&g_resolvers)) {
        auto* r = static_cast<mor_detail::morResolver*>(
            morListElement(&g_resolvers, morListBegin(&g_resolvers)));
        if (r->flags & (kBusy | kDone)) r->flags |= kCancelled;
        r->flags &= ~(kRequest | kDone);
        r->flags |= kQuit;
        SetEvent(r->event);
        LeaveCriticalSection(&g_resolverLock);
        morThreadJoin(r->thread);  // a lookup in progress finishes first
        EnterCriticalSection(&g_resolverLock);
        morListRemove(&g_resolvers, &r->link);
        freeRecord(r);
    }
    LeaveCriticalSection(&g_resolverLock);
}

// ---- socket records ----

morSocket* allocSocket() {
    morLockGuard guard(&g_poolLock);
    auto* s = static_cast<morSocket*>(morPoolTake(&g_pool));
    s->socket = -1;
    s->state = MOR_SOCKET_CLOSED;
    s->resolver = nullptr;
    s->port = 0;
    s->sendCap = 0;
    return s;
}

void freeSocket(morSocket* s) {
    morLockGuard guard(&g_poolLock);
    morPoolFree(&g_pool, s);
}

void setOptions(bool noDelay, morSocket* s) {
    const int fd = s->socket;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int size = 0;
    socklen_t length = sizeof(size);
    s->sendCap = getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size > 0
                     ? static_cast<uint32_t>(size)
                     : 0;
    if (noDelay) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
}

bool connectAddress(morSocket* s, uint32_t address) {
    sockaddr_in target;
    std::memset(&target, 0, sizeof(target));
    target.sin_family = AF_INET;
    target.sin_port = s->port;
    target.sin_addr.s_addr = address;
    if (connect(s->socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0)
        return true;
    return errno == EINPROGRESS || errno == EINTR;  // both finish in the background
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Failures of accept that concern only the connection being accepted; the
// listening socket stays usable.
bool acceptTransient(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM: return true;
        default: return false;
    }
}

}  // namespace

// ---- start-up and shutdown ----

void morSocketInit() {
    if (g_started.load()) return;
    morPoolInit(&g_pool, sizeof(morSocket), alignof(morSocket), 8);
    morCriticalSectionInit(&g_resolverLock);
    morListInit(&g_resolvers, offsetof(mor_detail::morResolver, link));
    g_started.store(true);
    if (!g_atExit) {
        if (std::atexit(&morSocketTerm) != 0) {
            mor_detail::morMessageCantInitialize("morSocketInit", MOR_REASON_ATEXIT);
            return;
        }
        g_atExit = true;
    }
}

void morSocketTerm() {
    if (!g_started.load()) return;
    for (;;) {
        morSocket* open = nullptr;
        {
            morLockGuard guard(&g_poolLock);
            if (g_pool.used > 0)
                open = static_cast<morSocket*>(
                    morArrayItems<void*>(&g_pool.elements)[g_pool.used - 1]);
        }
        if (!open) break;
        morSocketClose(open);
    }
    resolverStopAll();
    DeleteCriticalSection(&g_resolverLock);
    {
        morLockGuard guard(&g_poolLock);
        morPoolTerm(&g_pool);
    }
    g_started.store(false);
}

bool morSocketInitDone() {
    return g_started.load();
}

// ---- client ----

morResult morSocketConnect(const char16_t* host, morSocket** slot) {
    if (!slot) return MOR_ERR_ARGUMENT;
    *slot = nullptr;
    if (!host || host[0] == 0) return MOR_ERR_ARGUMENT;
    if (!g_started.load()) return MOR_ERR_CREATE;
    morSocket* s = allocSocket();
    s->port = portInNetworkOrder();
    s->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s->socket < 0) {
        morSocketClose(s);
        return MOR_ERR_CREATE;
    }
    setOptions(true, s);
    const std::string name = morUtf8From(host);
    in_addr numeric;
    if (inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
        s->state = connectAddress(s, numeric.s_addr) ? MOR_SOCKET_CONNECTING : MOR_SOCKET_CLOSED;
    } else {
        s->resolver = resolverRequest(name);
        s->state = s->resolver ? MOR_SOCKET_RESOLVING : MOR_SOCKET_CLOSED;
    }
    if (s->state == MOR_SOCKET_CLOSED) {
        morSocketClose(s);
        return MOR_ERR_CREATE;
    }
    *slot = s;
    return MOR_OK;
}

morResult morSocketPollConnect(morSocket* s) {
    if (!s) return MOR_ERR_IO;
    switch (s->state) {
        case MOR_SOCKET_RESOLVING: {
            uint32_t address = kNotFound;
            if (resolverPoll(s->resolver, &address) != MOR_OK) return MOR_ERR_BUSY;
            s->resolver = nullptr;  // idle again, free for the next request
            if (address != kNotFound && connectAddress(s, address)) {
                s->state = MOR_SOCKET_CONNECTING;
                return MOR_ERR_BUSY;
            }
            s->state = MOR_SOCKET_CLOSED;
            return MOR_ERR_IO;
        }
        case MOR_SOCKET_CONNECTING: {
            pollfd p{s->socket, POLLOUT, 0};
            const int ready = poll(&p, 1, 0);
            if (ready < 0) {
                if (errno == EINTR) return MOR_ERR_BUSY;
                s->state = MOR_SOCKET_CLOSED;
                return MOR_ERR_IO;
            }
            if (ready == 0) return MOR_ERR_BUSY;
            // A refused or failed connect also makes the socket writable; its error
            // tells the two apart.
            int error = 0;
            socklen_t length = sizeof(error);
            const bool readable = getsockopt(s->socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
            if (!readable || error != 0 || (p.revents & POLLOUT) == 0) {
                s->state = MOR_SOCKET_CLOSED;
                return MOR_ERR_IO;
            }
            s->state = MOR_SOCKET_CONNECTED;
            return MOR_OK;
        }
        case MOR_SOCKET_CONNECTED: return MOR_OK;
        default: return MOR_ERR_IO;
    }
}

// ---- server ----

morResult morSocketListen(morSocket** slot) {
    if (!slot) return MOR_ERR_ARGUMENT;
    *slot = nullptr;
    if (!g_started.load()) return MOR_ERR_CREATE;
    morSocket* s = allocSocket();
    s->port = portInNetworkOrder();
    s->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s->socket < 0) {
        morSocketClose(s);
        return MOR_ERR_CREATE;
    }
    setOptions(false, s);
    // A restarted host binds again at once, as it does on Windows.
    const int one = 1;
    setsockopt(s->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = s->port;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s->socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(s->socket, 1) != 0) {
        morSocketClose(s);
        return MOR_ERR_CREATE;
    }
    s->state = MOR_SOCKET_LISTENING;
    *slot = s;
    return MOR_OK;
}

morResult morSocketAccept(morSocket* listener, morSocket** slot) {
    if (!slot) return MOR_ERR_ARGUMENT;
    *slot = nullptr;
    if (!listener || listener->state != MOR_SOCKET_LISTENING) return MOR_ERR_IO;
    const int fd = accept4(listener->socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (acceptTransient(errno)) return MOR_ERR_BUSY;
        listener->state = MOR_SOCKET_CLOSED;
        return MOR_ERR_IO;
    }
    morSocket* s = allocSocket();
    s->socket = fd;
    setOptions(true, s);
    s->state = MOR_SOCKET_CONNECTED;
    *slot = s;
    return MOR_OK;
}

// ---- transfer ----

morResult morSocketReceive(uint32_t maxBytes, void* buffer, morSocket* s, uint32_t* received) {
    if (received) *received = 0;
    if (!s || s->state != MOR_SOCKET_CONNECTED) return MOR_ERR_IO;
    if (maxBytes == 0) return MOR_OK;
    if (!buffer || !received) return MOR_ERR_ARGUMENT;
    const ssize_t n = recv(s->socket, buffer, maxBytes, 0);
    if (n > 0) {
        *received = static_cast<uint32_t>(n);
        return MOR_OK;
    }
    if (n < 0 && wouldBlock(errno)) return MOR_OK;
    s->state = MOR_SOCKET_CLOSED;  // closed by the peer, or failed
    return MOR_ERR_IO;
}

morResult morSocketSend(uint32_t bytes, morSocket* s, uint32_t* sent, const void* data) {
    if (sent) *sent = 0;
    if (!s || s->state != MOR_SOCKET_CONNECTED) return MOR_ERR_IO;
    if (bytes == 0) return MOR_OK;
    if (!data || !sent) return MOR_ERR_ARGUMENT;
    const uint32_t n = s->sendCap != 0 && bytes > s->sendCap ? s->sendCap : bytes;
    const ssize_t written = send(s->socket, data, n, MSG_NOSIGNAL);
    if (written >= 0) {
        *sent = static_cast<uint32_t>(written);
        return MOR_OK;
    }
    if (wouldBlock(errno)) return MOR_OK;
    s->state = MOR_SOCKET_CLOSED;
    return MOR_ERR_IO;
}

void morSocketClose(morSocket* s) {
    if (!s) return;
    if (s->resolver) {
        resolverCancel(s->resolver);
        s->resolver = nullptr;
    }
    if (s->socket >= 0) {
        shutdown(s->socket, SHUT_RDWR);
        close(s->socket);
        s->socket = -1;
    }
    s->state = MOR_SOCKET_CLOSED;
    freeSocket(s);
}

// ---- tests ----

void mor_detail::morSocketSetPortForTesting(int32_t port) {
    g_testPort.store(port, std::memory_order_relaxed);
}

void mor_detail::morSocketSetResolverForTesting(morSocketResolveFunction resolve) {
    g_resolve.store(resolve, std::memory_order_relaxed);
}

uint32_t mor_detail::morSocketResolverCount() {
    if (!g_started.load()) return 0;
    EnterCriticalSection(&g_resolverLock);
    const uint32_t count = g_resolvers.count;
    LeaveCriticalSection(&g_resolverLock);
    return count;
}

uint32_t mor_detail::morSocketResolverIdleCount() {
    if (!g_started.load()) return 0;
    uint32_t idle = 0;
    EnterCriticalSection(&g_resolverLock);
    for (morListLink* l = morListBegin(&g_resolvers); l != morListEnd(&g_resolvers); l = l->next) {
        if (static_cast<mor_detail::morResolver*>(morListElement(&g_resolvers, l))->flags == 0)
            ++idle;
    }
    LeaveCriticalSection(&g_resolverLock);
    return idle;
}

uint32_t mor_detail::morSocketOpenCount() {
    if (!g_started.load()) return 0;
    morLockGuard guard(&g_poolLock);
    return g_pool.used;
}
