// What the installation tests share: the built files, copies of programs,
// and the converter's usage text and list of codes.
#pragma once

#include <string>
#include <vector>

#include "stand_in_emulators.h"

const std::string BUILT_MOVRA = MOVRA_PATH;
const std::string BUILT_GONDO = GONDO_PATH;
const std::string BUILT_LAYER = LAYER_PATH;
const std::string VERSION = EXPECTED_VERSION;
const std::string LAYER_NAME = "libmovra_codecs.so";

// Copies `from` to `to`, making the directories on the way; the copy keeps
// the original's permissions.
void copy_file_to(const std::string& from, const std::string& to);

// The stand-in layer of one kind ("current", "other", "unversioned").
std::string stand_in_layer(const std::string& kind);

// The codes that the usage text of `movra` lists, in order; the usage text
// itself in `usage` when given.
std::vector<std::string> listed_codes(const std::string& movra, const std::string& scratch,
                                      std::string* usage = nullptr);

// The usage text up to its list of codes, as a converter without codes
// prints it.
std::string usage_without_codes(const std::string& usage);
