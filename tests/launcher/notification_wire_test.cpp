// The notification's exchange with a bus that this test plays itself, over
// a socket pair: what a real bus would never send, and what the launcher
// must do with it. The bus's messages are written here by hand, from the
// protocol's rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop_notification_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_u32(Bytes* b, uint32_t v) {
    while (b->size() % 4) b->push_back(0);
    for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_string(Bytes* b, const std::string& s) {
    put_u32(b, static_cast<uint32_t>(s.size()));
    b->insert(b->end(), s.begin(), s.end());
    b->push_back(0);
}

void pad(Bytes* b) {
    while (b->size() % 8) b->push_back(0);
}

// A little-endian message of `type` and `serial`, answering `reply_to`
// (0: nothing), with a member field, its body of `signature`.
Bytes message(uint8_t type, uint32_t serial, uint32_t reply_to, const std::string& signature, const Bytes& body,
              uint8_t version = 1) {
    Bytes b = {'l', type, 0, version};
    put_u32(&b, static_cast<uint32_t>(body.size()));
    put_u32(&b, serial);
    put_u32(&b, 0);
    if (reply_to) {
        pad(&b);
        b.insert(b.end(), {5, 1, 'u', 0});
        put_u32(&b, reply_to);
    }
    pad(&b);
    b.insert(b.end(), {3, 1, 's', 0});
    put_string(&b, "NameAcquired");
    if (!signature.empty()) {
        pad(&b);
        b.insert(b.end(), {8, 1, 'g', 0, static_cast<uint8_t>(signature.size())});
        b.insert(b.end(), signature.begin(), signature.end());
        b.push_back(0);
    }
    const uint32_t fields = static_cast<uint32_t>(b.size() - 16);
    for (int i = 0; i < 4; i++) b[12 + i] = static_cast<uint8_t>(fields >> (8 * i));
    pad(&b);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

const std::string OK_LINE = "OK 0123456789abcdef0123456789abcdef\r\n";

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The launcher's end of a socket pair, as it connects: not blocking.
struct SocketPair {
    int gondo = -1, bus = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        gondo = fds[0];
        bus = fds[1];
        fcntl(gondo, F_SETFL, O_NONBLOCK);
    }
    ~SocketPair() {
        if (gondo >= 0) close(gondo);
        if (bus >= 0) close(bus);
    }
};

BusConnection connection;
MessageWriter writer;

// A bus that never stops sending signals: the launcher gives up at its
// deadline, though every read finds more to read.
TEST(NotificationWire, ABusThatNeverFallsSilentIsLeftAtTheDeadline) {
    SocketPair pair;
    // Ten seconds of signals at most, which a launcher that kept reading
    // would see to the end.
    std::atomic<bool> stop{false}, ran_out{false};
    std::thread bus([&] {
        Bytes flood = text(OK_LINE);
        const Bytes signal = message(4, 9, 0, "", {});
        while (flood.size() < 65536) flood.insert(flood.end(), signal.begin(), signal.end());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t at = 0;
        while (!stop && std::chrono::steady_clock::now() < until) {
            const ssize_t sent = send(pair.bus, flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) break;
            at += static_cast<size_t>(sent);
            // After the line, only whole signals.
            if (at == flood.size()) at = OK_LINE.size();
        }
        ran_out = !stop;
        shutdown(pair.bus, SHUT_WR);
    });
    // What the launcher sends is read, so that it never waits to send.
    std::thread drain([&] {
        char sink[4096];
        while (recv(pair.bus, sink, sizeof sink, 0) > 0) {
        }
    });
    start_bus_connection(&connection);
    connection.fd = pair.gondo;
    EXPECT_FALSE(notify_on_bus(&connection, &writer, "summary", "body"));
    EXPECT_EQ(milliseconds_left(&connection), 0);
    // The bus's send that waits for room ends too.
    stop = true;
    shutdown(pair.gondo, SHUT_RDWR);
    bus.join();
    drain.join();
    EXPECT_FALSE(ran_out) << "the launcher read on until the bus ran out";
}

}  // namespace
