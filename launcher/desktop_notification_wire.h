// The steps of the desktop notification (desktop_notification_posix.cpp)
// that its fuzz target and tests call one by one: the bus's address, the
// authentication, the messages written and the replies read. The program
// itself calls only send_desktop_notification.
#pragma once

#include <sys/un.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

// Messages of the bus, both ways. The longest is a Notify whose body is a
// message of gondo's (a path of up to 32,767 bytes and a reason) with every
// byte written as markup escape of five bytes at most.
constexpr size_t BUS_MESSAGE_CAPACITY = 6 * 34 * 1024;

// Message types of the protocol.
constexpr uint8_t BUS_METHOD_CALL = 1;
constexpr uint8_t BUS_METHOD_RETURN = 2;
constexpr uint8_t BUS_ERROR_REPLY = 3;

// The calls of a notification, by their serials.
constexpr uint32_t BUS_HELLO_SERIAL = 1;
constexpr uint32_t BUS_CAPABILITIES_SERIAL = 2;
constexpr uint32_t BUS_NOTIFY_SERIAL = 3;

struct BusConnection {
    int fd;
    timespec deadline;
    // What was read and not yet taken; a reply that was handed out stays at
    // the start until the next read.
    uint8_t input[BUS_MESSAGE_CAPACITY];
    size_t input_length;
    size_t handed_out;
};

// The message being written: sizes and offsets as the protocol counts them,
// from the start of the message, which lies at the start of `bytes`.
struct MessageWriter {
    uint8_t bytes[BUS_MESSAGE_CAPACITY];
    size_t length;
    bool overflow;
};

// A reply as read: where its body and the body's signature lie in the
// connection's input.
struct Reply {
    uint8_t type;
    bool big_endian;
    const char* signature;  // not ended by a zero
    size_t signature_length;
    const uint8_t* body;
    size_t body_length;
};

// What a step of reading made of the bytes read so far.
enum ReadOutcome {
    READ_MORE,    // not enough yet: read more and try again
    READ_TAKEN,   // what was waited for has been taken
    READ_BROKEN,  // the bytes are not what the protocol allows, or not wanted
};

// A socket the address names: `length` bytes of sun_path, a first zero byte
// for the abstract namespace.
struct BusSocketAddress {
    char path[sizeof(sockaddr_un::sun_path)];
    size_t length;
};

// Where a walk over an address list (`a;b;...`) has come to.
struct AddressWalk {
    const char* address;      // the address being read
    const char* address_end;  // its `;` or the list's end
    const char* key;          // its next key, or null before its first
};

// The connection with no socket and an empty input, its deadline
// NOTIFICATION_ANSWER_MILLISECONDS from now.
void start_bus_connection(BusConnection* bus);

// Milliseconds left before the deadline, 0 once it has passed.
int milliseconds_left(const BusConnection* bus);

// The sockets of an address list in their order: the Unix transport's
// `path=` and `abstract=`, their values with the %xx escapes of the address
// syntax undone; other transports and keys are passed over. False once the
// list holds no more.
void begin_address_walk(AddressWalk* walk, const char* list);
bool next_socket_address(AddressWalk* walk, BusSocketAddress* socket);

// The server's answer to the EXTERNAL authentication, from the input: its
// first line taken; READ_TAKEN when it is OK, READ_BROKEN when it is not.
ReadOutcome take_auth_answer(BusConnection* bus);

// The answer to the call `serial` from the input, a method return or an
// error, what comes before it (the bus's signals, other replies) taken and
// passed over. A reply taken stays in the input until the next call.
ReadOutcome take_reply(BusConnection* bus, uint32_t serial, Reply* reply);

// Whether a reply's capabilities name `wanted`: a method return whose body
// is an array of strings (signature "as") that holds it.
bool has_capability(const Reply* reply, const char* wanted);

// A text as a string of the protocol, which must be UTF-8: each byte that
// is none becomes U+FFFD. With `markup`, the service reads the text as
// markup, so &, < and > are written as its escapes.
void put_text(MessageWriter* w, const char* text, bool markup);

// The method calls of a notification, whole in the writer; false when the
// message does not fit.
bool write_call_without_arguments(MessageWriter* w, uint32_t serial, const char* destination, const char* path,
                                  const char* interface, const char* member);
bool write_notify_call(MessageWriter* w, const char* summary, const char* body, bool markup);

// The whole exchange over a connected bus: authenticate, Hello,
// GetCapabilities, Notify; true once the service has answered the Notify.
bool notify_on_bus(BusConnection* bus, MessageWriter* w, const char* summary, const char* body);
