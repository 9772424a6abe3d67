// The UDP socket layer under the race-server client: a server's address from
// a text, one non-blocking datagram socket, single datagrams sent and
// received, and the last socket error as a fixed text. The client never
// binds or listens: the socket takes an ephemeral local port on its first
// send.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

const int net_default_port = 19800;
// The largest datagram taken in. Longer ones are dropped whole, never cut:
// a message read short would be read wrong.
const int net_datagram_max = 1024;

// An IPv4 or IPv6 socket address and its length.
struct NetAddress {
    socklen_t length;
    sockaddr_storage address;
};

// The text of the last failed socket call, none when it succeeded or only
// would have blocked or was interrupted.
extern const char *net_error_text;
// Datagrams longer than net_datagram_max that were dropped, from anyone.
extern uint64_t net_oversize_dropped;

// A host, or a host, a colon and a port (only the last colon counts, and a
// port that does not read as a number leaves the colon in the host name);
// "[address]" or "[address]:port" for an IPv6 address, which may also stand
// bare. The port keeps its low 16 bits. 1 when the name was found.
int net_resolve(NetAddress *out, const char *text, int default_port);
// A non-blocking datagram socket of the address family, or -1.
int net_open_udp(int family);
// Bytes sent, or -1 (with no error text when it would block).
int net_send(int socket, const void *bytes, size_t length, const NetAddress *to);
// One datagram's length with its sender stored, or -1 (with no error text
// when nothing is pending).
int net_recv(int socket, void *buffer, size_t size, NetAddress *from);
void net_close(int socket);
// Nothing is left to shut down on this platform; kept for the shutdown order.
void net_cleanup();
// 1 when both name the same address and port.
int net_address_equal(const NetAddress *a, const NetAddress *b);
// The text of a socket error number, or none for would-block and interrupts.
const char *net_error_name(int error);
