// The Windows machine data directory, its access rule, and the configuration stored with
// DPAPI for the service's account.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

#include "core/files.h"
#include "core/wide_windows.h"
#include "helper_test_windows.h"
#include "sys/win_handles_windows.h"
#include "test_util.h"
#include "tunnel/config_protect.h"
#include "tunnel/config_store.h"
#include "tunnel/machine_dir.h"

namespace velmaro::test {
namespace {

constexpr char kKeyA[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// The private key in sample(), kept different from kKeyA so that finding this text in a stored
// file points to the private key and not to one of the peer's keys.
constexpr char kKeyB[] = "YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI=";

// Every spelling has to reduce to one form: in D:/Data//x/.. the slashes are turned, the doubled
// one is merged and x is cancelled by the two dots, which leaves D:\Data before the folder name is
// added. An empty variable counts the same as a missing one, and both give the C:\ProgramData
// default.
TEST(DataRootWindows, ProgramDataOrItsDefault) {
    struct {
        std::optional<std::wstring> programData;
        std::string want;
    } cases[] = {
        {L"D:\\Data", "D:\\Data\\VELMARO VPN"},         {L"D:\\Data\\", "D:\\Data\\VELMARO VPN"},
        {L"D:/Data//x/..", "D:\\Data\\VELMARO VPN"},    {L"", "C:\\ProgramData\\VELMARO VPN"},
        {std::nullopt, "C:\\ProgramData\\VELMARO VPN"},
    };
    for (const auto& c : cases) {
        ScopedEnvW env(L"ProgramData", c.programData);
        EXPECT_EQ(dataRoot(), c.want) << narrow(c.programData.value_or(L"(unset)"));
    }
    ScopedEnvW env(L"ProgramData", L"D:\\Data");
    EXPECT_EQ(configPath(), "D:\\Data\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi");
}

// A data directory of the test's own: ProgramData points into a temporary folder.
class MachineStoreWindows : public ::testing::Test {
protected:
    MachineStoreWindows() : env(L"ProgramData", widen(tmp.str())) {}
    static WgConfig sample() {
        WgConfig c;
        // Has to match the base name of velmarovpn.conf.dpapi: the name is sealed in as the
        // description, and loadConfig refuses a file whose description and file name differ.
        c.name = "velmarovpn";
        c.privateKey = kKeyB;
        c.addresses = {"10.66.0.2/32"};
        c.dns = {"10.66.0.1"};
        c.peers.push_back(WgPeer{.publicKey = kKeyA,
                                 .presharedKey = kKeyA,
                                 .endpoint = "127.0.0.1:51820",
                                 .allowedIps = {"0.0.0.0/0", "::/0"},
                                 .persistentKeepalive = 25});
        return c;
    }
    // Gives the bare names of one level, subfolders included. The iteration order is unspecified,
    // so comparing the result with a literal list suits one expected entry but not several.
    static std::vector<std::string> filesIn(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        return out;
    }
    // Must stay declared before env: members are built in this order, and env's initialiser
    // already reads tmp.str(). Destruction runs the other way, so env goes first, while the folder
    // still exists.
    TempDir tmp;
    ScopedEnvW env;
};

TEST_F(MachineStoreWindows, SavedConfigurationLoadsBackAndIsNotInTheClear) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    auto bytes = readFile(configPath());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->find(kKeyB), std::string::npos);
    EXPECT_EQ(bytes->find("PrivateKey"), std::string::npos);

    // Unsealed here without loadConfig, so that the description can be checked by itself. The
    // equality with sample() further down then covers the configuration as a whole.
    auto plain = unprotectMachineData(*bytes);
    ASSERT_TRUE(plain) << plain.error().text;
    EXPECT_EQ(plain->description, "velmarovpn");
    auto loaded = loadConfig(configPath());
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, sample());
}

TEST_F(MachineStoreWindows, SavingAgainReplacesTheFileWhole) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    WgConfig changed = sample();
    // Differs from sample(), so the load at the end tells the second save from the first.
    changed.peers[0].endpoint = "127.0.0.2:51821";
    ASSERT_TRUE(saveConfig(changed));
    EXPECT_EQ(filesIn(dataRoot() + "\\Configurations"),
              std::vector<std::string>{"velmarovpn.conf.dpapi"})
        << "no temporary file is left behind";
    auto loaded = loadConfig(configPath());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->peers[0].endpoint, "127.0.0.2:51821");
}

