/*
 * Reads the tree of nested nodes in a version resource into a VersionResource.
 * parse_version_resource takes the fixed numbers from the root's value, then descends with
 * each_child, which has read_node check one header at a time and hands each node to a lambda.
 * Offsets at every depth count from the start of the same byte vector, so alignment does too. A
 * refused root leaves `valid` false, while a malformed node further down only ends the walk over
 * its siblings.
 */
#include "version_resource.h"

namespace {

constexpr uint32_t FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD;

struct Reader {
    const std::vector<uint8_t>& bytes;
    // Little-endian, and 0 past the end of the bytes, so callers may read a header before they
    // have checked that it fits.
    uint16_t word(size_t at) const { return at + 2 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 : 0; }
    uint32_t dword(size_t at) const { return word(at) | static_cast<uint32_t>(word(at + 2)) << 16; }
};

// Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8.
size_t aligned(size_t at) { return (at + 3) & ~static_cast<size_t>(3); }

// Every node: length, value length, type (1: text), a zero-ended UTF-16
// key, the value and the children, each starting on a 32-bit boundary.
struct Node {
    size_t start = 0, end = 0;
    uint16_t value_length = 0, type = 0;
    std::string key;
    size_t value = 0;     // where the value begins
    size_t children = 0;  // where the children begin
};

// A zero-ended UTF-16 text from `at`, no further than `end`; the position
// after its terminator in `after`.
std::string text_at(const Reader& r, size_t at, size_t end, size_t* after) {
    std::string s;
    while (at + 2 <= end) {
        uint16_t c = r.word(at);
        at += 2;
        if (c == 0) break;
        s += c < 0x80 ? static_cast<char>(c) : '?';
    }
    *after = at;
    return s;
}

bool read_node(const Reader& r, size_t start, size_t limit, Node* n) {
    uint16_t length = r.word(start);
    // The three header words take 6 bytes. Refusing less also keeps each_child moving, since a
    // length of 0 would bring it back to the same node.
    if (length < 6 || start + length > limit) return false;
    n->start = start;
    n->end = start + length;
    n->value_length = r.word(start + 2);
    n->type = r.word(start + 4);
    size_t after_key;
    n->key = text_at(r, start + 6, n->end, &after_key);
    n->value = aligned(after_key);
    // Text values are counted in UTF-16 units, others in bytes: "20261220" with its terminator is
    // 9 units, so 18 bytes.
    size_t value_bytes = n->type == 1 ? 2u * n->value_length : n->value_length;
    n->children = aligned(n->value + value_bytes);
    return n->value <= n->end;
}

template <typename Visit>
void each_child(const Reader& r, const Node& parent, Visit visit) {
    for (size_t at = parent.children; at < parent.end;) {
        Node child;
        if (!read_node(r, at, parent.end, &child)) return;
        visit(child);
        at = aligned(child.end);
    }
}

}  // namespace

VersionResource parse_version_resource(const std::vector<uint8_t>& bytes) {
    VersionResource v;
    Reader r{bytes};
    Node root;
    if (!read_node(r, 0, bytes.size(), &root) || root.key != "VS_VERSION_INFO" || root.value_length < 52) return v;
    if (r.dword(root.value) != FIXED_FILE_INFO_SIGNATURE) return v;
    v.file_version[0] = r.dword(root.value + 8);
    v.file_version[1] = r.dword(root.value + 12);
    v.product_version[0] = r.dword(root.value + 16);
    v.product_version[1] = r.dword(root.value + 20);
    v.file_os = r.dword(root.value + 32);
    v.file_type = r.dword(root.value + 36);
    each_child(r, root, [&](const Node& info) {
        if (info.key == "StringFileInfo") {
            each_child(r, info, [&](const Node& table) {
                each_child(r, table, [&](const Node& string) {
                    size_t after;
                    v.strings[table.key + "/" + string.key] = text_at(r, string.value, string.end, &after);
                });
            });
        } else if (info.key == "VarFileInfo") {
            each_child(r, info, [&](const Node& var) {
                if (var.key != "Translation") return;
                // Each entry is two words, language first: 0x0409 and 0x04B0 give 0x040904B0.
                for (size_t at = var.value; at + 4 <= var.value + var.value_length; at += 4)
                    v.translations.push_back(static_cast<uint32_t>(r.word(at)) << 16 | r.word(at + 2));
            });
        }
    });
    v.valid = true;
    return v;
}
