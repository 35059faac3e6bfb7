/*
 * Follows an update from its raw bytes to a started installer: quoting of arguments, recognition
 * of the package kind, unpacking of archives and the hand-off to the operating system. The
 * quoting, detection and extraction tests call free functions directly. The HandOffTest cases run
 * install() or download_and_install() with a HandOff whose callbacks write to m_events, so the
 * order of clean-up, launch and exit can be compared without starting an installer. That fixture
 * also points TMPDIR at its own folder, where a test can look for what was written.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "test_support.hpp"
#include "update/installer.hpp"
#include "update/zip_extract.hpp"

namespace varnel::update {
namespace {

using test::make_zip;
using test::TempDir;

// The span points into the string and owns nothing. A temporary may be passed within one call, as
// in bytes_of(make_zip(...)), but a span stored from one would dangle.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string msi_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The NSIS form escapes with backslashes, the MSI form by doubling quotes. The MSI result is
// placed inside the quoted LAUNCHAPPARGS value, so even the quotes that enclose an argument are
// written twice.
TEST(InstallerArguments, EscapingTableRowByRowUnderBothRules) {
    struct Case {
        std::string argument;
        std::string nsis;
        std::string msi;
    };
    const Case cases[] = {
        {R"(--flag)", R"(--flag)", R"(--flag)"},
        {R"(a b)", R"("a b")", R"(""a b"")"},
        {"", R"("")", R"("""")"},
        {R"(/silent)", R"("/silent")", R"(/silent)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")", R"(""C:\my dir\"")"},
        {R"(a\"b)", R"(a\\\"b)", R"(""a\""""b"")"},
        {R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
        {R"(--path=C:\x y)", R"("--path=C:\x y")", R"(--path=""C:\x y"")"},
        {"tab\there", "\"tab\there\"", "tab\there"},
        {R"(a\\"b)", R"(a\\\\\"b)", R"(""a\\""""b"")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument: " + c.argument);
        EXPECT_EQ(escape_nsis_argument(c.argument), c.nsis);
        EXPECT_EQ(escape_msi_argument(c.argument), c.msi);
    }
}

// The blank is added only once out holds text, so an empty first argument leaves no trace: {"",
// "b"} gives "b".
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Order matters as much as text. NSIS takes /D= only as the last parameter, so the installer's own
// arguments follow the launch arguments there; for msiexec they stand before the two properties.
TEST(InstallerArguments, FullParameterStringsPerModeAndInstaller) {
    // Element 0 is the program's path and appears in none of the expected strings; the elements
    // after it are passed on.
    const std::vector<std::string> launch = {"C:\\Program Files\\Varnel\\varnel.exe", "--flag", "a b"};
    const std::vector<std::string> program_only = {"C:\\varnel.exe"};
    const std::vector<std::string> extra = {"/D=C:\\x"};
    const std::vector<std::string> none;
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {"nsis passive", joined(nsis_arguments(InstallMode::passive, launch, none)),
         R"(/P /R /UPDATE /ARGS --flag "a b")"},
        {"nsis quiet, installer args last", joined(nsis_arguments(InstallMode::quiet, launch, extra)),
         R"(/S /R /UPDATE /ARGS --flag "a b" /D=C:\x)"},
        {"nsis basicUi has no switches", joined(nsis_arguments(InstallMode::basic_ui, program_only, none)),
         "/UPDATE /ARGS"},
        {"msi passive", joined(msi_arguments("P", InstallMode::passive, launch, none)),
         R"(/i P /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--flag ""a b""")"},
        {"msi without launch arguments", joined(msi_arguments("P", InstallMode::quiet, program_only, extra)),
         R"(/i P /quiet /promptrestart /D=C:\x AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {"msi basicUi", joined(msi_arguments("P", InstallMode::basic_ui, {}, none)),
         R"(/i P /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        // Safe form: msiexec would otherwise split the path at the blank.
        {"msi path with a blank is quoted",
         joined(msi_arguments(R"(C:\Temp dir\x.msi)", InstallMode::passive, {}, none)),
         R"(/i "C:\Temp dir\x.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
}

// Regression: with an argument holding a double quote, the parameters
// /S /R /UPDATE /ARGS "a\" /D=C:\evil" --keep made the installer (whose own
// reading knows no backslash escapes) install into "C:\evil --keep", and the
// program started again got only a". The rows that pass were each run
// through an NSIS installer under Wine: none reaches its switches.
TEST(InstallerArguments, NsisTakesOnlyArgumentsItsOwnSwitchReadingCannotMistake) {
    struct Case {
        std::string argument;
        std::string problem;  // empty when it can be passed
    };
    // The switch rows show how narrow the match is: /S counts in upper case with a blank right
    // behind it, so /S x is refused while /S alone, /s x and /S with a tab pass. A double quote is
    // refused wherever it stands, even behind a backslash.
    const Case cases[] = {
        {R"(a" /D=C:\evil)", "holds a double quote"},
        {R"(say "hi")", "holds a double quote"},
        {R"(a\"b)", "holds a double quote"},
        {R"(")", "holds a double quote"},
        {"/S x", "its own /S switch"},
        {"/NCRC x", "its own /NCRC switch"},
        {"/S", ""},
        {"/NCRC", ""},
        {"/s x", ""},
        {"/S\tx", ""},
        {"/silent", ""},
        {R"(x /D=C:\evil)", ""},
        {R"(/D=C:\evil)", ""},
        {R"(C:\my dir\)", ""},
        {"", ""},
        {"a b", ""},
        {"\xC3\xA9t\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument: " + c.argument);
        // The tested argument sits at index 2 behind a harmless one, and the error must name that
        // index, counted with the program's path as 0.
        const std::vector<std::string> launch = {"C:\\varnel.exe", "--first", c.argument};
        const auto checked = check_nsis_launch_arguments(launch);
        if (c.problem.empty()) {
            // The text behind << is evaluated only when the expectation fails, so error() is not
            // called on a result that succeeded.
            EXPECT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_TRUE(checked.error().message().starts_with("launch argument 2 cannot be passed to the installer: "))
                << checked.error().message();
            EXPECT_NE(checked.error().message().find(c.problem), std::string::npos) << checked.error().message();
        }
    }
    EXPECT_TRUE(check_nsis_launch_arguments(std::vector<std::string>{R"(C:\say "hi".exe)"}))
        << "the program's own path is not passed on";
}

TEST(InstallerArguments, PackageKindComesFromTheFirstBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PackageKind> kind;
    };
    // Two bytes are enough for MZ, but a zip needs its full signature, so PK with one further byte
    // is refused. The shortest rows cover input that ends before a signature does.
    const Case cases[] = {
        {"zip local header", std::string("PK\x03\x04rest", 8), PackageKind::zip},
        {"empty zip", std::string("PK\x05\x06", 4), PackageKind::zip},
        {"spanned zip", std::string("PK\x07\x08", 4), PackageKind::zip},
        {"PK00 zip", std::string("PK00PK\x03\x04", 8), PackageKind::zip},
        {"executable", "MZ", PackageKind::nsis},
        {"msi", msi_magic, PackageKind::msi},
        {"msi cut short", msi_magic.substr(0, 7), std::nullopt},
        {"PK alone", "PK\x03", std::nullopt},
        {"single byte", "M", std::nullopt},
        {"empty", "", std::nullopt},
        {"png", "\x89PNG\r\n\x1a\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kind = detect_package_kind(bytes_of(c.bytes));
        if (c.kind) {
            ASSERT_TRUE(kind);
            EXPECT_EQ(*kind, *c.kind);
        } else {
            ASSERT_FALSE(kind);
            EXPECT_EQ(kind.error().message(), "invalid updater binary format");
        }
    }
}

// Runs install() with the temporary folder pointed at a test folder and the
// launch and exit replaced by recorders.
class HandOffTest : public ::testing::Test {
protected:
    // SYSTEMROOT is removed so that the program started for an MSI does not depend on the machine.
    // The callbacks capture this, so a test may still change m_launch_result after SetUp and the
    // next launch returns it.
    void SetUp() override {
        ::setenv("TMPDIR", m_temp.path().c_str(), 1);
        ::unsetenv("SYSTEMROOT");
        m_info.app_name = "Varnel";
        m_info.version = "1.2.0";
        m_info.launch_args = {"/opt/varnel/varnel", "--flag", "a b"};
        m_hand_off.clean_up = [this] { m_events.push_back("clean-up"); };
        m_hand_off.launch = [this](const std::filesystem::path& program,
                                   const std::string& parameters) -> Result<void> {
            m_events.push_back("launch");
            m_program = program;
            m_parameters = parameters;
            return m_launch_result;
        };
        // A real exit would not return. This one does, so install() carries on behind the call and
        // hands the test a result.
        m_hand_off.exit = [this](int code) { m_events.push_back("exit " + std::to_string(code)); };
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    Result<void> install_bytes(const std::string& bytes) {
        return install(m_info, bytes_of(bytes), InstallMode::passive, m_hand_off);
    }

    std::vector<std::filesystem::path> folders() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(m_temp.path())) out.push_back(entry.path());
        return out;
    }

    TempDir m_temp;
    UpdateInfo m_info;
    HandOff m_hand_off;
    std::vector<std::string> m_events;
    std::filesystem::path m_program;
    std::string m_parameters;
    Result<void> m_launch_result;
};

TEST_F(HandOffTest, ExecutableIsWrittenToAPrivateFreshFolderAndStartedDirectly) {
    const std::string bytes = "MZ\x90\x00 pretend installer";
    ASSERT_TRUE(install_bytes(bytes));
    // The exit code depends on the outcome of the launch, so exit can only come last; clean-up has
    // to be complete before an installer runs.
    const std::vector<std::string> order = {"clean-up", "launch", "exit 0"};
    EXPECT_EQ(m_events, order);

    const auto made = folders();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("Varnel-1\\.2\\.0-updater-[A-Za-z0-9]{6}")))
        << made[0];
    struct stat info{};
    ASSERT_EQ(::stat(made[0].c_str(), &info), 0);
    // The mask removes the file type bits. The rest must be exactly 0700, which keeps other
    // accounts from reaching the installer between writing and start.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(m_program, made[0] / "Varnel-1.2.0-installer.exe");
    EXPECT_EQ(test::read_file(m_program), bytes);
    EXPECT_EQ(m_parameters, R"(/P /R /UPDATE /ARGS --flag "a b")");
}

// Clean-up has already run when the launch fails, so the process still ends, with 1 instead of 0.
// The returned error puts a fixed prefix before the cause given by the launch callback.
TEST_F(HandOffTest, AFailedLaunchEndsTheProcessWithOneAndSaysWhy) {
    m_launch_result = fail("The system cannot find the file specified. (os error 2)");
    const auto result = install_bytes("MZ\x90\x00 pretend installer");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "the installer could not be started: The system cannot find the file specified. (os error 2)");
    const std::vector<std::string> order = {"clean-up", "launch", "exit 1"};
    EXPECT_EQ(m_events, order);
}

TEST_F(HandOffTest, NsisIsNotStartedWithArgumentsItCannotCarry) {
    m_info.launch_args = {"/opt/varnel/varnel", "--flag", R"(a" /D=C:\evil)", "--keep"};
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"bare installer", "MZ\x90\x00 pretend installer"},
        {"installer in an archive", make_zip({"file:setup.exe=MZ"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        const auto result = install_bytes(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
                  "launch argument 2 cannot be passed to the installer: it holds a double quote, which the NSIS "
                  "installer reads as the end of the argument");
        EXPECT_TRUE(m_events.empty()) << "nothing is cleaned up or started";
    }
    // The check is the NSIS installer's: msiexec is handed them by the MSI rule.
    ASSERT_TRUE(install_bytes(msi_magic + "rest"));
    // The argument a" /D=C:\evil becomes ""a"""" /D=C:\evil"": two quotes on either side and four
    // for the inner one. The single quote ending LAUNCHAPPARGS comes after --keep, so one property
    // value holds them all.
    EXPECT_NE(m_parameters.find(R"(LAUNCHAPPARGS="--flag ""a"""" /D=C:\evil"" --keep")"), std::string::npos)
        << m_parameters;
}

TEST_F(HandOffTest, MsiGoesThroughMsiexecFoundFromSystemRoot) {
    struct Case {
        const char* name;
        std::optional<std::string> system_root;
        std::string program;
    };
    // The byte \xff cannot occur in UTF-8. Such a value is treated like a missing one, and the
    // bare program name is used.
    const Case cases[] = {
        {"SYSTEMROOT unset", std::nullopt, "msiexec.exe"},
        {"SYSTEMROOT set", "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe"},
        {"SYSTEMROOT not Unicode", "C:\\\xff", "msiexec.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.system_root) {
            ::setenv("SYSTEMROOT", c.system_root->c_str(), 1);
        } else {
            ::unsetenv("SYSTEMROOT");
        }
        ASSERT_TRUE(install_bytes(msi_magic + "rest"));
        EXPECT_EQ(m_program.string(), c.program);
        // The random folder suffix sits in the middle, so the text before and after it is compared
        // separately. No quote is expected behind /i, which holds only while the temporary path
        // contains no blank.
        const std::string prefix = "/i " + m_temp.path().string() + "/Varnel-1.2.0-updater-";
        EXPECT_EQ(m_parameters.substr(0, prefix.size()), prefix);
        EXPECT_NE(m_parameters.find("-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
                                    "LAUNCHAPPARGS=\"--flag \"\"a b\"\"\""),
                  std::string::npos)
            << m_parameters;
    }
    ::unsetenv("SYSTEMROOT");
    // Three rows ran, and the folders stay after the hand-off because a started installer still
    // needs the file in them.
    EXPECT_EQ(folders().size(), 3u) << "each hand-off uses a folder of its own";
}

// Entries are written as kind:name=content; for a link the content is its target. A usable
// installer is a regular file at the top level with a lower-case extension, and one bad entry
// refuses the whole archive even when a good setup.exe is in it.
TEST_F(HandOffTest, ArchivesAreUnpackedAndOnlyTheirTopLevelIsSearched) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string expected;  // installer file name started, or the error
    };
    const Case cases[] = {
        {"setup.msi only", {"file:setup.msi=msi"}, "setup.msi"},
        {"exe beside a folder", {"dir:docs", "file:docs/readme.txt=r", "file:setup.exe=MZ"}, "setup.exe"},
        {"installer only in a sub folder",
         {"file:readme.txt=r", "file:sub/setup.exe=MZ"},
         "binary for the current target not found in the archive"},
        {"extension in upper case", {"file:SETUP.EXE=MZ"}, "binary for the current target not found in the archive"},
        {"entry leading outside", {"file:../evil.exe=MZ"}, "invalid Zip archive: Invalid file path"},
        {"entry with an absolute name", {"file:/tmp/evil.exe=MZ"}, "invalid Zip archive: Invalid file path"},
        {"link leading outside",
         {"link:escape=../../outside", "file:setup.exe=MZ"},
         "invalid Zip archive: link entries are not allowed"},
        {"write through an inside link",
         {"link:here=.", "file:here/setup.exe=MZ"},
         "invalid Zip archive: link entries are not allowed"},
        // Regression: each link read as text stayed inside, yet d/up led to
        // the folder's parent, so the started setup.exe was a file outside
        // the folder that the signature never covered.
        {"installer link through a link made earlier",
         {"dir:d", "link:d/up=..", "link:setup.exe=d/up/../outside.exe"},
         "invalid Zip archive: link entries are not allowed"},
        // Regression: a folder named like an installer was handed to the OS shell.
        {"folder named like an installer",
         {"dir:setup.exe", "file:setup.exe/readme.txt=r"},
         "binary for the current target not found in the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        m_program.clear();
        const auto result = install_bytes(make_zip(c.entries));
        // The field expected holds either a file name or an error, told apart by the ending: no
        // error text in the table ends in .msi or .exe.
        if (c.expected.ends_with(".msi") || c.expected.ends_with(".exe")) {
            ASSERT_TRUE(result) << result.error().message();
            // For an MSI the program is msiexec, so the installer's path is cut from the
            // parameters: it begins after the three characters of "/i " and ends before "
            // /passive". This relies on the path being unquoted.
            const auto started = c.expected.ends_with(".msi")
                                     ? m_parameters.substr(3, m_parameters.find(" /passive") - 3)
                                     : m_program.string();
            EXPECT_EQ(std::filesystem::path(started).filename(), c.expected);
            EXPECT_TRUE(std::filesystem::exists(started));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.expected);
            EXPECT_TRUE(m_events.empty());
        }
    }
    // The update folder lies directly in m_temp, so ../evil.exe would land in m_temp itself. The
    // second check looks one level higher.
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / "evil.exe"));
    EXPECT_FALSE(std::filesystem::exists(m_temp.path().parent_path() / "evil.exe"));
}

// Regression: names that Windows reads as another file, a device or an
// alternate stream were written as they are, and links were created; an
// installer archive needs none of them.
TEST(ZipExtract, EntriesWindowsReadsDifferentlyAndLinksAreRefused) {
    const std::string invalid_path = "invalid Zip archive: Invalid file path";
    struct Case {
        const char* name;
        std::string entry;     // as make_zip.py takes it
        std::string expected;  // the error, or empty when the entry is unpacked
    };
    // The device rows show what the name check ignores: letter case, whatever follows the first
    // dot, a blank before that dot, and the depth at which the name stands. Windows also takes a
    // superscript digit as a port number, here the UTF-8 bytes C2 B9. The last five rows mark the
    // other side: com10, lpt and console merely resemble a device, and a dot inside or in front of
    // a name is accepted.
    const Case cases[] = {
        {"trailing dot", "file:setup.exe.=MZ", invalid_path},
        {"trailing blank", "file:setup.exe =MZ", invalid_path},
        {"folder with a trailing dot", "file:sub./setup.exe=MZ", invalid_path},
        {"folder with a trailing blank", "file:sub /setup.exe=MZ", invalid_path},
        {"dots only", "file:.../x=x", invalid_path},
        {"device name", "file:CON=x", invalid_path},
        {"device name in lower case with an extension", "file:nul.txt=x", invalid_path},
        {"device name with two extensions", "file:Aux.tar.gz=x", invalid_path},
        {"device name before a blank and an extension", "file:prn .txt=x", invalid_path},
        {"numbered port", "file:com1.exe=x", invalid_path},
        {"last numbered printer port", "file:LPT9=x", invalid_path},
        {"port with a superscript digit", "file:COM\xC2\xB9.txt=x", invalid_path},
        {"device name as a folder", "file:sub/aux/setup.exe=MZ", invalid_path},
        {"alternate stream", "file:setup.exe:payload=MZ", invalid_path},
        {"default stream named", "file:setup.exe::$DATA=MZ", invalid_path},
        {"link pointing inside", "link:setup.exe=real.exe", "invalid Zip archive: link entries are not allowed"},
        {"longer name starting like a device", "file:console.txt=x", ""},
        {"port number beyond nine", "file:com10.exe=x", ""},
        {"port without a number", "file:lpt.exe=x", ""},
        {"dot in the middle", "file:sub.d/setup.x.exe=MZ", ""},
        {"leading dot", "file:.config=x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto result = extract_zip(bytes_of(make_zip({c.entry})), dir.path());
        EXPECT_EQ(result ? std::string() : result.error().message(), c.expected);
    }
}

// Regression: an entry's recorded size was allocated before a byte was read,
// so a forged header (3.75 GiB for an entry of a thousand bytes) took that
// much memory, or ended the process with std::bad_alloc. The unpacking runs
// in a child process whose address space is limited to 512 MiB.
TEST(ZipExtract, ForgedEntrySizeIsNotAllocatedUpFront) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not mix with sanitizer shadow memory";
#else
    std::string archive = make_zip({"deflate:big.bin=" + std::string(1000, 'x')});
    // Zip sizes are four bytes, lowest first: 00 00 00 F0 is 0xF0000000 = 4026531840 bytes.
    // Copying by index keeps the zero bytes, which would end a C string.
    const auto patch_size = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) archive[at + i] = "\x00\x00\x00\xF0"[i];
    };
    patch_size(22);  // local header: uncompressed size
    // The size is recorded in the local header and again in the central directory, and a reader
    // may go by either, so both are changed. Offset 22 counts from the archive's start because the
    // only entry comes first; offset 24 counts from the signature found here.
    const auto central = archive.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    patch_size(central + 24);

    TempDir dir;
    // An address-space limit applies to the whole process and would hit the test runner too, so a
    // child takes it and works on its own copy of archive.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Nothing may unwind into the test runner's copy in this process.
        int code = 2;
        try {
            const rlimit limit{512u << 20, 512u << 20};
            ::setrlimit(RLIMIT_AS, &limit);
            const auto result = extract_zip(bytes_of(archive), dir.path());
            code = !result && result.error().message().starts_with("invalid Zip archive: ") ? 0 : 1;
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal fails here
    // as well. The printed number is the raw status: on Linux, exit code 2 shows as 512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
#endif
}

TEST_F(HandOffTest, RefusedBytesStartNothingAndMakeNoFolder) {
    // These two are turned away by their first bytes. The input further down carries a zip
    // signature and fails only when it is unpacked, hence its different message.
    for (const std::string& bytes : {std::string("M"), std::string("\x89PNG\r\n\x1a\nxxxx")}) {
        const auto result = install_bytes(bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "invalid updater binary format");
    }
    const auto broken_zip = install_bytes(std::string("PK\x03\x04 this is no archive", 24));
    ASSERT_FALSE(broken_zip);
    EXPECT_TRUE(broken_zip.error().message().starts_with("invalid Zip archive: ")) << broken_zip.error().message();
    EXPECT_TRUE(m_events.empty());
}

TEST_F(HandOffTest, OnlyVerifiedDownloadsReachTheInstaller) {
    auto& server = test::UpdateServer::shared();
    const test::SigningKey key;
    const std::string package = "MZ verified installer";
    server.route("/handoff/good.exe", {{"status", 200}, {"body", package}});
    server.route("/handoff/tampered.exe", {{"status", 200}, {"body", "MZ verified installer!"}});
    UpdateSettings settings;
    settings.pubkey = key.public_key();
    settings.install_mode = InstallMode::quiet;
    // One signature serves both downloads and only the address changes, so the body received
    // decides the outcome; a single added character breaks it.
    m_info.signature = key.sign(package);

    // The refused download must come first: folders() can show that nothing was written only while
    // no successful install has left its folder behind.
    m_info.download_url = Url::parse(server.url("/handoff/tampered.exe")).value();
    const auto refused = download_and_install(m_info, settings, {}, {}, m_hand_off);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The signature verification failed");
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(folders().empty()) << "nothing may reach the disk";

    m_info.download_url = Url::parse(server.url("/handoff/good.exe")).value();
    ASSERT_TRUE(download_and_install(m_info, settings, {}, {}, m_hand_off));
    const std::vector<std::string> order = {"clean-up", "launch", "exit 0"};
    EXPECT_EQ(m_events, order);
    EXPECT_EQ(test::read_file(m_program), package);
    EXPECT_EQ(m_parameters, R"(/S /R /UPDATE /ARGS --flag "a b")");
}

// Equal arguments must still give two folders. Both exist at the end, so the second call neither
// reused nor replaced the first.
TEST(UpdateFolder, NamesAreFreshEachTime) {
    TempDir temp;
    const auto first = create_update_folder(temp.path(), "Varnel", "1.2.0");
    const auto second = create_update_folder(temp.path(), "Varnel", "1.2.0");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(std::filesystem::is_directory(*first));
    EXPECT_TRUE(std::filesystem::is_directory(*second));
}

}  // namespace
}  // namespace varnel::update
