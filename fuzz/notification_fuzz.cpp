// The launcher's desktop notification on hostile input: what the session
// bus sends, the bus's address, and the texts of the message.
//
// Input: a mode byte (modulo 5), then by mode:
//   0 address: the rest, up to a zero byte, as DBUS_SESSION_BUS_ADDRESS.
//   1 text: a flag byte (bit 0: the service reads markup), a summary
//     length byte and the summary, then the body; each up to a zero byte.
//   2 replies: a byte choosing the serial waited for (1 + byte % 3), a
//     byte that chooses the splits, then the bus's bytes.
//   3 authentication: a byte that chooses the splits, then the server's bytes.
//   4 socket: a flag byte (bit 0: a summary with markup characters, bit 1:
//     the deadline has passed before the exchange begins), a body length byte and the
//     body, a byte that chooses the splits, then the bus's side of the whole exchange.
//
// What must hold:
//   0 the walk gives exactly the sockets a plain second reading of the
//     list names, in order, each within sun_path, none with a zero byte
//     in a path;
//   1 the Notify call decodes as the protocol writes it (alignment, padding,
//     lengths, the signature susssasa{sv}i), its strings are valid UTF-8,
//     the repaired texts equal a second repair of the input (the input
//     itself where it was UTF-8), and a body of markup holds no <, > or &
//     but in the three escapes and unescapes to the repaired body;
//   2 fed in pieces of any size, the reply is taken exactly when a second
//     reading of the bytes finds the answer to the serial asked, and no
//     sooner; its body lies within the bytes read and is that answer's
//     body; broken bytes are found broken; the capabilities are read as
//     the second reading reads them; a further reply is found in what
//     follows;
//   3 the first line decides, whatever the pieces: accepted exactly when it
//     begins "OK ", and what follows it stays;
//   4 over a socket, in records of any size: the launcher sends exactly
//     the lines and calls the exchange calls for at each step, succeeds
//     exactly when the second reading finds the Notify answered, and past
//     its deadline reads nothing.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bus_wire_reference.h"
#include "desktop_notification.h"
#include "desktop_notification_wire.h"
#include "fuzz_input.h"

namespace {

using bus_reference::Bytes;
namespace ref = bus_reference;

BusConnection bus;
MessageWriter writer;

// ---- a plain second reading of texts ----

// The code point at `at` and its length, or length 0 for a byte that begins
// no UTF-8 character (decoded, then judged by its value).
struct CodePoint {
    uint32_t value;
    size_t length;
};

CodePoint decode_utf8(const std::string& s, size_t at) {
    const uint8_t lead = static_cast<uint8_t>(s[at]);
    if (lead < 0x80) return {lead, 1};
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead >= 0xF8 || at + length > s.size()) return {0, 0};
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        const uint8_t c = static_cast<uint8_t>(s[at + i]);
        if ((c & 0xC0) != 0x80) return {0, 0};
        value = value << 6 | (c & 0x3F);
    }
    static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < SMALLEST[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

bool is_utf8(const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        const CodePoint c = decode_utf8(s, at);
        if (c.length == 0) return false;
        at += c.length;
    }
    return true;
}

std::string repaired(const std::string& s) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
        const CodePoint c = decode_utf8(s, at);
        if (c.length == 0) {
            out += "\xEF\xBF\xBD";
            at++;
        } else {
            out.append(s, at, c.length);
            at += c.length;
        }
    }
    return out;
}

std::string unescaped(const std::string& s) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
        FUZZ_CHECK(s[at] != '<' && s[at] != '>');
        if (s[at] != '&') {
            out += s[at++];
            continue;
        }
        bool known = false;
        for (const auto& e : {std::make_pair("&amp;", '&'), std::make_pair("&lt;", '<'), std::make_pair("&gt;", '>')})
            if (s.compare(at, strlen(e.first), e.first) == 0) {
                out += e.second;
                at += strlen(e.first);
                known = true;
                break;
            }
        FUZZ_CHECK(known);
    }
    return out;
}

// ---- a plain second reading of the calls gondo writes ----

