// The notification is two method calls on the session bus, spoken in the
// bus's own wire protocol over its Unix socket, so that the launcher needs
// no library for it: authenticate (EXTERNAL, by the socket's credentials),
// Hello, then ask the service for its capabilities and, the answer in hand,
// Notify. Every step shares one deadline; the socket never blocks.
#include "desktop_notification.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop_notification_wire.h"

namespace {

// Header fields of the protocol.
constexpr uint8_t FIELD_PATH = 1;
constexpr uint8_t FIELD_INTERFACE = 2;
constexpr uint8_t FIELD_MEMBER = 3;
constexpr uint8_t FIELD_REPLY_SERIAL = 5;
constexpr uint8_t FIELD_DESTINATION = 6;
constexpr uint8_t FIELD_SIGNATURE = 8;

constexpr const char NOTIFICATIONS_NAME[] = "org.freedesktop.Notifications";
constexpr const char NOTIFICATIONS_PATH[] = "/org/freedesktop/Notifications";

static BusConnection connection;
static MessageWriter writer;

bool wait_for(BusConnection* bus, short events) {
    for (;;) {
        const int left = milliseconds_left(bus);
        if (left == 0) return false;
        pollfd p = {bus->fd, events, 0};
        const int ready = poll(&p, 1, left);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool send_bytes(BusConnection* bus, const void* data, size_t length) {
    const uint8_t* at = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL: a bus that went away is a failed send, no SIGPIPE.
        const ssize_t sent = send(bus->fd, at, length, MSG_NOSIGNAL);
        if (sent > 0) {
            at += sent;
            length -= static_cast<size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(bus, POLLOUT)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads what the bus has sent into the input, waiting for it; false at the
// deadline, at the end of the stream, or with the input full. The deadline
// is looked at before every read: a bus that always has more to send is
// still left when the time is up.
bool receive_more(BusConnection* bus) {
    if (bus->input_length == sizeof bus->input) return false;
    for (;;) {
        if (milliseconds_left(bus) == 0) return false;
        const ssize_t got = recv(bus->fd, bus->input + bus->input_length, sizeof bus->input - bus->input_length, 0);
        if (got > 0) {
            bus->input_length += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(bus, POLLIN)) return false;
    }
}

// Connects to the socket at `address`.
bool connect_socket(BusConnection* bus, const BusSocketAddress* socket_address) {
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = socket_address->length;
    if (length == 0 || length > sizeof address.sun_path) return false;
    memcpy(address.sun_path, socket_address->path, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    int result;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(fd);
        return false;
    }
    bus->fd = fd;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The socket of one key of a Unix address (from `key` to `key_end`), when
// it is `path=` or `abstract=` and its value, unescaped, fits.
bool socket_of_key(const char* key, const char* key_end, BusSocketAddress* socket) {
    const bool is_path = strncmp(key, "path=", 5) == 0;
    const bool is_abstract = strncmp(key, "abstract=", 9) == 0;
    if (!is_path && !is_abstract) return false;
    size_t length = 0;
    if (is_abstract) socket->path[length++] = '\0';
    for (const char* at = key + (is_path ? 5 : 9); at < key_end; at++) {
        char c = *at;
        if (c == '%') {
            const int high = at + 2 < key_end ? hex_value(at[1]) : -1;
            const int low = high >= 0 ? hex_value(at[2]) : -1;
            if (low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            at += 2;
        }
        // A file's path ends at a zero byte, where the system would cut it
        // short: such a path names no socket. An abstract name may hold any.
        if (is_path && c == '\0') return false;
        if (length == sizeof socket->path) return false;
        socket->path[length++] = c;
    }
    socket->length = length;
    return true;
}

// Connects to the first address of the list (`a;b;...`) that can be
// reached.
bool connect_address_list(BusConnection* bus, const char* list) {
    AddressWalk walk;
    begin_address_walk(&walk, list);
    BusSocketAddress socket;
    while (next_socket_address(&walk, &socket))
        if (connect_socket(bus, &socket)) return true;
    return false;
}

// The session bus: DBUS_SESSION_BUS_ADDRESS, or where that is unset, the
// user's bus socket in the runtime directory, as the bus libraries look for
// it (a socket of the user's own).
bool connect_session_bus(BusConnection* bus) {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address) return connect_address_list(bus, address);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    BusSocketAddress socket;
    const int length = snprintf(socket.path, sizeof socket.path, "%s/bus", runtime);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof socket.path) return false;
    socket.length = static_cast<size_t>(length);
    struct stat status;
    if (stat(socket.path, &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != getuid()) return false;
    return connect_socket(bus, &socket);
}

// The EXTERNAL mechanism: the bus knows the user from the socket and is told
// the same user id, in hexadecimal digits of its decimal digits.
bool authenticate(BusConnection* bus) {
    char uid[24];
    snprintf(uid, sizeof uid, "%lu", static_cast<unsigned long>(getuid()));
    char line[80] = {'\0'};
    size_t length = 1;
    length += static_cast<size_t>(snprintf(line + length, sizeof line - length, "AUTH EXTERNAL "));
    for (const char* digit = uid; *digit; digit++)
        length += static_cast<size_t>(snprintf(line + length, sizeof line - length, "%02x", *digit));
    length += static_cast<size_t>(snprintf(line + length, sizeof line - length, "\r\n"));
    if (!send_bytes(bus, line, length)) return false;
    for (;;) {
        const ReadOutcome outcome = take_auth_answer(bus);
        if (outcome == READ_TAKEN) return send_bytes(bus, "BEGIN\r\n", 7);
        if (outcome == READ_BROKEN || !receive_more(bus)) return false;
    }
}

// Writing a message, little-endian, each value aligned to its size.
void pad_to(MessageWriter* w, size_t alignment) {
    while (w->length % alignment != 0) {
        if (w->length == sizeof w->bytes) {
            w->overflow = true;
            return;
        }
        w->bytes[w->length++] = 0;
    }
}

void put_byte(MessageWriter* w, uint8_t value) {
    if (w->length == sizeof w->bytes) {
        w->overflow = true;
        return;
    }
    w->bytes[w->length++] = value;
}

void put_u32_at(MessageWriter* w, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) w->bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u32(MessageWriter* w, uint32_t value) {
    pad_to(w, 4);
    if (w->overflow || sizeof w->bytes - w->length < 4) {
        w->overflow = true;
        return;
    }
    put_u32_at(w, w->length, value);
    w->length += 4;
}

// A string ('s', 'o'): its length, its bytes and a zero; its length is
// written once the bytes are.
size_t begin_string(MessageWriter* w) {
    put_u32(w, 0);
    return w->length;
}

void end_string(MessageWriter* w, size_t start) {
    if (w->overflow) return;
    put_u32_at(w, start - 4, static_cast<uint32_t>(w->length - start));
    put_byte(w, 0);
}

void put_bytes(MessageWriter* w, const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) put_byte(w, static_cast<uint8_t>(text[i]));
}

void put_string(MessageWriter* w, const char* text) {
    const size_t start = begin_string(w);
    put_bytes(w, text, strlen(text));
    end_string(w, start);
}

void put_signature(MessageWriter* w, const char* signature) {
    put_byte(w, static_cast<uint8_t>(strlen(signature)));
    put_bytes(w, signature, strlen(signature));
    put_byte(w, 0);
}

// The length of a UTF-8 character at `text` (`left` bytes remain), or 0
// when the bytes there are no UTF-8: overlong forms, surrogates and values
// beyond U+10FFFF included.
size_t utf8_character_length(const unsigned char* text, size_t left) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || text[1] < low || text[1] > high) return 0;
    for (size_t i = 2; i < length; i++)
        if ((text[i] & 0xC0) != 0x80) return 0;
    return length;
}

void put_string_field(MessageWriter* w, uint8_t code, const char* type, const char* value) {
    pad_to(w, 8);
    put_byte(w, code);
    put_signature(w, type);
    put_string(w, value);
}

// The header of a method call, up to its body; `signature` is the body's
// (empty: no body). finish_call writes the body's length.
void begin_call(MessageWriter* w, uint32_t serial, const char* destination, const char* path,
                const char* interface, const char* member, const char* signature) {
    w->length = 0;
    w->overflow = false;
    put_byte(w, 'l');
    put_byte(w, BUS_METHOD_CALL);
    put_byte(w, 0);
    put_byte(w, 1);  // the protocol's version
    put_u32(w, 0);   // the body's length
    put_u32(w, serial);
    put_u32(w, 0);   // the header fields' length
    const size_t fields = w->length;
    put_string_field(w, FIELD_PATH, "o", path);
    put_string_field(w, FIELD_INTERFACE, "s", interface);
    put_string_field(w, FIELD_MEMBER, "s", member);
    put_string_field(w, FIELD_DESTINATION, "s", destination);
    if (signature[0]) {
        pad_to(w, 8);
        put_byte(w, FIELD_SIGNATURE);
        put_signature(w, "g");
        put_signature(w, signature);
    }
    if (!w->overflow) put_u32_at(w, 12, static_cast<uint32_t>(w->length - fields));
    pad_to(w, 8);
}

bool finish_call(MessageWriter* w, size_t body_start) {
    if (w->overflow) return false;
    put_u32_at(w, 4, static_cast<uint32_t>(w->length - body_start));
    return true;
}

uint32_t read_u32(const uint8_t* at, bool big_endian) {
    return big_endian ? static_cast<uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3]
                      : static_cast<uint32_t>(at[3]) << 24 | at[2] << 16 | at[1] << 8 | at[0];
}

size_t aligned(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// What a message's header fields say of it.
struct HeaderFields {
    uint32_t reply_serial;  // the serial it answers, 0 for none
    const uint8_t* signature;  // its body's signature, empty when it has none
    size_t signature_length;
};

// The header fields of the message at `message`, which end at
// `fields_end`. False when the fields are not as the protocol writes them.
bool read_header_fields(const uint8_t* message, size_t fields_end, bool big_endian, HeaderFields* fields) {
    fields->reply_serial = 0;
    fields->signature = message;
    fields->signature_length = 0;
    for (size_t at = 16; at < fields_end;) {
        at = aligned(at, 8);
        if (at + 3 > fields_end) return false;
        const uint8_t code = message[at];
        const size_t signature_length = message[at + 1];
        if (signature_length != 1 || at + 4 > fields_end) return false;
        const uint8_t type = message[at + 2];
        at += 4;
        if (type == 'u') {
            at = aligned(at, 4);
            if (at + 4 > fields_end) return false;
            if (code == FIELD_REPLY_SERIAL) fields->reply_serial = read_u32(message + at, big_endian);
            at += 4;
        } else if (type == 's' || type == 'o') {
            at = aligned(at, 4);
            if (at + 4 > fields_end) return false;
            at += 4 + static_cast<size_t>(read_u32(message + at, big_endian)) + 1;
        } else if (type == 'g') {
            if (at >= fields_end) return false;
            if (code == FIELD_SIGNATURE) {
                fields->signature = message + at + 1;
                fields->signature_length = message[at];
            }
            at += 1 + static_cast<size_t>(message[at]) + 1;
        } else {
            return false;
        }
        if (at > fields_end) return false;
    }
    return true;
}

// Waits for the answer to the call `serial`, a method return or an error.
bool wait_for_reply(BusConnection* bus, uint32_t serial, Reply* reply) {
    for (;;) {
        const ReadOutcome outcome = take_reply(bus, serial, reply);
        if (outcome == READ_TAKEN) return true;
        if (outcome == READ_BROKEN || !receive_more(bus)) return false;
    }
}

bool send_message(BusConnection* bus, const MessageWriter* w) { return send_bytes(bus, w->bytes, w->length); }

}  // namespace

void start_bus_connection(BusConnection* bus) {
    bus->fd = -1;
    bus->input_length = 0;
    bus->handed_out = 0;
    clock_gettime(CLOCK_MONOTONIC, &bus->deadline);
    bus->deadline.tv_sec += NOTIFICATION_ANSWER_MILLISECONDS / 1000;
    bus->deadline.tv_nsec += (NOTIFICATION_ANSWER_MILLISECONDS % 1000) * 1000000L;
    if (bus->deadline.tv_nsec >= 1000000000L) {
        bus->deadline.tv_sec++;
        bus->deadline.tv_nsec -= 1000000000L;
    }
}

int milliseconds_left(const BusConnection* bus) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (bus->deadline.tv_sec - now.tv_sec) * 1000LL + (bus->deadline.tv_nsec - now.tv_nsec) / 1000000;
    return left <= 0 ? 0 : left > NOTIFICATION_ANSWER_MILLISECONDS ? NOTIFICATION_ANSWER_MILLISECONDS : static_cast<int>(left);
}

void begin_address_walk(AddressWalk* walk, const char* list) {
    walk->address = list;
    walk->address_end = nullptr;
    walk->key = nullptr;
}

bool next_socket_address(AddressWalk* walk, BusSocketAddress* socket) {
    while (*walk->address) {
        if (!walk->key) {
            const char* end = strchr(walk->address, ';');
            walk->address_end = end ? end : walk->address + strlen(walk->address);
            walk->key = strncmp(walk->address, "unix:", 5) == 0 ? walk->address + 5 : walk->address_end;
        }
        const char* end = walk->address_end;
        while (walk->key < end) {
            const char* key = walk->key;
            const char* key_end = key;
            while (key_end < end && *key_end != ',') key_end++;
            walk->key = key_end < end ? key_end + 1 : end;
            if (socket_of_key(key, key_end, socket)) return true;
        }
        walk->address = *end ? end + 1 : end;
        walk->key = nullptr;
    }
    return false;
}

ReadOutcome take_auth_answer(BusConnection* bus) {
    const void* end = memmem(bus->input, bus->input_length, "\r\n", 2);
    if (!end) return READ_MORE;
    const size_t taken = static_cast<size_t>(static_cast<const uint8_t*>(end) - bus->input) + 2;
    const bool accepted = taken >= 5 && memcmp(bus->input, "OK ", 3) == 0;
    memmove(bus->input, bus->input + taken, bus->input_length - taken);
    bus->input_length -= taken;
    return accepted ? READ_TAKEN : READ_BROKEN;
}

ReadOutcome take_reply(BusConnection* bus, uint32_t serial, Reply* reply) {
    if (bus->handed_out > 0) {
        memmove(bus->input, bus->input + bus->handed_out, bus->input_length - bus->handed_out);
        bus->input_length -= bus->handed_out;
        bus->handed_out = 0;
    }
    while (bus->input_length >= 16) {
        const uint8_t* message = bus->input;
        // The byte order, and the protocol's one major version: a message of
        // another cannot be read.
        if ((message[0] != 'l' && message[0] != 'B') || message[3] != 1) return READ_BROKEN;
        const bool big_endian = message[0] == 'B';
        const size_t body_length = read_u32(message + 4, big_endian);
        const size_t fields_length = read_u32(message + 12, big_endian);
        if (body_length > BUS_MESSAGE_CAPACITY || fields_length > BUS_MESSAGE_CAPACITY) return READ_BROKEN;
        const size_t body_start = aligned(16 + fields_length, 8);
        const size_t total = body_start + body_length;
        if (total > sizeof bus->input) return READ_BROKEN;
        if (bus->input_length < total) return READ_MORE;
        HeaderFields fields;
        if (!read_header_fields(message, 16 + fields_length, big_endian, &fields)) return READ_BROKEN;
        if ((message[1] == BUS_METHOD_RETURN || message[1] == BUS_ERROR_REPLY) && fields.reply_serial == serial) {
            reply->type = message[1];
            reply->big_endian = big_endian;
            reply->signature = reinterpret_cast<const char*>(fields.signature);
            reply->signature_length = fields.signature_length;
            reply->body = message + body_start;
            reply->body_length = body_length;
            bus->handed_out = total;
            return READ_TAKEN;
        }
        memmove(bus->input, bus->input + total, bus->input_length - total);
        bus->input_length -= total;
    }
    return READ_MORE;
}

bool has_capability(const Reply* reply, const char* wanted) {
    // An array of strings, and nothing else, is read as one.
    if (reply->type != BUS_METHOD_RETURN || reply->signature_length != 2 || memcmp(reply->signature, "as", 2) != 0 ||
        reply->body_length < 4)
        return false;
    const size_t end = 4 + static_cast<size_t>(read_u32(reply->body, reply->big_endian));
    if (end > reply->body_length) return false;
    const size_t wanted_length = strlen(wanted);
    for (size_t at = 4; at < end;) {
        at = aligned(at, 4);
        if (at + 4 > end) return false;
        const size_t length = read_u32(reply->body + at, reply->big_endian);
        if (length > end - at - 4) return false;
        if (length == wanted_length && memcmp(reply->body + at + 4, wanted, length) == 0) return true;
        at += 4 + length + 1;
    }
    return false;
}

void put_text(MessageWriter* w, const char* text, bool markup) {
    const size_t start = begin_string(w);
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    size_t left = strlen(text);
    while (left > 0) {
        const size_t length = utf8_character_length(at, left);
        if (length == 0) {
            put_bytes(w, "\xEF\xBF\xBD", 3);
            at++;
            left--;
            continue;
        }
        if (markup && *at == '&') put_bytes(w, "&amp;", 5);
        else if (markup && *at == '<') put_bytes(w, "&lt;", 4);
        else if (markup && *at == '>') put_bytes(w, "&gt;", 4);
        else put_bytes(w, reinterpret_cast<const char*>(at), length);
        at += length;
        left -= length;
    }
    end_string(w, start);
}

bool write_call_without_arguments(MessageWriter* w, uint32_t serial, const char* destination, const char* path,
                                  const char* interface, const char* member) {
    begin_call(w, serial, destination, path, interface, member, "");
    return finish_call(w, w->length);
}

bool write_notify_call(MessageWriter* w, const char* summary, const char* body, bool markup) {
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
    // expire_timeout); the hint names the desktop entry, whose name and icon
    // the desktop shows.
    begin_call(w, BUS_NOTIFY_SERIAL, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "Notify",
               "susssasa{sv}i");
    const size_t body_start = w->length;
    put_string(w, "gondo");
    put_u32(w, 0);
    put_string(w, "gondo");
    put_text(w, summary, false);
    put_text(w, body, markup);
    put_u32(w, 0);  // no actions
    put_u32(w, 0);  // the hints' length, then their entries, each aligned to 8
    const size_t hints_length_at = w->length - 4;
    pad_to(w, 8);
    const size_t hints_start = w->length;
    pad_to(w, 8);
    put_string(w, "desktop-entry");
    put_signature(w, "s");
    put_string(w, "gondo");
    if (!w->overflow) put_u32_at(w, hints_length_at, static_cast<uint32_t>(w->length - hints_start));
    put_u32(w, 0xFFFFFFFFu);  // -1: the service's own time
    return finish_call(w, body_start);
}

bool notify_on_bus(BusConnection* bus, MessageWriter* w, const char* summary, const char* body) {
    // The bus answers every call before Hello with an error and then leaves.
    Reply reply;
    if (!authenticate(bus) ||
        !write_call_without_arguments(w, BUS_HELLO_SERIAL, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "Hello") ||
        !send_message(bus, w) ||
        !write_call_without_arguments(w, BUS_CAPABILITIES_SERIAL, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH,
                                      NOTIFICATIONS_NAME, "GetCapabilities") ||
        !send_message(bus, w) || !wait_for_reply(bus, BUS_CAPABILITIES_SERIAL, &reply) ||
        reply.type != BUS_METHOD_RETURN)
        return false;
    const bool markup = has_capability(&reply, "body-markup");
    return write_notify_call(w, summary, body, markup) && send_message(bus, w) &&
           wait_for_reply(bus, BUS_NOTIFY_SERIAL, &reply) && reply.type == BUS_METHOD_RETURN;
}

bool send_desktop_notification(const char* summary, const char* body) {
    BusConnection* bus = &connection;
    start_bus_connection(bus);
    const bool shown = connect_session_bus(bus) && notify_on_bus(bus, &writer, summary, body);
    if (bus->fd >= 0) close(bus->fd);
    return shown;
}
