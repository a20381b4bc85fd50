// Non-blocking TCP sockets on port 14141 and host-name resolution on
// background threads.
//
// Every operation returns at once; the caller polls. A client goes 1 resolving
// (for a host name) -> 2 connecting -> 4 connected, a server socket is 3
// listening and each accept yields a new socket in state 4; an error or a peer
// that closes makes the state 0, and the socket stays unusable until closed.
// A connect that the peer refuses ends in state 0 at the poll that sees it.
//
// Host names are resolved with getaddrinfo (IPv4) on resolver threads that stay
// alive and are reused until morSocketTerm; polls never wait for a slow name
// service. Any thread may use sockets as long as each socket is used by one
// thread at a time. Writes never raise SIGPIPE.
#pragma once

#include <cstdint>

#include "platform/morResult.h"

constexpr uint16_t MOR_SOCKET_PORT = 14141;

constexpr uint32_t MOR_SOCKET_CLOSED = 0;  // closed or failed
constexpr uint32_t MOR_SOCKET_RESOLVING = 1;
constexpr uint32_t MOR_SOCKET_CONNECTING = 2;
constexpr uint32_t MOR_SOCKET_LISTENING = 3;
constexpr uint32_t MOR_SOCKET_CONNECTED = 4;

namespace mor_detail {

struct morResolver;

}  // namespace mor_detail

struct morSocket {
    int32_t socket;  // the descriptor; -1 when none. Peers may send and receive on
                     // it directly while connected (with MSG_NOSIGNAL).
    uint32_t state;
    mor_detail::morResolver* resolver;  // while resolving
    uint16_t port;                      // network byte order; 0 for accepted sockets
    uint32_t sendCap;                   // SO_SNDBUF as read at set-up; 0: no cap
};

// Once: the socket pool and the resolver list; morSocketTerm is registered with
// atexit ("Error: Can't initialized." at level 0 when it cannot be).
void morSocketInit();
// Once after morSocketInit: stops every resolver (waiting for lookups in
// progress), closes sockets still open and frees the pool. Init may run again.
void morSocketTerm();
bool morSocketInitDone();

// Opens a client socket to a numeric IPv4 address (connecting at once) or a
// host name (resolved first). MOR_OK with the socket in the slot;
// MOR_ERR_ARGUMENT for an empty or null host; MOR_ERR_CREATE (slot cleared) when
// the socket, the connect or the resolver could not be started.
morResult morSocketConnect(const char16_t* host, morSocket** slot);
// MOR_OK when connected; MOR_ERR_BUSY while resolving or connecting; MOR_ERR_IO
// when the name was not found or the connection failed (state 0).
morResult morSocketPollConnect(morSocket* socket);
// A socket listening on all interfaces; MOR_OK, or MOR_ERR_CREATE with the slot
// cleared.
morResult morSocketListen(morSocket** slot);
// MOR_OK with a connected socket in the slot; MOR_ERR_BUSY when nobody is
// waiting; MOR_ERR_IO when the socket is not listening or accepting failed for
// good (the listening socket's state becomes 0).
morResult morSocketAccept(morSocket* listener, morSocket** slot);
// MOR_OK with 0 or more bytes; MOR_ERR_IO when not connected, on an error or
// when the peer closed the connection (state 0). A maximum of 0 reads nothing.
morResult morSocketReceive(uint32_t maxBytes, void* buffer, morSocket* socket, uint32_t* received);
// Sends at most min(bytes, send cap) bytes (all when the cap is 0): MOR_OK with
// the count sent (0 when the send buffer is full); MOR_ERR_IO when not connected
// or on an error (state 0).
morResult morSocketSend(uint32_t bytes, morSocket* socket, uint32_t* sent, const void* data);
// Cancels a resolution in progress, shuts the connection down and closes it,
// and returns the record (null: nothing).
void morSocketClose(morSocket* socket);

// ---- tests ----

namespace mor_detail {

// The port of later connects and listens (0..65535); a negative value restores
// 14141. A listen on port 0 takes a port the system chooses (read it with
// getsockname).
void morSocketSetPortForTesting(int32_t port);

}  // namespace mor_detail

// Replaces the lookup of host names (null restores getaddrinfo). The function
// runs on a resolver thread and returns the IPv4 address in network byte order,
// or 0xFFFFFFFF when the name is unknown.
typedef uint32_t (*morSocketResolveFunction)(const char* name);

namespace mor_detail {

void morSocketSetResolverForTesting(morSocketResolveFunction resolve);
// Resolver threads started so far (alive until morSocketTerm), and how many of
// them are idle.
uint32_t morSocketResolverCount();
uint32_t morSocketResolverIdleCount();
// Sockets handed out and not yet closed.
uint32_t morSocketOpenCount();

}  // namespace mor_detail