// Reads the values of a little-endian message written by gondo, checking
// that every padding byte is zero and nothing runs past the end.
class CallReader {
public:
    CallReader(const uint8_t* bytes, size_t size) : b_(bytes), size_(size) {}
    void align(size_t alignment) {
        while (at_ % alignment) {
            FUZZ_CHECK(at_ < size_);
            FUZZ_CHECK(b_[at_] == 0);
            at_++;
        }
    }
    uint8_t byte() {
        FUZZ_CHECK(at_ < size_);
        return b_[at_++];
    }
    uint32_t u32() {
        align(4);
        FUZZ_CHECK(size_ - at_ >= 4);
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(b_[at_ + i]) << (8 * i);
        at_ += 4;
        return v;
    }
    std::string string() {
        const uint32_t length = u32();
        FUZZ_CHECK(size_ - at_ > length);
        std::string s(reinterpret_cast<const char*>(b_ + at_), length);
        FUZZ_CHECK(b_[at_ + length] == 0);
        FUZZ_CHECK(s.find('\0') == std::string::npos);
        FUZZ_CHECK(is_utf8(s));
        at_ += length + 1;
        return s;
    }
    std::string signature() {
        const uint8_t length = byte();
        FUZZ_CHECK(size_ - at_ > length);
        std::string s(reinterpret_cast<const char*>(b_ + at_), length);
        FUZZ_CHECK(b_[at_ + length] == 0);
        at_ += length + 1;
        return s;
    }
    size_t at() const { return at_; }

private:
    const uint8_t* b_;
    size_t size_;
    size_t at_ = 0;
};

struct Call {
    uint32_t serial = 0;
    std::string path, interface, member, destination, signature;
    size_t size = 0;  // the whole message's bytes
    size_t body_start = 0;
};

// The method call at the start of `bytes` (of `size`), its header read and
// checked as the protocol has it.
Call read_call(const uint8_t* bytes, size_t size) {
    CallReader r(bytes, size);
    FUZZ_CHECK(r.byte() == 'l');
    FUZZ_CHECK(r.byte() == BUS_METHOD_CALL);
    FUZZ_CHECK(r.byte() == 0);
    FUZZ_CHECK(r.byte() == 1);
    Call c;
    const uint32_t body_length = r.u32();
    c.serial = r.u32();
    FUZZ_CHECK(c.serial != 0);
    const uint32_t fields_length = r.u32();
    FUZZ_CHECK(size - 16 >= fields_length);
    const size_t fields_end = 16 + fields_length;
    int seen = 0;
    while (r.at() < fields_end) {
        r.align(8);
        const uint8_t code = r.byte();
        const std::string type = r.signature();
        const std::string expected_type = code == 1 ? "o" : code == 8 ? "g" : "s";
        FUZZ_CHECK(code >= 1 && code <= 8 && code != 4 && code != 5 && code != 7);
        FUZZ_CHECK(type == expected_type);
        FUZZ_CHECK(!(seen & (1 << code)));
        seen |= 1 << code;
        const std::string value = code == 8 ? r.signature() : r.string();
        (code == 1 ? c.path : code == 2 ? c.interface : code == 3 ? c.member : code == 6 ? c.destination : c.signature) =
            value;
    }
    FUZZ_CHECK(r.at() == fields_end);
    FUZZ_CHECK(seen == (1 << 1 | 1 << 2 | 1 << 3 | 1 << 6 | (c.signature.empty() ? 0 : 1 << 8)));
    r.align(8);
    c.body_start = r.at();
    FUZZ_CHECK(size - c.body_start >= body_length);
    FUZZ_CHECK(!c.signature.empty() || body_length == 0);
    c.size = c.body_start + body_length;
    return c;
}

// The Notify call: its header, then its body of susssasa{sv}i, which must
// end where the body's length says.
void check_notify(const uint8_t* bytes, size_t size, const std::string& summary, const std::string& body,
                  bool markup) {
    const Call c = read_call(bytes, size);
    FUZZ_CHECK(c.size == size);
    FUZZ_CHECK(c.serial == BUS_NOTIFY_SERIAL);
    FUZZ_CHECK(c.path == "/org/freedesktop/Notifications" && c.interface == "org.freedesktop.Notifications" &&
               c.destination == "org.freedesktop.Notifications" && c.member == "Notify");
    FUZZ_CHECK(c.signature == "susssasa{sv}i");
    // The body's values, counted from the start of the message.
    CallReader r(bytes, size);
    while (r.at() < c.body_start) r.byte();
    FUZZ_CHECK(r.string() == "gondo");
    FUZZ_CHECK(r.u32() == 0);
    FUZZ_CHECK(r.string() == "gondo");
    const std::string sent_summary = r.string();
    const std::string sent_body = r.string();
    FUZZ_CHECK(r.u32() == 0);  // no actions
    const uint32_t hints_length = r.u32();
    r.align(8);
    const size_t hints_start = r.at();
    r.align(8);
    FUZZ_CHECK(r.string() == "desktop-entry");
    FUZZ_CHECK(r.signature() == "s");
    FUZZ_CHECK(r.string() == "gondo");
    FUZZ_CHECK(r.at() - hints_start == hints_length);
    FUZZ_CHECK(r.u32() == 0xFFFFFFFFu);
    FUZZ_CHECK(r.at() == size);

    FUZZ_CHECK(sent_summary == repaired(summary));
    if (is_utf8(summary)) FUZZ_CHECK(sent_summary == summary);
    if (markup) {
        FUZZ_CHECK(unescaped(sent_body) == repaired(body));
    } else {
        FUZZ_CHECK(sent_body == repaired(body));
        if (is_utf8(body)) FUZZ_CHECK(sent_body == body);
    }
}

