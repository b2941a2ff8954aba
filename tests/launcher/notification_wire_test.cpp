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

// The body of an array of strings (as), or of bytes (ay) laid out alike.
Bytes strings(const std::vector<std::string>& list) {
    Bytes b;
    put_u32(&b, 0);
    for (const std::string& s : list) put_string(&b, s);
    const uint32_t length = static_cast<uint32_t>(b.size() - 4);
    for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

const std::string OK_LINE = "OK 0123456789abcdef0123456789abcdef\r\n";

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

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

// The exchange with a bus that has said all of `said` and then closed its
// side: whether the launcher took its notification as shown, and what it
// sent.
bool exchange(const Bytes& said, const char* body, std::string* sent) {
    SocketPair pair;
    EXPECT_EQ(send(pair.bus, said.data(), said.size(), 0), static_cast<ssize_t>(said.size()));
    shutdown(pair.bus, SHUT_WR);
    start_bus_connection(&connection);
    connection.fd = pair.gondo;
    const bool shown = notify_on_bus(&connection, &writer, "The emulator could not be started", body);
    shutdown(pair.gondo, SHUT_WR);
    char part[4096];
    for (ssize_t got; (got = recv(pair.bus, part, sizeof part, 0)) > 0;) sent->append(part, static_cast<size_t>(got));
    return shown;
}

const Bytes HELLO_REPLY = message(2, 1, 1, "s", joined({{5, 0, 0, 0}, text(":1.7"), {0}}));
const Bytes NOTIFY_REPLY = message(2, 3, 3, "u", {1, 0, 0, 0});

// Markup is written only for a service whose capabilities, an array of
// strings, name body-markup; a body of another signature, however like one
// its bytes are, names nothing.
TEST(NotificationWire, OnlyAnArrayOfStringsNamesCapabilities) {
    const struct {
        const char* label;
        Bytes capabilities;
        bool markup;
    } cases[] = {
        {"body-markup among strings", message(2, 2, 2, "as", strings({"body", "body-markup"})), true},
        {"no body-markup", message(2, 2, 2, "as", strings({"body", "actions"})), false},
        {"the same bytes without a signature", message(2, 2, 2, "", strings({"body", "body-markup"})), false},
        {"the same bytes as an array of bytes", message(2, 2, 2, "ay", strings({"body-markup"})), false},
        {"a string of its name", message(2, 2, 2, "s", joined({{11, 0, 0, 0}, text("body-markup"), {0}})), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string sent;
        EXPECT_TRUE(exchange(joined({text(OK_LINE), HELLO_REPLY, c.capabilities, NOTIFY_REPLY}), "a <b> & c", &sent));
        EXPECT_NE(sent.find(c.markup ? "a &lt;b&gt; &amp; c" : "a <b> & c"), std::string::npos);
    }
}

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

// What the bus says after the authentication, and what the launcher makes
// of it: replies to other calls and signals passed over, the answer taken
// only from a message it can read.
TEST(NotificationWire, OnlyTheAnswerToTheCallIsTaken) {
    const Bytes capabilities = message(2, 2, 2, "as", strings({"body"}));
    const Bytes signal = message(4, 8, 0, "s", joined({{4, 0, 0, 0}, text(":1.7"), {0}}));
    const struct {
        const char* label;
        Bytes said;
        bool notified, shown;
    } cases[] = {
        {"in order", joined({HELLO_REPLY, capabilities, NOTIFY_REPLY}), true, true},
        {"signals between", joined({signal, HELLO_REPLY, signal, capabilities, signal, NOTIFY_REPLY}), true, true},
        {"another call's reply first", joined({message(2, 5, 7, "", {}), HELLO_REPLY, capabilities, NOTIFY_REPLY}),
         true, true},
        {"a signal of the serial answered", joined({HELLO_REPLY, message(4, 9, 2, "as", strings({"body"}))}), false,
         false},
        {"an error for the capabilities", joined({HELLO_REPLY, message(3, 2, 2, "", {}), NOTIFY_REPLY}), false, false},
        {"an error for the Notify", joined({HELLO_REPLY, capabilities, message(3, 3, 3, "", {})}), true, false},
        {"the capabilities of another version",
         joined({HELLO_REPLY, message(2, 2, 2, "as", strings({"body"}), 2), NOTIFY_REPLY}), false, false},
        {"the answer of another version", joined({HELLO_REPLY, capabilities, message(2, 3, 3, "u", {1, 0, 0, 0}, 0)}),
         true, false},
        {"the capabilities cut in a string",
         joined({HELLO_REPLY, Bytes(capabilities.begin(), capabilities.end() - 2)}), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string sent;
        EXPECT_EQ(exchange(joined({text(OK_LINE), c.said}), "the body", &sent), c.shown);
        EXPECT_EQ(sent.find("Notify") != std::string::npos, c.notified);
    }
}

}  // namespace
