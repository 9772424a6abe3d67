#include "net/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char *net_error_text = nullptr;
uint64_t net_oversize_dropped = 0;

const char *net_error_name(int error) {
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR: return nullptr;
    case EFAULT: return "WSAEFAULT";
    case EINVAL: return "WSAEINVAL";
    case EINPROGRESS: return "WSAEINPROGRESS";
    case ENOTSOCK:
    case EBADF: return "WSAENOTSOCK";
    case EMSGSIZE: return "WSAEMSGSIZE";
    case EOPNOTSUPP: return "WSAEOPNOTSUPP";
    case ENETDOWN: return "WSAENETDOWN";
    case ENETRESET: return "WSAENETRESET";
    // A port that answered "unreachable" to an earlier datagram.
    case ECONNREFUSED:
    case ECONNRESET: return "WSAECONNRESET";
    case EISCONN: return "WSAEISCONN";
    case ESHUTDOWN: return "WSAESHUTDOWN";
    case ETIMEDOUT: return "WSAETIMEDOUT";
    default: return "Programmer too lazy error";
    }
}

// Looks one host up; a numeric address is taken without asking a name
// server when numeric_only is set.
static int lookup(NetAddress *out, const char *host, int port, bool numeric_only) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    // A name with both kinds of address is reached over IPv4, as race
    // servers have always listened there; IPv6 serves names that have
    // nothing else, and IPv6 addresses.
    int ok = 0;
    for (int family : {AF_INET, AF_INET6}) {
        for (addrinfo *a = found; a && !ok; a = a->ai_next) {
            if (a->ai_family != family || a->ai_addrlen > sizeof out->address) continue;
            memcpy(&out->address, a->ai_addr, a->ai_addrlen);
            out->length = a->ai_addrlen;
            uint16_t p = htons(uint16_t(port));
            if (family == AF_INET)
                reinterpret_cast<sockaddr_in *>(&out->address)->sin_port = p;
            else
                reinterpret_cast<sockaddr_in6 *>(&out->address)->sin6_port = p;
            ok = 1;
        }
    }
    freeaddrinfo(found);
    return ok;
}

// The port after a colon as "%d" reads it: 1 with the number when it reads.
static bool read_port(const char *text, int *port) { return sscanf(text, "%d", port) == 1; }

int net_resolve(NetAddress *out, const char *text, int default_port) {
    net_error_text = nullptr;
    memset(out, 0, sizeof *out);
    if (!text) return 0;
    int port = default_port;
    // "[address]" with an optional ":port" after it.
    if (text[0] == '[') {
        const char *close = strchr(text, ']');
        if (!close) return 0;
        std::string host(text + 1, size_t(close - text - 1));
        if (close[1] == ':' && !read_port(close + 2, &port)) return 0;
        if (close[1] != 0 && close[1] != ':') return 0;
        return lookup(out, host.c_str(), port, false);
    }
    const char *colon = strrchr(text, ':');
    // Two colons or more: a bare IPv6 address when it reads as one.
    if (colon && colon != strchr(text, ':') && lookup(out, text, port, true)) return 1;
    if (colon) {
        int after = 0;
        if (read_port(colon + 1, &after)) {
            std::string host(text, size_t(colon - text));
            return lookup(out, host.c_str(), after, false);
        }
    }
    return lookup(out, text, port, false);
}

int net_open_udp(int family) {
    net_error_text = nullptr;
    int s = socket(family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        net_error_text = net_error_name(errno);
        if (!net_error_text) net_error_text = "Programmer too lazy error";
        return -1;
    }
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        net_error_text = net_error_name(errno);
        if (!net_error_text) net_error_text = "Programmer too lazy error";
        close(s);
        return -1;
    }
    return s;
}

int net_send(int socket, const void *bytes, size_t length, const NetAddress *to) {
    net_error_text = nullptr;
    ssize_t n = sendto(socket, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to->address),
                       to->length);
    if (n < 0) {
        net_error_text = net_error_name(errno);
        return -1;
    }
    return int(n);
}

int net_recv(int socket, void *buffer, size_t size, NetAddress *from) {
    net_error_text = nullptr;
    // Every datagram too long for the buffer is dropped and the next one
    // read, a bounded number of times a call.
    for (int tries = 0; tries < 256; tries++) {
        from->length = sizeof from->address;
        ssize_t n = recvfrom(socket, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from->address),
                             &from->length);
        if (n < 0) {
            net_error_text = net_error_name(errno);
            return -1;
        }
        if (size_t(n) <= size) return int(n);
        net_oversize_dropped++;
    }
    return -1;
}

void net_close(int socket) {
    if (socket >= 0) close(socket);
}

void net_cleanup() {}

int net_address_equal(const NetAddress *a, const NetAddress *b) {
    const sockaddr *x = reinterpret_cast<const sockaddr *>(&a->address);
    const sockaddr *y = reinterpret_cast<const sockaddr *>(&b->address);
    if (x->sa_family != y->sa_family) return 0;
    if (x->sa_family == AF_INET) {
        const sockaddr_in *p = reinterpret_cast<const sockaddr_in *>(x), *q = reinterpret_cast<const sockaddr_in *>(y);
        return p->sin_port == q->sin_port && p->sin_addr.s_addr == q->sin_addr.s_addr;
    }
    if (x->sa_family == AF_INET6) {
        const sockaddr_in6 *p = reinterpret_cast<const sockaddr_in6 *>(x);
        const sockaddr_in6 *q = reinterpret_cast<const sockaddr_in6 *>(y);
        return p->sin6_port == q->sin6_port && memcmp(&p->sin6_addr, &q->sin6_addr, sizeof p->sin6_addr) == 0 &&
               p->sin6_scope_id == q->sin6_scope_id;
    }
    return 0;
}