// ---- splits ----

// Piece lengths chosen by one byte, the same for the same byte and bytes: mostly
// short, now and then long, the last taking the rest; at most 64 pieces.
std::vector<size_t> pieces(uint8_t split_choice, size_t total) {
    std::vector<size_t> lengths;
    uint32_t x = 0x9E3779B9u ^ (static_cast<uint32_t>(split_choice) * 0x01000193u);
    while (total > 0) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        size_t n = lengths.size() == 63 ? total : 1 + (x % ((x >> 8) % 4 == 0 ? 4096 : 24));
        if (n > total) n = total;
        lengths.push_back(n);
        total -= n;
    }
    return lengths;
}

std::string as_string(const ExactBytes& b) {
    std::string s(reinterpret_cast<const char*>(b.begin()), b.size);
    return s.substr(0, s.find('\0'));
}

// ---- the modes ----

// A plain second reading of an address list: the sockets named, in order.
std::vector<std::string> sockets_named(const std::string& list) {
    std::vector<std::string> found;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(list.find(';', start), list.size());
        const std::string address = list.substr(start, end - start);
        if (address.compare(0, 5, "unix:") == 0) {
            size_t key_start = 5;
            while (key_start < address.size()) {
                const size_t key_end = std::min(address.find(',', key_start), address.size());
                const std::string key = address.substr(key_start, key_end - key_start);
                const bool path = key.compare(0, 5, "path=") == 0, abstract = key.compare(0, 9, "abstract=") == 0;
                if (path || abstract) {
                    std::string value = abstract ? std::string(1, '\0') : std::string();
                    bool ok = true;
                    for (size_t i = path ? 5 : 9; i < key.size() && ok; i++) {
                        if (key[i] != '%') {
                            value += key[i];
                            continue;
                        }
                        const auto hex = [](char c) {
                            return c >= '0' && c <= '9' ? c - '0'
                                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
                        };
                        if (i + 2 >= key.size() || hex(key[i + 1]) < 0 || hex(key[i + 2]) < 0) {
                            ok = false;
                            break;
                        }
                        value += static_cast<char>(hex(key[i + 1]) * 16 + hex(key[i + 2]));
                        i += 2;
                    }
                    if (path && value.find('\0') != std::string::npos) ok = false;
                    if (ok && value.size() <= sizeof(sockaddr_un::sun_path)) found.push_back(value);
                }
                key_start = key_end + 1;
            }
        }
        if (end >= list.size()) break;
        start = end + 1;
    }
    return found;
}

void address_mode(FuzzInput& in) {
    const ExactBytes raw = in.rest();
    const std::string list = as_string(raw);
    // An exact-size copy, its zero the last byte.
    ExactBytes copy(list.size() + 1);
    memcpy(copy.begin(), list.c_str(), list.size() + 1);
    AddressWalk walk;
    begin_address_walk(&walk, reinterpret_cast<const char*>(copy.begin()));
    std::vector<std::string> walked;
    BusSocketAddress socket;
    while (next_socket_address(&walk, &socket)) {
        FUZZ_CHECK(socket.length <= sizeof socket.path);
        walked.emplace_back(socket.path, socket.length);
        FUZZ_CHECK(walked.size() <= list.size());
    }
    FUZZ_CHECK(!next_socket_address(&walk, &socket));
    FUZZ_CHECK(walked == sockets_named(list));
}

void text_mode(FuzzInput& in) {
    const bool markup = in.byte() & 1;
    const std::string summary = as_string(in.take(in.byte()));
    const std::string body = as_string(in.rest());
    FUZZ_CHECK(write_notify_call(&writer, summary.c_str(), body.c_str(), markup));
    FUZZ_CHECK(!writer.overflow && writer.length <= sizeof writer.bytes);
    check_notify(writer.bytes, writer.length, summary, body, markup);
}

