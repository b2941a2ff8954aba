// The desktop integration as a Linux desktop uses it, headless: the project
// installed into a scratch prefix, the MIME database and the cache of the
// desktop entries made by update-mime-database and update-desktop-database,
// and gio, with scratch XDG directories, typing a file of every kind gondo
// knows and opening it, which starts the installed gondo and through it the
// stand-in emulator that gondo's rules choose. Declarations that other
// packages make for the same suffixes are added from what they declare, to
// see that their files keep their types and gondo's keep types it is listed
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "identify.h"
#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;


// A file of one kind: its name, its bytes, the emulator gondo starts for it,
// and the type the desktop gives it, or "" where the desktop cannot tell
// from the first 4096 bytes it reads and gives one of the other types that
// the name allows.
struct Fixture {
    std::string name;
    Bytes bytes;
    std::string emulator;
    std::string type;
};

// A disk in one of the two CPC layouts, with PLUS3DOS at `plus3dos` when
// that is not 0.
Bytes cpc_layout_disk(const std::string& header, size_t plus3dos = 0) {
    Bytes disk = with(filled(6144, 0xE5), 0, header);
    return plus3dos ? with(disk, plus3dos, "PLUS3DOS") : disk;
}

const std::string CPCEMU_HEADER = std::string("MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
const std::string EXTENDED_HEADER = std::string("EXTENDED CPC DSK File\r\nDisk-Info\r\n");

std::string palette(int hex_lines) {
    std::string s;
    for (int i = 0; i < hex_lines; i++) s += "A0 80 FF\n";
    return s;
}

// One file for every rule of gondo's table, every outcome of its content
// tests, and names in both letter cases.
std::vector<Fixture> fixtures() {
    const Bytes plain = filled(64, 0x5A);
    return {
        {"game.cpr", with(filled(64), 0, "RIFF"), "kelpa", "application/x-amstrad-cpc-cartridge"},
        {"game.cdt", with(filled(64), 0, "ZXTape!\x1a"), "kelpa", "application/x-amstrad-cpc-tape"},
        {"GAME.CDP", plain, "kelpa", "application/x-amstrad-cpc-cdp"},
        {"tape.csw", with(filled(64), 0, "Compressed Square Wave\x1a"), "kelpa", "audio/x-spectrum-csw"},
        {"demo.des", plain, "kelpa", "application/x-amstrad-cpc-des"},
        {"disk.trd", filled(4096), "tunso", "application/x-spectrum-trd"},
        {"disk.scl", with(filled(64), 0, "SINCLAIR"), "tunso", "application/x-spectrum-scl"},
        {"My Tape.tzx", with(filled(64), 0, "ZXTape!\x1a"), "tunso", "application/x-spectrum-tzx"},
        {"tape.pzx", with(filled(64), 0, "PZXT"), "tunso", "application/x-spectrum-pzx"},
        {"game.mld", plain, "tunso", "application/x-spectrum-mld"},
        {"Game.Z80", plain, "tunso", "application/x-spectrum-z80"},
        {"game.szx", with(filled(64), 0, "ZXST"), "tunso", "application/x-spectrum-szx"},
        {"demo.sp", with(filled(64), 0, "SP"), "tunso", "application/x-spectrum-sp"},
        {"disk.d64", filled(4096), "fibra", "application/x-c64-disk-image"},
        {"tape.t64", with(filled(64), 0, "C64 tape image file"), "fibra", "application/x-c64-tape-image"},
        {"game.prg", with(filled(64), 0, {0x01, 0x08}), "fibra", "application/x-c64-program"},
        {"game.s64", plain, "fibra", "application/x-c64-snapshot"},
        {"game.crt", with(filled(128), 0, "C64 CARTRIDGE   "), "fibra", "application/x-c64-cartridge"},
        {"GAME.CRT", with(filled(128), 0, "C64 CARTRIDGE   "), "fibra", "application/x-c64-cartridge"},
        {"tape.cas", plain, "dorel", "application/x-msx-cassette"},
        {"tape.tsx", with(filled(64), 0, "ZXTape!\x1a"), "dorel", "application/x-msx-tsx"},
        {"game.stx", plain, "dorel", "application/x-msx-stx"},
        {"game.mx1", with(filled(16384), 0, "AB"), "dorel", "application/x-msx-rom"},
        {"game.MX2", plain, "dorel", "application/x-msx-rom"},
        {"raw.tap", with(filled(64), 0, "C64-TAPE-RAW"), "fibra", "application/x-c64-raw-tape"},
        {"RAW.TAP", with(filled(64), 0, "C64-TAPE-RAW"), "fibra", "application/x-c64-raw-tape"},
        {"zx.tap", plain, "tunso", "application/x-spectrum-tap"},
        // The magic is case-sensitive.
        {"lower.tap", with(filled(64), 0, "c64-tape-raw"), "tunso", "application/x-spectrum-tap"},
        {"cpc.dsk", cpc_layout_disk(CPCEMU_HEADER), "kelpa", "application/x-amstrad-cpc-disk"},
        {"CPC.DSK", cpc_layout_disk(EXTENDED_HEADER), "kelpa", "application/x-amstrad-cpc-disk"},
        {"plus3.dsk", cpc_layout_disk(EXTENDED_HEADER, 2560), "tunso", "application/x-spectrum-dsk"},
        {"plus3.Dsk", cpc_layout_disk(CPCEMU_HEADER, 2560), "tunso", "application/x-spectrum-dsk"},
        // PLUS3DOS at 4608 lies beyond what the desktop reads.
        {"plus3late.dsk", cpc_layout_disk(CPCEMU_HEADER, 4608), "tunso", ""},
        // gondo looks at eight bytes only; the desktop wants the whole header.
        {"short.dsk", with(filled(64), 0, "MV - CPC"), "kelpa", ""},
        {"msx.dsk", filled(720, 0xE5), "dorel", "application/x-msx-disk"},
        {"cpc.sna", with(filled(128), 0, "MV - SNA"), "kelpa", "application/x-amstrad-cpc-snapshot"},
        {"zx.SNA", filled(128), "tunso", "application/x-spectrum-sna"},
        {"c64.vpl", text(palette(16)), "fibra", "text/x-emulator-palette"},
        {"msx.vpl", text(palette(15)), "dorel", "text/x-emulator-palette"},
        // A test by size and sums, which magic cannot make.
        {"c64.rom", c64_rom_set(), "fibra", ""},
        {"msx.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0x40}), "dorel", "application/x-msx-rom"},
        {"noinit.rom", with(filled(8192), 0, {'A', 'B', 0x00, 0x00}), "dorel", "application/x-msx-rom"},
        {"second.rom", with(filled(32768), 16384, {'A', 'B', 0x00, 0x80}), "dorel", ""},
        {"system.rom", with(filled(32768), 0, {0x08, 0x80, 0x69, 0x8D}), "dorel", "application/x-msx-rom"},
        {"bios.ROM", with(filled(8192), 4, {0xBF, 0x1B, 0x98, 0x98}), "dorel", "application/x-msx-rom"},
        {"zx.rom",
         with(with(with(filled(16384), 0, {0x01, 0x89, 0x7F, 0xED}), 100, {0xFD, 0xFD, 0xFD, 0x71}), 900,
              {0xFD, 0xFD, 0xFD, 0x77}),
         "tunso", "application/x-spectrum-rom"},
        {"cpc.rom", with(filled(16384), 0, {0x01, 0x89, 0x7F, 0xED}), "kelpa", "application/x-amstrad-cpc-rom"},
        {"other.rom", filled(16384, 0x3C), "tunso", "application/x-spectrum-rom"},
    };
}

std::vector<std::string> fields_of(const std::string& list) {
    std::vector<std::string> fields;
    std::stringstream in(list);
    std::string field;
    while (std::getline(in, field, ';'))
        if (!field.empty()) fields.push_back(field);
    return fields;
}

// The value of `key` in the main group of a desktop entry.
std::string entry_value(const std::string& entry, const std::string& key) {
    std::stringstream in(entry);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

class Desktop : public ::testing::Test {
protected:
    static TempDir* scratch;
    static std::string prefix, bin, base, home, config;
    static std::set<std::string> listed;  // the desktop entry's MIME types

    static void SetUpTestSuite() {
        scratch = new TempDir;
        prefix = scratch->file("prefix");
        bin = prefix + "/" + INSTALL_BINDIR;
        ProcessResult install = run_program({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", prefix}, scratch->path());
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        for (const char* name : STAND_IN_NAMES) copy_file_to(STAND_IN_EMULATOR_PATH, bin + "/" + name);
        // The base database every desktop has, alone in a data directory of
        // its own, so that no other package of this machine takes part.
        base = scratch->file("base");
        fs::create_directories(base + "/mime/packages");
        fs::create_symlink(FREEDESKTOP_MIME_PACKAGE, base + "/mime/packages/freedesktop.org.xml");
        home = scratch->file("home");
        config = scratch->file("config");
        fs::create_directories(home);
        fs::create_directories(config);
        for (const std::string& mime : {base + "/mime", prefix + "/share/mime"}) {
            ProcessResult r = run_program({UPDATE_MIME_DATABASE_PATH, mime}, scratch->path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        ProcessResult r = run_program({UPDATE_DESKTOP_DATABASE_PATH, prefix + "/share/applications"}, scratch->path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string entry = read_text(prefix + "/share/applications/gondo.desktop");
        for (const std::string& type : fields_of(entry_value(entry, "MimeType"))) listed.insert(type);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
        listed.clear();
    }

    TempDir dir;

    // `command` with the scratch XDG directories, the data directories
    // `data_dirs` before the base database, and the installed programs first
    // on the search path.
    ProcessResult desktop(const std::vector<std::string>& command, const std::string& data_dirs = "") {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "XDG_DATA_HOME=" + home,
                                         "XDG_DATA_DIRS=" + (data_dirs.empty() ? "" : data_dirs + ":") +
                                             prefix + "/share:" + base,
                                         "XDG_CONFIG_HOME=" + config,
                                         "PATH=" + bin + ":/usr/bin:/bin"};
        argv.insert(argv.end(), command.begin(), command.end());
        return run_program(argv, dir.path());
    }

    std::string type_of(const std::string& path, const std::string& data_dirs = "") {
        ProcessResult r = desktop({GIO_PATH, "info", "-a", "standard::content-type", path}, data_dirs);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string key = "standard::content-type: ";
        size_t at = r.out.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return r.out.substr(at, r.out.find('\n', at) - at);
    }

    std::string put(const Fixture& f) {
        const std::string path = dir.file(f.name);
        EXPECT_TRUE(write_bytes(path, f.bytes));
        return path;
    }
};

TempDir* Desktop::scratch = nullptr;
std::string Desktop::prefix, Desktop::bin, Desktop::base, Desktop::home, Desktop::config;
std::set<std::string> Desktop::listed;

TEST_F(Desktop, EntryValidatesAndListsEveryTypeOfThePackage) {
    const std::string entry = prefix + "/share/applications/gondo.desktop";
    ProcessResult r = run_program({DESKTOP_FILE_VALIDATE_PATH, entry}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    const std::string text = read_text(entry);
    EXPECT_EQ(entry_value(text, "Exec"), "gondo %F");
    EXPECT_EQ(entry_value(text, "Terminal"), "false");
    EXPECT_EQ(entry_value(text, "NoDisplay"), "true");
    EXPECT_EQ(entry_value(text, "Categories"), "Game;Emulator;");
    EXPECT_EQ(entry_value(text, "Icon"), "gondo");
    // Every type the package declares, and nothing else, is listed: the
    // database's own list of the types it holds.
    std::set<std::string> declared;
    std::stringstream types(read_text(prefix + "/share/mime/types"));
    for (std::string type; std::getline(types, type);) declared.insert(type);
    // The converter's recordings share the installation's database.
    EXPECT_EQ(declared.erase("video/x-jvq"), 1u);
    EXPECT_EQ(listed, declared);
}

// The globs update-mime-database made of the package are the suffixes of
// the fixtures, that is of gondo's rules, once each.
TEST_F(Desktop, GlobsAreTheSuffixesOfTheRules) {
    std::set<std::string> globs;
    std::stringstream in(read_text(prefix + "/share/mime/globs2"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The converter's recordings share the installation's database.
        if (line.find(":video/x-jvq:") != std::string::npos) continue;
        globs.insert(line.substr(line.rfind(':') + 1));
    }
    std::set<std::string> suffixes;
    for (const Fixture& f : fixtures()) {
        std::string suffix = f.name.substr(f.name.rfind('.'));
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
        suffixes.insert("*" + suffix);
    }
    EXPECT_EQ(globs, suffixes);
    // Every rule of gondo's table has its glob.
    int32_t rules;
    suffix_rules(&rules);
    EXPECT_EQ(globs.size(), static_cast<size_t>(rules));
}

TEST_F(Desktop, EveryKindOfFileIsTypedForGondoAndOpensItsEmulator) {
    const std::string record = bin + "/record";
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string path = put(f);
        const std::string type = type_of(path);
        EXPECT_EQ(listed.count(type), 1u) << type << " is not in the desktop entry";
        if (!f.type.empty()) {
            EXPECT_EQ(type, f.type);
        }
        fs::remove(record);
        ProcessResult open = desktop({GIO_PATH, "open", path});
        EXPECT_EQ(open.status, 0) << open.err;
        // Started through the search path, gondo finds the emulator there.
        EXPECT_EQ(wait_for_record(record, 2), (std::vector<std::string>{f.emulator, path}));
    }
    fs::remove(record);
}

// The package's own files of these suffixes keep the types they had.
TEST_F(Desktop, OtherFilesOfTheSameSuffixesKeepTheirTypes) {
    const struct {
        std::string name;
        Bytes bytes;
        std::string type;
    } cases[] = {
        {"server.crt", text("-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n"),
         "application/x-x509-ca-cert"},
        {"authority.crt", text("-----BEGIN CA CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n"),
         "application/x-x509-ca-cert"},
        {"binary.crt", with(filled(600, 0x11), 0, {0x30, 0x82, 0x02, 0x54, 0x30, 0x82, 0x01, 0xBC}),
         "application/x-x509-ca-cert"},
        // Magic applies to names without a glob too: text that begins like
        // an MSX header stays text.
        {"ABOUT", text("ABOUT THIS DISK\nABCD and more\n"), "text/plain"},
        {"notes", text("MV - SNA is how a snapshot begins\n"), "text/plain"},
        // Spectrum files that gondo knows by their names alone carry no
        // magic: text that begins like their headers stays text.
        {"history", text("SINCLAIR computers were made in Cambridge.\n"), "text/plain"},
        {"tapes", text("PZXT tapes are described here\n"), "text/plain"},
        {"todo", text("ZXST files to look at\n"), "text/plain"},
    };
    const std::string record = bin + "/record";
    fs::remove(record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(write_bytes(path, c.bytes));
        const std::string type = type_of(path);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(listed.count(type), 0u);
    }
    // Nothing here opens a certificate, gondo least of all.
    ProcessResult open = desktop({GIO_PATH, "open", dir.file("server.crt")});
    EXPECT_NE(open.status, 0);
    EXPECT_NE(open.err.find("application/x-x509-ca-cert"), std::string::npos) << open.err;
    EXPECT_FALSE(fs::exists(record));
}

// Another emulator's package that declares types, globs and magic for
// suffixes gondo shares: with it installed, its files keep its types, and
// gondo's files keep types gondo's entry lists, so that gondo stays offered.
TEST_F(Desktop, WithOtherPackagesDeclaringTheSameSuffixes) {
    const std::string others = dir.file("others");
    fs::create_directories(others + "/mime/packages");
    // The types, globs and magic that they declare.
    const std::string declared[][3] = {
        {"application/x-spectrum-tzx", "*.tzx", "ZXTape!\\x1a"},
        {"application/x-spectrum-tap", "*.tap", ""},
        {"application/x-spectrum-dsk", "*.dsk", "MV - CPCEMU Disk-File\\r\\nDisk-Info\\r\\n|EXTENDED CPC DSK File\\r\\nDisk-Info\\r\\n"},
        {"application/x-spectrum-sna", "*.sna", ""},
        {"application/x-spectrum-z80", "*.z80", ""},
        {"application/x-spectrum-szx", "*.szx", "ZXST"},
        {"application/x-spectrum-pzx", "*.pzx", "PZXT"},
        {"application/x-spectrum-trd", "*.trd", ""},
        {"application/x-spectrum-scl", "*.scl", "SINCLAIR"},
        {"application/x-spectrum-sp", "*.sp", ""},
        {"application/x-spectrum-rom", "*.rom", ""},
        {"audio/x-spectrum-csw", "*.csw", "Compressed Square Wave\\x1a"},
        {"application/x-stx-disk-image", "*.stx", "RSY\\0"},
    };
    std::string xml = "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const auto& t : declared) {
        xml += "<mime-type type=\"" + t[0] + "\"><comment>other</comment><glob pattern=\"" + t[1] + "\"/>";
        if (!t[2].empty()) {
            xml += "<magic>";
            std::stringstream values(t[2]);
            for (std::string value; std::getline(values, value, '|');)
                xml += "<match type=\"string\" offset=\"0\" value=\"" + value + "\"/>";
            xml += "</magic>";
        }
        xml += "</mime-type>\n";
    }
    xml += "</mime-info>\n";
    ASSERT_TRUE(write_bytes(others + "/mime/packages/others.xml", text(xml)));
    ProcessResult update = run_program({UPDATE_MIME_DATABASE_PATH, others + "/mime"}, dir.path());
    ASSERT_EQ(update.status, 0) << update.err;

    const std::string atari = dir.file("atari.stx");
    ASSERT_TRUE(write_bytes(atari, with(filled(64), 0, {'R', 'S', 'Y', 0x00})));
    EXPECT_EQ(type_of(atari, others), "application/x-stx-disk-image");
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string type = type_of(put(f), others);
        // An MSX .stx has no magic: the name alone cannot tell it from the
        // other machine's, and either type may stand.
        if (f.name == "game.stx" && type == "application/x-stx-disk-image") continue;
        EXPECT_EQ(listed.count(type), 1u) << type << " is not in the desktop entry";
        // Where gondo's magic tells, it outranks the other's.
        if (f.name == "cpc.dsk" || f.name == "CPC.DSK") {
            EXPECT_EQ(type, "application/x-amstrad-cpc-disk");
        } else if (f.name == "plus3.dsk") {
            EXPECT_EQ(type, "application/x-spectrum-dsk");
        }
    }
}

// The icon in every size of the theme, as a real decoder reads it: a PNG of
// that size with an alpha channel.
TEST_F(Desktop, IconsOfEverySizeAreInTheTheme) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string n = std::to_string(size);
        const std::string png = prefix + "/share/icons/hicolor/" + n + "x" + n + "/apps/gondo.png";
        ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0", png},
                                          dir.path());
        EXPECT_EQ(probe.status, 0) << probe.err;
        EXPECT_EQ(probe.out, "png," + n + "," + n + ",rgba\n");
    }
}

}  // namespace