TEST_F(MachineStoreWindows, AFileIsOnlyValidUnderItsOwnName) {
    ASSERT_TRUE(prepareDataDir());
    // The same text is sealed in each case, so a refusal can come only from the pairing of
    // description and file name. Calling protectMachineData and writeFile directly lets a case
    // choose both freely.
    const std::string text = renderWgQuick(sample());
    const std::string dir = dataRoot() + "\\Configurations\\";
    struct {
        std::string file;
        std::string description;
        bool loads;
    } cases[] = {
        {"velmarovpn.conf.dpapi", "velmarovpn", true},
        {"velmarovpn.conf.dpapi", "other", false},
        {"velmarovpn.conf.dpapi", "", false},
        {"velmarovpn.conf.dpapi", "VELMAROVPN", false},
        {"other.conf.dpapi", "velmarovpn", false}, // a renamed copy of the real one
    };
    // The comparison minds case: VELMAROVPN is refused for velmarovpn.conf.dpapi, although Windows
    // file names ignore case. An empty description is a mismatch too, not a wildcard.
    for (const auto& c : cases) {
        auto sealed = protectMachineData(text, c.description);
        ASSERT_TRUE(sealed);
        ASSERT_TRUE(writeFile(dir + c.file, *sealed));
        auto loaded = loadConfig(dir + c.file);
        EXPECT_EQ(loaded.has_value(), c.loads) << c.file << " / " << c.description;
        // error() may be read only from a failed result. If a case loads that should not, the
        // expectation above has already reported it.
        if (!c.loads && !loaded) {
            EXPECT_EQ(loaded.error().text, "la configuration ne correspond pas au nom du tunnel");
        }
    }
}

TEST_F(MachineStoreWindows, DamagedFileIsRejected) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    auto bytes = readFile(configPath());
    ASSERT_TRUE(bytes);
    // Hits the first, a middle and the last byte: in a file of 300 bytes, offsets 0, 150 and 299.
    // XOR with a nonzero value changes a byte whatever it holds, and each pass starts from a fresh
    // copy, so exactly one byte is wrong.
    for (size_t at : {size_t{0}, bytes->size() / 2, bytes->size() - 1}) {
        std::string damaged = *bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        ASSERT_TRUE(writeFile(configPath(), damaged));
        EXPECT_FALSE(loadConfig(configPath())) << "byte " << at;
    }
    // An empty file must fail as a damaged one does, not load as a configuration without settings.
    ASSERT_TRUE(writeFile(configPath(), ""));
    EXPECT_FALSE(loadConfig(configPath()));
}

TEST_F(MachineStoreWindows, DeletingTellsAMissingFileApart) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    ASSERT_TRUE(deleteConfig("velmarovpn"));
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    auto again = deleteConfig("velmarovpn");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().notFound);
}

TEST_F(MachineStoreWindows, LockDirNeedsARealDirectory) {
    auto missing = lockDir(tmp.file("absent"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().notFound);

    ASSERT_TRUE(writeFile(tmp.file("plain"), "x"));
    EXPECT_FALSE(lockDir(tmp.file("plain")));

    ASSERT_TRUE(makeDirs(tmp.file("target")));
    // Making a symbolic link can need a privilege that the account lacks. This last check is then
    // passed over, while those for the missing path and the plain file still count.
    if (::CreateSymbolicLinkW(widen(tmp.file("link")).c_str(), widen(tmp.file("target")).c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        DWORD attrs = ::GetFileAttributesW(widen(tmp.file("link")).c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, so the reparse bit alone would also be found
        // for a path that could not be read. It has to be ruled out first.
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            EXPECT_FALSE(lockDir(tmp.file("link"))) << "a link in place of the directory";
        }
    }
}

// The directory's owner and list in SDDL.
std::string securityOf(const std::string& path) {
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    LocalMem<PSECURITY_DESCRIPTOR> sd;
    ::GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr,
                            nullptr, sd.out());
    LocalMem<LPWSTR> text;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.get(), SDDL_REVISION_1, what,
                                                           text.out(), nullptr);
    // A null text becomes an empty string, which equals none of the SDDL strings the tests expect,
    // so a failed conversion shows up as a mismatch.
    return text.get() ? narrow(text.get()) : std::string();
}

// Whether the list lets everyone change the object or its content. Wine keeps of a list
// only what Unix modes hold, so this is what both Windows and Wine can tell.
bool everyoneMayWrite(const std::string& path) {
    PACL acl = nullptr;
    // Owns the memory that acl points into, so it has to live until the loop over the entries is
    // done.
    LocalMem<PSECURITY_DESCRIPTOR> sd;
    if (::GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &acl, nullptr, sd.out()) != ERROR_SUCCESS)
        return false;
    if (!acl)
        return true; // no list at all: everything is allowed
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    ::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    // An entry may carry generic rights instead of file rights. The mapping turns GENERIC_ALL into
    // FILE_ALL_ACCESS, for example, so that the test of single write bits below can see it.
    GENERIC_MAPPING files{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* raw = nullptr;
        ::GetAce(acl, i, &raw);
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        ACCESS_MASK mask = ace->Mask;
        ::MapGenericMask(&mask, &files);
        // The type is tested first because SidStart lies at this place only in the plain entry
        // types. On a directory the two data bits mean adding files and subfolders. WRITE_DAC and
        // WRITE_OWNER count as well, since either lets the holder grant itself the rest. Deny
        // entries are not weighed against an allowing one.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ::EqualSid(&ace->SidStart, everyone) &&
            (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER)))
            return true;
    }
    return false;
}