void check_taken(const Reply& reply, const Bytes& bytes, const ref::ReplySearch& expected) {
    FUZZ_CHECK(reply.type == expected.reply.type);
    FUZZ_CHECK(reply.big_endian == expected.reply.big_endian);
    // Within the bytes read, and the answer's own body.
    FUZZ_CHECK(reply.body >= bus.input && reply.body_length <= bus.input_length &&
               static_cast<size_t>(reply.body - bus.input) <= bus.input_length - reply.body_length);
    FUZZ_CHECK(reply.body_length == expected.reply.body_length);
    FUZZ_CHECK(same_bytes(reply.body, bytes.data() + expected.start + expected.reply.body_start, reply.body_length));
}

void replies_mode(FuzzInput& in) {
    const uint32_t serial = 1 + in.byte() % 3;
    const uint8_t split_choice = in.byte();
    const ExactBytes raw = in.rest();
    const Bytes bytes(raw.begin(), raw.end());
    const ref::ReplySearch expected = ref::find_reply(bytes, 0, serial, BUS_MESSAGE_CAPACITY);

    bus.fd = -1;
    bus.input_length = 0;
    bus.handed_out = 0;
    size_t fed = 0;
    Reply reply;
    ReadOutcome outcome = READ_MORE;
    for (const size_t n : pieces(split_choice, bytes.size())) {
        memcpy(bus.input + bus.input_length, bytes.data() + fed, n);
        bus.input_length += n;
        fed += n;
        outcome = take_reply(&bus, serial, &reply);
        if (outcome != READ_MORE) break;
        // Not before the answer has arrived whole.
        FUZZ_CHECK(expected.outcome == ref::MORE || fed < (expected.outcome == ref::TAKEN ? expected.end : bytes.size()));
    }
    if (outcome == READ_MORE) {
        FUZZ_CHECK(expected.outcome == ref::MORE);
        return;
    }
    FUZZ_CHECK(outcome == (expected.outcome == ref::TAKEN ? READ_TAKEN : READ_BROKEN));
    if (outcome == READ_BROKEN) return;
    check_taken(reply, bytes, expected);
    FUZZ_CHECK(has_capability(&reply, "body-markup") == ref::names_capability(bytes, expected, "body-markup"));
    FUZZ_CHECK(has_capability(&reply, "body") == ref::names_capability(bytes, expected, "body"));

    // The next call's answer, in what follows, with the rest of the bytes.
    const uint32_t next = serial % 3 + 1;
    const ref::ReplySearch following = ref::find_reply(bytes, expected.end, next, BUS_MESSAGE_CAPACITY);
    memcpy(bus.input + bus.input_length, bytes.data() + fed, bytes.size() - fed);
    bus.input_length += bytes.size() - fed;
    outcome = take_reply(&bus, next, &reply);
    FUZZ_CHECK(outcome == (following.outcome == ref::TAKEN  ? READ_TAKEN
                           : following.outcome == ref::MORE ? READ_MORE
                                                            : READ_BROKEN));
    if (outcome == READ_TAKEN) check_taken(reply, bytes, following);
}

// The first line of the server's: accepted when it begins "OK "; its end,
// or 0 while it has none.
size_t auth_line_end(const Bytes& b, size_t start, bool* accepted) {
    for (size_t i = start; i + 1 < b.size(); i++)
        if (b[i] == '\r' && b[i + 1] == '\n') {
            *accepted = i - start >= 3 && memcmp(b.data() + start, "OK ", 3) == 0;
            return i + 2;
        }
    return 0;
}

void auth_mode(FuzzInput& in) {
    const uint8_t split_choice = in.byte();
    const ExactBytes raw = in.rest();
    const Bytes bytes(raw.begin(), raw.end());
    bool accepted = false;
    const size_t line_end = auth_line_end(bytes, 0, &accepted);

    bus.input_length = 0;
    bus.handed_out = 0;
    size_t fed = 0;
    ReadOutcome outcome = READ_MORE;
    for (const size_t n : pieces(split_choice, bytes.size())) {
        memcpy(bus.input + bus.input_length, bytes.data() + fed, n);
        bus.input_length += n;
        fed += n;
        outcome = take_auth_answer(&bus);
        if (outcome != READ_MORE) break;
        FUZZ_CHECK(line_end == 0 || fed < line_end);
    }
    if (line_end == 0) {
        FUZZ_CHECK(outcome == READ_MORE);
        return;
    }
    FUZZ_CHECK(outcome == (accepted ? READ_TAKEN : READ_BROKEN));
    // What followed the line, in the input still.
    FUZZ_CHECK(bus.input_length == fed - line_end);
    FUZZ_CHECK(same_bytes(bus.input, bytes.data() + line_end, bus.input_length));
}

