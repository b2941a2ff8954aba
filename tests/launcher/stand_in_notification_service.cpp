// A stand-in for the desktop's notification service, on the session bus
// that dbus-run-session gives it. It owns org.freedesktop.Notifications,
// starts a program (the launcher) with standard input from /dev/null and
// its output into two files, answers the calls the program makes while it
// runs, records each of them, and ends with the program's status.
//
//   stand_in_notification_service MODE RECORD OUT ERR PROGRAM [ARG...]
//
// MODE: `plain` (a service without markup), `markup` (one that reads the
// body as markup), `silent` (owns the name and never answers), `chatty`
// (never answers, but once called sends the caller signal after signal
// until the program ends: a bus that never falls silent), `absent` (does
// not own the name: the bus has no such service).
//
// The record holds, for each call, NUL-terminated fields: for
// GetCapabilities that name alone; for Notify its name, the application's
// name, the id it replaces, the icon, the summary, the body, "actions=N",
// each hint of a string as "hint:KEY=VALUE", and "timeout=N".
#include <dbus/dbus.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

void field(std::string* record, const std::string& text) {
    record->append(text);
    record->push_back('\0');
}

std::string string_at(DBusMessageIter* it) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return "<not a string>";
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    return s;
}

// The Notify call's arguments, as the record holds them; its signature is
// checked first, so every step below finds what it expects.
std::string notify_record(DBusMessage* call) {
    std::string record;
    field(&record, "Notify");
    if (strcmp(dbus_message_get_signature(call), "susssasa{sv}i") != 0) {
        field(&record, std::string("signature ") + dbus_message_get_signature(call));
        return record;
    }
    DBusMessageIter it;
    dbus_message_iter_init(call, &it);
    field(&record, string_at(&it));
    dbus_message_iter_next(&it);
    dbus_uint32_t replaces = 0;
    dbus_message_iter_get_basic(&it, &replaces);
    field(&record, std::to_string(replaces));
    for (int i = 0; i < 3; i++) {
        dbus_message_iter_next(&it);
        field(&record, string_at(&it));
    }
    dbus_message_iter_next(&it);
    field(&record, "actions=" + std::to_string(dbus_message_iter_get_element_count(&it)));
    dbus_message_iter_next(&it);
    DBusMessageIter hints;
    dbus_message_iter_recurse(&it, &hints);
    while (dbus_message_iter_get_arg_type(&hints) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&hints, &entry);
        const std::string key = string_at(&entry);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        field(&record, "hint:" + key + "=" + string_at(&value));
        dbus_message_iter_next(&hints);
    }
    dbus_message_iter_next(&it);
    dbus_int32_t timeout = 0;
    dbus_message_iter_get_basic(&it, &timeout);
    field(&record, "timeout=" + std::to_string(timeout));
    return record;
}

// The caller that the chatty service talks to, once it has called.
std::string chat_partner;

// A signal to the partner alone: the bus delivers it whatever the partner
// listens for.
bool chat(DBusConnection* bus) {
    DBusMessage* signal = dbus_message_new_signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                  "Chatter");
    const bool sent = signal && dbus_message_set_destination(signal, chat_partner.c_str()) &&
                      dbus_connection_send(bus, signal, nullptr);
    if (signal) dbus_message_unref(signal);
    return sent;
}

void answer(DBusConnection* bus, DBusMessage* call, const std::string& mode, std::string* record) {
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    const char* interface = dbus_message_get_interface(call);
    if (!interface || strcmp(interface, "org.freedesktop.Notifications") != 0) return;
    const std::string member = dbus_message_get_member(call);
    DBusMessage* reply = nullptr;
    if (member == "GetCapabilities") {
        field(record, member);
        reply = dbus_message_new_method_return(call);
        DBusMessageIter it, list;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &list);
        std::vector<const char*> capabilities = {"body", "icon-static"};
        if (mode == "markup") capabilities.push_back("body-markup");
        for (const char* c : capabilities) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &c);
        dbus_message_iter_close_container(&it, &list);
    } else if (member == "Notify") {
        record->append(notify_record(call));
        reply = dbus_message_new_method_return(call);
        dbus_uint32_t id = 1;
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
    } else {
        field(record, member);
        reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not offered by the stand-in");
    }
    if (mode == "chatty" && dbus_message_get_sender(call)) chat_partner = dbus_message_get_sender(call);
    if (mode != "silent" && mode != "chatty") dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s MODE RECORD OUT ERR PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        fprintf(stderr, "stand-in: no session bus: %s\n", error.message);
        return 2;
    }
    if (mode != "absent" &&
        dbus_bus_request_name(bus, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        fprintf(stderr, "stand-in: the name is not ours\n");
        return 2;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child;
    const int spawned = posix_spawnp(&child, argv[5], &actions, nullptr, argv + 5, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fprintf(stderr, "stand-in: cannot start %s\n", argv[5]);
        return 2;
    }
    std::string record;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Chatting, a few more signals whenever the last have gone out.
        if (!chat_partner.empty() && dbus_connection_get_outgoing_size(bus) == 0)
            for (int i = 0; i < 16; i++) chat(bus);
        dbus_connection_read_write(bus, chat_partner.empty() ? 20 : 1);
        ended = waitpid(child, &status, WNOHANG) == child;
        // Once the program has ended, what it sent has arrived.
        if (ended) dbus_connection_read_write(bus, 0);
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            answer(bus, message, mode, &record);
            dbus_message_unref(message);
        }
    }
    dbus_connection_flush(bus);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);

    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(record.data(), 1, record.size(), out) != record.size() || fclose(out) != 0) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