// Returns void because the ASSERT macros leave the enclosing function with a plain return.
void loosen(const std::string& path) {
    // Everyone may do anything, and the parent's entries are inherited again.
    LocalMem<PSECURITY_DESCRIPTOR> loose;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", SDDL_REVISION_1, loose.out(),
        nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(loose.get(), &present, &acl, &defaulted));
    ASSERT_EQ(
        ::SetNamedSecurityInfoW(const_cast<LPWSTR>(widen(path).c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr),
        static_cast<DWORD>(ERROR_SUCCESS));
    // Proves that the loosening took effect. Without it, a list that never changed would let the
    // later check for a tightened directory pass with nothing tested.
    ASSERT_TRUE(everyoneMayWrite(path)) << path;
}

TEST_F(MachineStoreWindows, PrepareTwiceAndOnALoosenedDirectory) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(prepareDataDir());
    const std::string configs = dataRoot() + "\\Configurations";
    EXPECT_TRUE(std::filesystem::is_directory(configs));
    ASSERT_TRUE(writeFile(configs + "\\left-over", "x"));

    // Loosened by hand, the directory and what lies below it, as a folder made by a user
    // before the installation would be.
    for (const auto& p : {dataRoot(), configs, configs + "\\left-over"})
        loosen(p);
    // Has to repair existing objects, not just new ones: the root, the subfolder and the file
    // inside it were each opened up separately.
    ASSERT_TRUE(prepareDataDir());
    for (const auto& p : {dataRoot(), configs, configs + "\\left-over"})
        EXPECT_FALSE(everyoneMayWrite(p)) << p;
    if (!runningOnWine()) {
        // The root is owned by SYSTEM and protected (P), so nothing flows in from ProgramData, and
        // its two full-access entries pass down to folders and files (OICI). The subfolder is not
        // protected and holds the same two entries marked as inherited (ID). The entry for
        // Everyone (WD) that loosen() set is gone from both.
        EXPECT_EQ(securityOf(dataRoot()), "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
        EXPECT_EQ(securityOf(configs), "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)");
    }
}

// Makes `link` a link to the directory `target`: on Wine a Unix symbolic link (which it shows
// as a reparse point; its own CreateSymbolicLinkW makes nothing), on Windows a symbolic link.
bool plantDirLink(const std::string& link, const std::string& target) {
    if (!runningOnWine())
        return ::CreateSymbolicLinkW(widen(link).c_str(), widen(target).c_str(),
                                     SYMBOLIC_LINK_FLAG_DIRECTORY |
                                         SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const std::string from = unixPath(target);
    const std::string dir = unixPath(std::filesystem::path(link).parent_path().string());
    if (from.empty() || dir.empty())
        return false;
    // Only the parent folder exists at this point, so its Unix path is taken and the link's name
    // appended. The string is not const because CreateProcessW may write into its command line
    // buffer.
    std::wstring cmd = L"Z:\\bin\\ln -s \"" + widen(from) + L"\" \"" + widen(dir) + L"/" +
                       std::filesystem::path(link).filename().wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return false;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    ::WaitForSingleObject(process.get(), 10000);
    // Wine's listing of the folder can lag behind a link another process just made: the
    // check under test lists folders, so the link counts as planted once the listing has it.
    const std::filesystem::path planted(widen(link));
    // At most 100 rounds with pauses of 20 ms, so about two seconds, and it ends at the first
    // listing that holds the name.
    for (int i = 0; i < 100; ++i) {
        WIN32_FIND_DATAW found{};
        HANDLE h = ::FindFirstFileW((planted.parent_path() / L"*").c_str(), &found);
        bool listed = false;
        if (h != INVALID_HANDLE_VALUE) {
            do
                listed = listed || planted.filename().wstring() == found.cFileName;
            while (::FindNextFileW(h, &found));
            ::FindClose(h);
        }
        if (listed)
            break;
        ::Sleep(20);
    }
    return ::GetFileAttributesW(widen(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT;
}

TEST_F(MachineStoreWindows, ReparsePointsBelowTheDirectoryAreRefused) {
    ASSERT_TRUE(makeDirs(tmp.file("elsewhere")));
    struct {
        const char* name;
        std::string link; // below the data directory
    } cases[] = {
        {"in place of Configurations", "Configurations"},
        {"deeper inside", "Configurations\\nested\\deeper"},
    };
    for (const auto& c : cases) {
        // Each case in a ProgramData of its own.
        ScopedEnvW programData(L"ProgramData", widen(tmp.file(c.name)));
        const std::string link = dataRoot() + "\\" + c.link;
        // Makes the parent and not the link's own path, which has to be free. For the first case
        // that is the data directory itself, for the second Configurations\nested.
        ASSERT_TRUE(makeDirs(std::filesystem::path(link).parent_path().string()));
        if (!plantDirLink(link, tmp.file("elsewhere")))
            GTEST_SKIP() << "cannot make a directory link here";
        auto r = prepareDataDir();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().sysCode, 4395) << c.name; // ERROR_REPARSE_POINT_ENCOUNTERED
    }
    // The loop's ProgramData is out of scope here, so the fixture's own folder applies again, and
    // no link was planted below it.
    EXPECT_TRUE(prepareDataDir()) << "a directory without links is prepared";
}

} // namespace
} // namespace velmaro::test
