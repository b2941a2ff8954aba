// The notification goes through the system's bus library, sd-bus of
// libsystemd, loaded by its soname only when a notification is to be sent:
// the launcher itself needs nothing but the C library, and where libsystemd
// is missing, or does not load, there is simply no notification. Its
// asynchronous calls let one deadline hold over everything: connecting,
// authenticating and Hello (begun by sd_bus_start on a non-blocking socket),
// GetCapabilities and then Notify are all driven by one loop that waits at
// most the time that is left.
#include "desktop_notification.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The library's own types, opaque here, and its error record, as its
// public C interface (sd-bus.h) declares them.
struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
struct sd_bus_error {
    const char* name;
    const char* message;
    int need_free;
};

namespace {

typedef int (*MessageHandler)(sd_bus_message* message, void* context, sd_bus_error* error);

// The calls made of the library, each under its name there.
struct BusLibrary {
    int (*bus_new)(sd_bus** bus);
    int (*set_address)(sd_bus* bus, const char* address);
    int (*set_bus_client)(sd_bus* bus, int is_client);
    int (*start)(sd_bus* bus);
    int (*call_method_async)(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path,
                             const char* interface, const char* member, MessageHandler callback, void* context,
                             const char* types, ...);
    int (*process)(sd_bus* bus, sd_bus_message** message);
    int (*wait)(sd_bus* bus, uint64_t timeout_microseconds);
    void (*close)(sd_bus* bus);
    sd_bus* (*unref)(sd_bus* bus);
    int (*is_method_error)(sd_bus_message* message, const char* name);
    int (*enter_container)(sd_bus_message* message, char type, const char* contents);
    int (*read_basic)(sd_bus_message* message, char type, void* value);
};

constexpr const char BUS_LIBRARY_SONAME[] = "libsystemd.so.0";
constexpr const char NOTIFICATIONS_NAME[] = "org.freedesktop.Notifications";
constexpr const char NOTIFICATIONS_PATH[] = "/org/freedesktop/Notifications";

// Room for the address of the bus, and for the body as sent: the line is
// at most a path of 32 KiB and a few words, and each of its bytes becomes
// at most five ("&amp;").
constexpr size_t ADDRESS_CAPACITY = 8192;
constexpr size_t SUMMARY_CAPACITY = 256;
constexpr size_t BODY_CAPACITY = 5 * 34 * 1024;

static char bus_address[ADDRESS_CAPACITY];
static char summary_text[SUMMARY_CAPACITY];
static char body_text[BODY_CAPACITY];

template <typename Function>
bool find_call(void* library, const char* name, Function* call) {
    void* found = dlsym(library, name);
    if (!found) return false;
    // POSIX gives a function's address as a data pointer.
    memcpy(call, &found, sizeof found);
    return true;
}

bool load_bus_library(BusLibrary* bus) {
    // Kept loaded: the launcher ends soon after the notification.
    void* library = dlopen(BUS_LIBRARY_SONAME, RTLD_NOW | RTLD_LOCAL);
    return library && find_call(library, "sd_bus_new", &bus->bus_new) &&
           find_call(library, "sd_bus_set_address", &bus->set_address) &&
           find_call(library, "sd_bus_set_bus_client", &bus->set_bus_client) &&
           find_call(library, "sd_bus_start", &bus->start) &&
           find_call(library, "sd_bus_call_method_async", &bus->call_method_async) &&
           find_call(library, "sd_bus_process", &bus->process) && find_call(library, "sd_bus_wait", &bus->wait) &&
           find_call(library, "sd_bus_close", &bus->close) && find_call(library, "sd_bus_unref", &bus->unref) &&
           find_call(library, "sd_bus_message_is_method_error", &bus->is_method_error) &&
           find_call(library, "sd_bus_message_enter_container", &bus->enter_container) &&
           find_call(library, "sd_bus_message_read_basic", &bus->read_basic);
}

// Appends `length` bytes at `text` to `out` (`*used` of `capacity` bytes
// taken, a zero kept after them); false when they do not fit.
bool append(char* out, size_t capacity, size_t* used, const char* text, size_t length) {
    if (capacity - *used <= length) return false;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// The Unix sockets of an address list (`a;b;...`), the only transport
// taken for a session bus. An escaped zero byte (%00) in an address is
// where the system would cut a socket's path short: such an address names
// no socket.
bool unix_addresses_of(const char* list, char* out, size_t capacity) {
    size_t used = 0;
    out[0] = '\0';
    for (const char* address = list; *address;) {
        const char* end = strchr(address, ';');
        const size_t length = end ? static_cast<size_t>(end - address) : strlen(address);
        bool zero_byte = false;
        for (size_t i = 0; i + 2 < length; i++)
            if (address[i] == '%' && address[i + 1] == '0' && address[i + 2] == '0') zero_byte = true;
        const bool taken = length > 5 && strncmp(address, "unix:", 5) == 0 && !zero_byte;
        if (taken && ((used > 0 && !append(out, capacity, &used, ";", 1)) ||
                      !append(out, capacity, &used, address, length)))
            return false;
        address += length;
        if (*address == ';') address++;
    }
    return used > 0;
}

// The session bus: DBUS_SESSION_BUS_ADDRESS, or where that is unset, the
// user's bus socket in the runtime directory, as the bus libraries look for
// it (a socket of the user's own).
bool session_bus_address(char* out, size_t capacity) {
    const char* list = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (list) return unix_addresses_of(list, out, capacity);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    char path[ADDRESS_CAPACITY / 3];
    const int length = snprintf(path, sizeof path, "%s/bus", runtime);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return false;
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != getuid()) return false;
    // In an address, every byte but these few is written %XX.
    size_t used = 0;
    if (!append(out, capacity, &used, "unix:path=", 10)) return false;
    for (const char* at = path; *at; at++) {
        const unsigned char c = static_cast<unsigned char>(*at);
        char escaped[4];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           strchr("-_/.\\", c) != nullptr;
        if (plain) escaped[0] = static_cast<char>(c);
        else snprintf(escaped, sizeof escaped, "%%%02x", c);
        if (!append(out, capacity, &used, escaped, plain ? 1 : 3)) return false;
    }
    return true;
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

// `text` as the bus carries it, valid UTF-8: each byte that is no UTF-8 as
// U+FFFD, and for a service that reads markup, &, < and > escaped. False
// when it does not fit in `capacity`.
bool bus_text(const char* text, bool markup, char* out, size_t capacity) {
    size_t used = 0;
    out[0] = '\0';
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    size_t left = strlen(text);
    while (left > 0) {
        const size_t length = utf8_character_length(at, left);
        bool fits;
        if (length == 0) fits = append(out, capacity, &used, "\xEF\xBF\xBD", 3);
        else if (markup && *at == '&') fits = append(out, capacity, &used, "&amp;", 5);
        else if (markup && *at == '<') fits = append(out, capacity, &used, "&lt;", 4);
        else if (markup && *at == '>') fits = append(out, capacity, &used, "&gt;", 4);
        else fits = append(out, capacity, &used, reinterpret_cast<const char*>(at), length);
        if (!fits) return false;
        const size_t taken = length == 0 ? 1 : length;
        at += taken;
        left -= taken;
    }
    return true;
}

enum ExchangeStep { AWAITING_CAPABILITIES, AWAITING_NOTIFY, SHOWN, FAILED };

// What the replies' handlers share with the loop that drives them.
struct Exchange {
    const BusLibrary* bus_library;
    sd_bus* bus;
    const char* summary;
    const char* body;
    ExchangeStep step;
};

int on_notify_reply(sd_bus_message* reply, void* context, sd_bus_error* error) {
    (void)error;
    Exchange* exchange = static_cast<Exchange*>(context);
    exchange->step = exchange->bus_library->is_method_error(reply, nullptr) > 0 ? FAILED : SHOWN;
    return 0;
}

// Whether the capabilities, an array of strings (any other answer names
// none), name `wanted`.
bool has_capability(const BusLibrary* bus, sd_bus_message* reply, const char* wanted) {
    if (bus->enter_container(reply, 'a', "s") <= 0) return false;
    const char* capability = nullptr;
    while (bus->read_basic(reply, 's', &capability) > 0)
        if (strcmp(capability, wanted) == 0) return true;
    return false;
}

// The capabilities in hand, Notify(app_name, replaces_id, app_icon,
// summary, body, actions, hints, expire_timeout): no actions; the hint
// names the desktop entry, whose name and icon the desktop shows; -1 for
// the service's own time.
int on_capabilities_reply(sd_bus_message* reply, void* context, sd_bus_error* error) {
    (void)error;
    Exchange* exchange = static_cast<Exchange*>(context);
    const BusLibrary* bus = exchange->bus_library;
    exchange->step = FAILED;
    if (bus->is_method_error(reply, nullptr) > 0) return 0;
    const bool markup = has_capability(bus, reply, "body-markup");
    if (!bus_text(exchange->summary, false, summary_text, sizeof summary_text) ||
        !bus_text(exchange->body, markup, body_text, sizeof body_text))
        return 0;
    if (bus->call_method_async(exchange->bus, nullptr, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME,
                               "Notify", on_notify_reply, exchange, "susssasa{sv}i", "gondo", 0u, "gondo",
                               summary_text, body_text, 0u, 1u, "desktop-entry", "s", "gondo", -1) >= 0)
        exchange->step = AWAITING_NOTIFY;
    return 0;
}

timespec deadline_from_now() {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += NOTIFICATION_ANSWER_MILLISECONDS / 1000;
    deadline.tv_nsec += (NOTIFICATION_ANSWER_MILLISECONDS % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

uint64_t microseconds_left(const timespec* deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (deadline->tv_sec - now.tv_sec) * 1000000LL + (deadline->tv_nsec - now.tv_nsec) / 1000;
    return left <= 0 ? 0 : static_cast<uint64_t>(left);
}

// Drives the exchange until Notify is answered, the bus fails, or the
// deadline passes. The deadline is looked at before every step: a bus that
// always has more to send is still left when the time is up.
bool run_exchange(Exchange* exchange, const timespec* deadline) {
    const BusLibrary* bus = exchange->bus_library;
    while (exchange->step == AWAITING_CAPABILITIES || exchange->step == AWAITING_NOTIFY) {
        const uint64_t left = microseconds_left(deadline);
        if (left == 0) return false;
        const int processed = bus->process(exchange->bus, nullptr);
        if (processed < 0) return false;
        if (processed > 0) continue;
        const int waited = bus->wait(exchange->bus, left);
        if (waited < 0 && waited != -EINTR) return false;
    }
    return exchange->step == SHOWN;
}

}  // namespace

bool send_desktop_notification(const char* summary, const char* body) {
    const timespec deadline = deadline_from_now();
    static BusLibrary library;
    if (!session_bus_address(bus_address, sizeof bus_address) || !load_bus_library(&library)) return false;
    Exchange exchange = {&library, nullptr, summary, body, AWAITING_CAPABILITIES};
    if (library.bus_new(&exchange.bus) < 0) return false;
    const bool shown = library.set_address(exchange.bus, bus_address) >= 0 &&
                       library.set_bus_client(exchange.bus, 1) >= 0 && library.start(exchange.bus) >= 0 &&
                       library.call_method_async(exchange.bus, nullptr, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH,
                                                 NOTIFICATIONS_NAME, "GetCapabilities", on_capabilities_reply,
                                                 &exchange, "") >= 0 &&
                       run_exchange(&exchange, &deadline);
    library.close(exchange.bus);
    library.unref(exchange.bus);
    return shown;
}
