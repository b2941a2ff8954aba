// Where the converter finds its codec layer, with copies of the built movra:
// alone, beside a layer of this or another interface version, and in an
// installation's layout with the layer in its private directory. The
// stand-in layers list one code, XTST, so that the list shows which layer
// was used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::string>;

const std::string RELATIVE_LAYER_DIR = LAYER_RELATIVE_DIR;

class LayerLookupTest : public ::testing::Test {
protected:
    TempDir dir;
    Codes built_codes = listed_codes(BUILT_MOVRA, dir.path());
};

TEST_F(LayerLookupTest, ConverterCopiedAloneListsNoCodesAndFailsACodeCleanly) {
    const std::string movra = dir.file("alone/movra");
    copy_file_to(BUILT_MOVRA, movra);
    std::string built_usage, usage;
    listed_codes(BUILT_MOVRA, dir.path(), &built_usage);
    EXPECT_EQ(listed_codes(movra, dir.path(), &usage), Codes{});
    const std::string needed = "codec mode needs the codec layer, from the movra-codecs package";
    EXPECT_EQ(usage, usage_without_codes(built_usage) + "- " + needed + "\n");

    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 0, 0), 3);
    ProcessResult coded = run_program({movra, dir.file("r.jvq"), dir.file("r.avi"), "FFV1"}, dir.path());
    EXPECT_EQ(coded.status, 1);
    EXPECT_EQ(coded.out, "");
    EXPECT_EQ(coded.err, "VIDEO 16x8px 50Hz - NO AUDIO\nmovra: " + needed + "\nerror: something went wrong!\n");
    EXPECT_FALSE(fs::exists(dir.file("r.avi")));
    // Uncompressed output needs no layer.
    ProcessResult raw = run_program({movra, dir.file("r.jvq"), dir.file("raw.avi")}, dir.path());
    EXPECT_EQ(raw.status, 0) << raw.err;
}

TEST_F(LayerLookupTest, OnlyALayerOfThisInterfaceVersionBesideTheConverterIsUsed) {
    struct Case {
        const char* layer;  // a stand-in's kind, or "not a library"
        Codes listed;
    };
    const std::vector<Case> cases = {
        {"current", {"XTST"}},
        {"other", {}},
        {"unversioned", {}},
        {"not a library", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        const std::string beside = dir.file(std::string(c.layer) + "/movra");
        copy_file_to(BUILT_MOVRA, beside);
        const std::string layer = fs::path(beside).parent_path() / LAYER_NAME;
        if (std::string(c.layer) == "not a library") {
            ASSERT_TRUE(write_bytes(layer, std::vector<uint8_t>(4096, 0x7F)));
        } else {
            copy_file_to(stand_in_layer(c.layer), layer);
        }
        EXPECT_EQ(listed_codes(beside, dir.path()), c.listed);
    }
}

// An installation's layout: bin/movra and the layer in its private directory,
// reached from the converter's own directory, however it was run.
TEST_F(LayerLookupTest, PrivateDirectoryIsFoundFromTheConvertersOwnLocation) {
    ASSERT_FALSE(built_codes.empty());
    const std::string bin = dir.file("prefix/bin");
    const std::string movra = bin + "/movra";
    copy_file_to(BUILT_MOVRA, movra);
    copy_file_to(BUILT_LAYER, bin + "/" + RELATIVE_LAYER_DIR + "/" + LAYER_NAME);
    EXPECT_EQ(listed_codes(movra, dir.path()), built_codes);

    // Through a link elsewhere, and by a relative path from another directory.
    fs::create_directories(dir.file("links"));
    fs::create_symlink(movra, dir.file("links/movra"));
    EXPECT_EQ(listed_codes(dir.file("links/movra"), dir.path()), built_codes);
    ProcessResult relative = run_shell("cd " + shell_quote(dir.file("links")) + " && ../prefix/bin/movra -h", dir.path());
    EXPECT_NE(relative.out.find("\n- fourcc codes: DIB "), std::string::npos) << relative.out;

    // A layer beside the converter comes first; one of another interface
    // version there does not hide the installed one.
    copy_file_to(stand_in_layer("current"), bin + "/" + LAYER_NAME);
    EXPECT_EQ(listed_codes(movra, dir.path()), Codes{"XTST"});
    copy_file_to(stand_in_layer("other"), bin + "/" + LAYER_NAME);
    EXPECT_EQ(listed_codes(movra, dir.path()), built_codes);

    // The installed layer of another interface version is not used either.
    fs::remove(bin + "/" + LAYER_NAME);
    copy_file_to(stand_in_layer("other"), bin + "/" + RELATIVE_LAYER_DIR + "/" + LAYER_NAME);
    EXPECT_EQ(listed_codes(movra, dir.path()), Codes{});
}

}  // namespace
