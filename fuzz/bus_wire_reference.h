// A plain second reading of the session bus's wire format, for the
// notification fuzz target, and a writer of the messages its corpus holds.
// Written from the protocol's rules, not from the launcher's code:
//
// A message is a 16-byte fixed header (endianness 'l' or 'B', type, flags,
// version 1, the body's length, the serial, the header fields' length),
// then the header fields, an array of (code, variant) structures each
// aligned to 8, then padding to 8, then the body. Every value is aligned to
// its size from the start of the message: a string (s, o) is a 4-aligned
// length, its bytes and a zero; a signature (g) a length byte, its bytes
// and a zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bus_reference {

using Bytes = std::vector<uint8_t>;

inline size_t align(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

inline uint32_t u32_at(const Bytes& b, size_t at, bool big_endian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(b[at + i]) << (big_endian ? 8 * (3 - i) : 8 * i);
    return v;
}

// ---- reading ----

enum Outcome { MORE, TAKEN, BROKEN };

struct Message {
    Outcome outcome = MORE;
    size_t total = 0;  // its bytes, from its start
    bool big_endian = false;
    uint8_t type = 0;
    uint32_t serial = 0;
    bool has_reply_serial = false;
    uint32_t reply_serial = 0;
    bool has_signature = false;
    std::string signature;
    std::vector<std::pair<uint8_t, std::string>> strings;  // fields of type s, o and g
    size_t body_start = 0;
    size_t body_length = 0;
};

// The message at `start` of `b`: MORE while it is not whole, BROKEN when it
// breaks the rules (or exceeds `capacity` bytes), else TAKEN.
inline Message read_message(const Bytes& b, size_t start, size_t capacity) {
    Message m;
    const size_t have = b.size() - start;
    if (have < 16) return m;
    const uint8_t* p = b.data() + start;
    if (p[0] != 'l' && p[0] != 'B') {
        m.outcome = BROKEN;
        return m;
    }
    m.big_endian = p[0] == 'B';
    m.type = p[1];
    if (p[3] != 1) {
        m.outcome = BROKEN;
        return m;
    }
    const uint64_t body_length = u32_at(b, start + 4, m.big_endian);
    m.serial = u32_at(b, start + 8, m.big_endian);
    const uint64_t fields_length = u32_at(b, start + 12, m.big_endian);
    const uint64_t body_start = align(16 + fields_length, 8);
    const uint64_t total = body_start + body_length;
    if (total > capacity) {
        m.outcome = BROKEN;
        return m;
    }
    if (have < total) return m;
    m.total = total;
    m.body_start = body_start;
    m.body_length = body_length;
    const size_t fields_end = 16 + fields_length;
    size_t at = 16;
    while (at < fields_end) {
        at = align(at, 8);
        // code, signature length 1, the type, its zero
        if (at + 4 > fields_end || p[at + 1] != 1) {
            m.outcome = BROKEN;
            return m;
        }
        const uint8_t code = p[at];
        const uint8_t type = p[at + 2];
        at += 4;
        if (type == 'u') {
            at = align(at, 4);
            if (at + 4 > fields_end) {
                m.outcome = BROKEN;
                return m;
            }
            if (code == 5) {
                m.has_reply_serial = true;
                m.reply_serial = u32_at(b, start + at, m.big_endian);
            }
            at += 4;
        } else if (type == 's' || type == 'o' || type == 'g') {
            uint64_t length;
            if (type == 'g') {
                if (at + 1 > fields_end) {
                    m.outcome = BROKEN;
                    return m;
                }
                length = p[at];
                at += 1;
            } else {
                at = align(at, 4);
                if (at + 4 > fields_end) {
                    m.outcome = BROKEN;
                    return m;
                }
                length = u32_at(b, start + at, m.big_endian);
                at += 4;
            }
            if (length + 1 > fields_end - at) {
                m.outcome = BROKEN;
                return m;
            }
            const std::string value(reinterpret_cast<const char*>(p + at), length);
            m.strings.push_back({code, value});
            if (code == 8 && type == 'g') {
                m.has_signature = true;
                m.signature = value;
            }
            at += length + 1;
        } else {
            m.outcome = BROKEN;
            return m;
        }
    }
    m.outcome = TAKEN;
    return m;
}

struct ReplySearch {
    Outcome outcome = MORE;
    Message reply;       // when taken
    size_t start = 0;    // where the reply lies in the bytes
    size_t end = 0;      // and where what follows it begins
};

// The answer to `serial` in `b` from `start`: the first whole message that
// is a method return or an error with that reply serial; the messages
// before it passed over.
inline ReplySearch find_reply(const Bytes& b, size_t start, uint32_t serial, size_t capacity) {
    ReplySearch r;
    for (size_t at = start;;) {
        const Message m = read_message(b, at, capacity);
        if (m.outcome != TAKEN) {
            r.outcome = m.outcome;
            return r;
        }
        if ((m.type == 2 || m.type == 3) && m.has_reply_serial && m.reply_serial == serial) {
            r.outcome = TAKEN;
            r.reply = m;
            r.start = at;
            r.end = at + m.total;
            return r;
        }
        at += m.total;
    }
}

// Whether a method return whose body is an array of strings (signature
// "as") names `wanted` among the strings that lie whole within the array,
// before any that does not.
inline bool names_capability(const Bytes& b, const ReplySearch& r, const std::string& wanted) {
    const Message& m = r.reply;
    if (m.type != 2 || !m.has_signature || m.signature != "as" || m.body_length < 4) return false;
    const size_t body = r.start + m.body_start;
    const uint64_t end = 4 + static_cast<uint64_t>(u32_at(b, body, m.big_endian));
    if (end > m.body_length) return false;
    for (uint64_t at = 4; at < end;) {
        at = align(at, 4);
        if (at + 4 > end) return false;
        const uint64_t length = u32_at(b, body + at, m.big_endian);
        if (at + 4 + length > end) return false;
        if (std::string(reinterpret_cast<const char*>(b.data() + body + at + 4), length) == wanted) return true;
        at += 4 + length + 1;
    }
    return false;
}

// ---- writing ----

// A message in either byte order, its values placed by their alignment.
class Writer {
public:
    explicit Writer(bool big_endian = false) : big_(big_endian) {}
    void pad(size_t alignment) {
        while (b.size() % alignment) b.push_back(0);
    }
    void byte(uint8_t v) { b.push_back(v); }
    void u32(uint32_t v) {
        pad(4);
        for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (big_ ? 8 * (3 - i) : 8 * i)));
    }
    void u32_at(size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (big_ ? 8 * (3 - i) : 8 * i));
    }
    void string(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    void signature(const std::string& s) {
        b.push_back(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    bool big() const { return big_; }
    Bytes b;

private:
    bool big_;
};

struct Field {
    uint8_t code;
    char type;  // 'u', 's', 'o' or 'g'
    std::string text;
    uint32_t number;
};

// A whole message: the fixed header, `fields`, then `body` (written by a
// Writer of the same byte order, from an 8-aligned start).
inline Bytes message(bool big_endian, uint8_t type, uint32_t serial, const std::vector<Field>& fields,
                     const Bytes& body) {
    Writer w(big_endian);
    w.byte(big_endian ? 'B' : 'l');
    w.byte(type);
    w.byte(0);
    w.byte(1);
    w.u32(static_cast<uint32_t>(body.size()));
    w.u32(serial);
    w.u32(0);
    for (const Field& f : fields) {
        w.pad(8);
        w.byte(f.code);
        w.signature(std::string(1, f.type));
        if (f.type == 'u') w.u32(f.number);
        else if (f.type == 'g') w.signature(f.text);
        else w.string(f.text);
    }
    w.u32_at(12, static_cast<uint32_t>(w.b.size() - 16));
    w.pad(8);
    w.b.insert(w.b.end(), body.begin(), body.end());
    return w.b;
}

// A method return to `serial` with the body `body` of `signature`.
inline Bytes method_return(bool big_endian, uint32_t serial, uint32_t reply_to, const std::string& signature,
                           const Bytes& body) {
    std::vector<Field> fields = {{5, 'u', "", reply_to}, {7, 's', "org.freedesktop.DBus", 0}};
    if (!signature.empty()) fields.push_back({8, 'g', signature, 0});
    return message(big_endian, 2, serial, fields, body);
}

// The body of an array of strings.
inline Bytes string_array(bool big_endian, const std::vector<std::string>& strings) {
    Writer w(big_endian);
    w.u32(0);
    for (const std::string& s : strings) w.string(s);
    w.u32_at(0, static_cast<uint32_t>(w.b.size() - 4));
    return w.b;
}

}  // namespace bus_reference
