// Writes gondo's bash completion from its template, with the suffixes of the
// launcher's rule table in place of @GONDO_SUFFIXES@, as bash-completion's
// _filedir takes them: without the dot, separated by "|".
//   gondo_suffixes TEMPLATE OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "identify.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: gondo_suffixes TEMPLATE OUTPUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        fprintf(stderr, "gondo_suffixes: cannot read %s\n", argv[1]);
        return 1;
    }
    int32_t count;
    const SuffixRule* rules = suffix_rules(&count);
    std::string suffixes;
    for (int32_t i = 0; i < count; i++) {
        if (!suffixes.empty()) suffixes += '|';
        suffixes += rules[i].suffix[0] == '.' ? rules[i].suffix + 1 : rules[i].suffix;
    }
    std::string completion = text.str();
    const std::string marker = "@GONDO_SUFFIXES@";
    const size_t at = completion.find(marker);
    if (at == std::string::npos) {
        fprintf(stderr, "gondo_suffixes: %s has no %s\n", argv[1], marker.c_str());
        return 1;
    }
    completion.replace(at, marker.size(), suffixes);
    std::ofstream out(argv[2], std::ios::binary);
    out << completion;
    out.close();
    if (!out) {
        fprintf(stderr, "gondo_suffixes: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