// The line gondo authenticates with: a zero byte, then EXTERNAL with the
// user id's decimal digits in hexadecimal.
std::string auth_line() {
    std::string line(1, '\0');
    line += "AUTH EXTERNAL ";
    for (const char c : std::to_string(getuid())) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", c);
        line += hex;
    }
    return line + "\r\n";
}

void check_call(const std::string& sent, size_t* at, uint32_t serial, const char* member) {
    const Call c = read_call(reinterpret_cast<const uint8_t*>(sent.data()) + *at, sent.size() - *at);
    FUZZ_CHECK(c.serial == serial && c.member == member && c.signature.empty());
    if (serial == BUS_HELLO_SERIAL)
        FUZZ_CHECK(c.destination == "org.freedesktop.DBus" && c.path == "/org/freedesktop/DBus" &&
                   c.interface == "org.freedesktop.DBus");
    else
        FUZZ_CHECK(c.destination == "org.freedesktop.Notifications" && c.path == "/org/freedesktop/Notifications" &&
                   c.interface == "org.freedesktop.Notifications");
    *at += c.size;
}

void socket_mode(FuzzInput& in) {
    const uint8_t flags = in.byte();
    const bool late = flags & 2;
    const std::string body = as_string(in.take(in.byte()));
    const std::string summary = flags & 1 ? "A <b>failure</b> & more" : "The emulator could not be started";
    const uint8_t split_choice = in.byte();
    const ExactBytes raw = in.rest();
    const Bytes bytes(raw.begin(), raw.end());

    // Records keep the pieces apart: each read of gondo's takes one.
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0);
    const int gondo_side = fds[0], bus_side = fds[1];
    FUZZ_CHECK(fcntl(gondo_side, F_SETFL, O_NONBLOCK) == 0);
    const int room = 1 << 20;
    setsockopt(bus_side, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    size_t fed = 0;
    for (const size_t n : pieces(split_choice, bytes.size())) {
        FUZZ_CHECK(send(bus_side, bytes.data() + fed, n, 0) == static_cast<ssize_t>(n));
        fed += n;
    }
    shutdown(bus_side, SHUT_WR);

    start_bus_connection(&bus);
    bus.fd = gondo_side;
    if (late) bus.deadline.tv_sec -= 2;
    const bool shown = notify_on_bus(&bus, &writer, summary.c_str(), body.c_str());
    if (late) FUZZ_CHECK(bus.input_length == 0);

    // Read before gondo's side closes: unread records there would reset
    // the connection.
    std::string sent;
    char record[1 << 16];
    for (ssize_t got; (got = recv(bus_side, record, sizeof record, MSG_DONTWAIT)) > 0;) sent.append(record, got);
    close(gondo_side);
    close(bus_side);

    // What the exchange should have come to, step by step.
    const std::string line = auth_line();
    FUZZ_CHECK(sent.compare(0, line.size(), line) == 0);
    size_t at = line.size();
    bool accepted = false;
    const size_t line_end = late ? 0 : auth_line_end(bytes, 0, &accepted);
    bool expected_shown = false;
    if (line_end != 0 && accepted) {
        FUZZ_CHECK(sent.compare(at, 7, "BEGIN\r\n") == 0);
        at += 7;
        check_call(sent, &at, BUS_HELLO_SERIAL, "Hello");
        check_call(sent, &at, BUS_CAPABILITIES_SERIAL, "GetCapabilities");
        const ref::ReplySearch capabilities =
            ref::find_reply(bytes, line_end, BUS_CAPABILITIES_SERIAL, BUS_MESSAGE_CAPACITY);
        if (capabilities.outcome == ref::TAKEN && capabilities.reply.type == BUS_METHOD_RETURN) {
            const bool markup = ref::names_capability(bytes, capabilities, "body-markup");
            check_notify(reinterpret_cast<const uint8_t*>(sent.data()) + at, sent.size() - at, summary, body, markup);
            at = sent.size();
            const ref::ReplySearch answer =
                ref::find_reply(bytes, capabilities.end, BUS_NOTIFY_SERIAL, BUS_MESSAGE_CAPACITY);
            expected_shown = answer.outcome == ref::TAKEN && answer.reply.type == BUS_METHOD_RETURN;
        }
    }
    FUZZ_CHECK(at == sent.size());
    FUZZ_CHECK(shown == expected_shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    switch (in.byte() % 5) {
    case 0: address_mode(in); break;
    case 1: text_mode(in); break;
    case 2: replies_mode(in); break;
    case 3: auth_mode(in); break;
    default: socket_mode(in); break;
    }
    return 0;
}
