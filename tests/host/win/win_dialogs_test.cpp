/*
 * Checks the message, missing-runtime and file dialogs without showing one to a user. Most tests
 * build a dialog's configuration or options from a request and compare the Win32 values, or feed a
 * button id into the function that turns it into an answer. Default locations need real files, so
 * a fixture creates a temporary folder for them. The last test runs the whole backend with an
 * owner window that does not exist, and a small queue plays the main loop on which the answer must
 * arrive.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.hpp"
#include "host/win/file_dialogs.hpp"
#include "host/win/task_dialogs.hpp"
#include "host/win/win_dialogs.hpp"
#include "temp_dir.hpp"

namespace varnel::host::win {
namespace {

namespace fs = std::filesystem;

// Owns a copy of the label, because TASKDIALOG_BUTTON holds just a pointer and comparing pointers
// would say nothing about the text.
struct Button {
    int id;
    std::wstring label;
    friend bool operator==(const Button&, const Button&) = default;
};

// The setup behind the configuration must still be alive here, since the labels are read through
// its pointers. With no custom buttons the count is 0 and pButtons is not touched.
std::vector<Button> buttons_of(const TASKDIALOGCONFIG& c) {
    std::vector<Button> out;
    for (UINT i = 0; i < c.cButtons; ++i) out.push_back({c.pButtons[i].nButtonID, c.pButtons[i].pszButtonText});
    return out;
}

// What the message dialog must not have: it is plain text with buttons.
void expect_plain_message_dialog(const TASKDIALOGCONFIG& c) {
    // The task dialog call expects the size of the structure in this field.
    EXPECT_EQ(c.cbSize, sizeof(TASKDIALOGCONFIG));
    // Compared as a whole, so an extra flag fails too; hyperlinks in particular must stay off, or
    // markup in a message would become a link. Allowing cancellation lets Esc and the close box
    // work on a dialog without a Cancel button, and they then report IDCANCEL.
    EXPECT_EQ(c.dwFlags, static_cast<TASKDIALOG_FLAGS>(TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT));
    EXPECT_EQ(c.pszMainInstruction, nullptr);
    EXPECT_EQ(c.pszFooter, nullptr);
    EXPECT_EQ(c.pszExpandedInformation, nullptr);
    EXPECT_EQ(c.pszVerificationText, nullptr);
    EXPECT_EQ(c.cRadioButtons, 0u);
    EXPECT_EQ(c.pfCallback, nullptr);
}

// A set with the system's labels uses common buttons and no custom ones; a set with its own labels
// does the reverse, so its common flags must be 0. The first button is the default in both.
TEST(WinMessageDialog, EachButtonSetHasItsButtonsIdsAndFirstButtonAsDefault) {
    struct Case {
        const char* name;
        MessageButtons buttons;
        TASKDIALOG_COMMON_BUTTON_FLAGS common;
        std::vector<Button> custom;
        int default_button;
    };
    // Custom ids go by the role of a button, not its place: 1001 is the Cancel label both as the
    // second of two and as the third of three, while 1004 and 1008 stand for Yes and No.
    // message_answer relies on the same ids to find the label again.
    const Case cases[] = {
        {"Ok", {MessageButtons::Ok{}}, TDCBF_OK_BUTTON, {}, IDOK},
        {"OkCancel", {MessageButtons::OkCancel{}}, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, {}, IDOK},
        {"YesNo", {MessageButtons::YesNo{}}, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, {}, IDYES},
        {"YesNoCancel",
         {MessageButtons::YesNoCancel{}},
         TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON,
         {},
         IDYES},
        {"OkCustom", {MessageButtons::OkCustom{"Got it"}}, 0, {{1000, L"Got it"}}, 1000},
        {"OkCancelCustom",
         {MessageButtons::OkCancelCustom{"Save", "Discard"}},
         0,
         {{1000, L"Save"}, {1001, L"Discard"}},
         1000},
        {"YesNoCancelCustom",
         {MessageButtons::YesNoCancelCustom{"Keep", "Drop", "Later"}},
         0,
         {{1004, L"Keep"}, {1008, L"Drop"}, {1001, L"Later"}},
         1004},
        {"custom labels keep non-ASCII text",
         {MessageButtons::OkCustom{"Größe ändern ✓"}},
         0,
         {{1000, L"Gr\u00f6\u00dfe \u00e4ndern \u2713"}},
         1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageDialogRequest request;
        request.title = "Title";
        request.message = "Message";
        request.buttons = c.buttons;
        // Kept in a named variable because the configuration points into the setup's own texts and
        // buttons.
        const TaskDialogSetup setup = message_dialog_setup(request, nullptr);
        const TASKDIALOGCONFIG& config = setup.config();
        expect_plain_message_dialog(config);
        EXPECT_EQ(config.dwCommonButtons, c.common);
        EXPECT_EQ(buttons_of(config), c.custom);
        EXPECT_EQ(config.nDefaultButton, c.default_button);
    }
}

TEST(WinMessageDialog, KindPicksTheIconAndTextsAndOwnerArePassedOn) {
    struct Case {
        MessageKind kind;
        PCWSTR icon;
    };
    const Case cases[] = {
        {MessageKind::info, TD_INFORMATION_ICON},
        {MessageKind::warning, TD_WARNING_ICON},
        {MessageKind::error, TD_ERROR_ICON},
    };
    // No window has to stand behind this handle; the dialog is not shown and the value is just
    // compared.
    const HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        MessageDialogRequest request;
        request.title = "Varnel — Ünïcode";
        // Long enough to live on the heap, with a line break and a quote.
        request.message = std::string(100, 'x') + "\n\"quoted\" 𝄞";
        request.kind = c.kind;
        const TaskDialogSetup setup = message_dialog_setup(request, owner);
        const TASKDIALOGCONFIG& config = setup.config();
        EXPECT_EQ(config.pszMainIcon, c.icon);
        EXPECT_EQ(config.hwndParent, owner);
        EXPECT_STREQ(config.pszWindowTitle, L"Varnel \u2014 \u00dcn\u00efcode");
        // The last character lies outside the 16-bit range: four bytes in UTF-8 and two wchar_t
        // units on Windows. A conversion that handles one unit per character would lose it.
        EXPECT_EQ(std::wstring(config.pszContent), std::wstring(100, L'x') + L"\n\"quoted\" \U0001D11E");
    }
}

TEST(WinMessageDialog, MovedSetupStillPointsAtItsOwnTexts) {
    // Short texts sit inside a string object; a setup that kept them inline
    // would leave the configuration pointing at the moved-from object.
    MessageDialogRequest request;
    request.title = "T";
    request.message = "M";
    request.buttons.value = MessageButtons::OkCancelCustom{"A", "B"};
    TaskDialogSetup first = message_dialog_setup(request, nullptr);
    // Goes through both move construction and move assignment, since each could leave the pointers
    // behind in its own way.
    TaskDialogSetup moved = std::move(first);
    // Starts out as a different dialog, so the assignment has to replace an existing title, text
    // and button list, not just fill empty ones.
    TaskDialogSetup assigned = missing_runtime_dialog_setup();
    assigned = std::move(moved);
    const TASKDIALOGCONFIG& config = assigned.config();
    EXPECT_STREQ(config.pszWindowTitle, L"T");
    EXPECT_STREQ(config.pszContent, L"M");
    EXPECT_EQ(buttons_of(config), (std::vector<Button>{{1000, L"A"}, {1001, L"B"}}));
}

// The pressed id is looked up within the button set that was shown. An id that set does not
// contain, such as 1008 for a set of two or 1000 for a system set, must give cancel and not a
// label, and so must 0, the result when the dialog call failed.
TEST(WinMessageDialog, PressedButtonMapsToTheAnswerAndEverythingElseToCancel) {
    using Kind = MessageAnswer::Kind;
    const MessageButtons ok{MessageButtons::Ok{}};
    const MessageButtons yes_no_cancel{MessageButtons::YesNoCancel{}};
    const MessageButtons ok_custom{MessageButtons::OkCustom{"Fine"}};
    const MessageButtons ok_cancel_custom{MessageButtons::OkCancelCustom{"Save", "Discard"}};
    const MessageButtons yes_no_cancel_custom{MessageButtons::YesNoCancelCustom{"Keep", "Drop", "Later"}};
    struct Case {
        const char* name;
        // A reference, so the sets above are named variables that live as long as the table.
        const MessageButtons& buttons;
        int pressed;
        Kind kind;
        std::string label;
    };
    // IDCANCEL and 1001 must stay apart in a custom set: closing the dialog answers cancel without
    // a label, while pressing the second button answers custom with "Discard".
    const Case cases[] = {
        {"OK", ok, IDOK, Kind::ok, ""},
        {"Esc on a single OK", ok, IDCANCEL, Kind::cancel, ""},
        {"Yes", yes_no_cancel, IDYES, Kind::yes, ""},
        {"No", yes_no_cancel, IDNO, Kind::no, ""},
        {"Cancel", yes_no_cancel, IDCANCEL, Kind::cancel, ""},
        {"custom OK", ok_custom, 1000, Kind::custom, "Fine"},
        {"Esc on a single custom OK", ok_custom, IDCANCEL, Kind::cancel, ""},
        {"custom OK of two", ok_cancel_custom, 1000, Kind::custom, "Save"},
        {"custom Cancel label is a label, not Cancel", ok_cancel_custom, 1001, Kind::custom, "Discard"},
        {"closing a custom set", ok_cancel_custom, IDCANCEL, Kind::cancel, ""},
        {"custom Yes", yes_no_cancel_custom, 1004, Kind::custom, "Keep"},
        {"custom No", yes_no_cancel_custom, 1008, Kind::custom, "Drop"},
        {"custom Cancel of three", yes_no_cancel_custom, 1001, Kind::custom, "Later"},
        {"custom id the set does not have", ok_cancel_custom, 1008, Kind::cancel, ""},
        {"custom id on a system set", ok, 1000, Kind::cancel, ""},
        {"failed dialog call", ok_custom, 0, Kind::cancel, ""},
        {"unexpected system result", ok, IDRETRY, Kind::cancel, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageAnswer answer = message_answer(c.pressed, c.buttons);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.label, c.label);
    }
}

TEST(WinMissingRuntimeDialog, ErrorDialogWithTheDownloadLink) {
    const TaskDialogSetup setup = missing_runtime_dialog_setup();
    const TASKDIALOGCONFIG& c = setup.config();
    EXPECT_EQ(c.cbSize, sizeof(TASKDIALOGCONFIG));
    EXPECT_EQ(c.hwndParent, nullptr);
    EXPECT_STREQ(c.pszWindowTitle, L"Error");
    EXPECT_EQ(c.pszMainIcon, TD_ERROR_ICON);
    EXPECT_EQ(c.dwCommonButtons, static_cast<TASKDIALOG_COMMON_BUTTON_FLAGS>(TDCBF_OK_BUTTON));
    EXPECT_EQ(c.cButtons, 0u);
    EXPECT_EQ(c.dwFlags, static_cast<TASKDIALOG_FLAGS>(TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS));
    // The link needs a callback: the task dialog reports a click on it but does not open the
    // address itself.
    EXPECT_NE(c.pfCallback, nullptr);
    EXPECT_EQ(c.pszMainInstruction, nullptr);

    ASSERT_TRUE(webview2_download_url.starts_with("https://"));
    // Widens byte by byte, which is right as long as the address is plain ASCII.
    const std::wstring url(webview2_download_url.begin(), webview2_download_url.end());
    EXPECT_EQ(std::wstring(c.pszContent),
              L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A HREF=\"" +
                  url + L"\">" + url +
                  L"</A>\n\nYou may have it installed on another user account, but it is not available for this one.");
    // Other notifications must not close or change the dialog.
    for (UINT notification : {TDN_CREATED, TDN_BUTTON_CLICKED, TDN_DESTROYED}) {
        // S_OK lets the dialog go on with its default handling, so the OK button still closes it.
        // The window handle is null here, so the callback must not depend on it for these
        // notifications.
        EXPECT_EQ(c.pfCallback(nullptr, notification, IDOK, 0, 0), S_OK);
    }
}

// The extensions of a filter become patterns joined by semicolons: png and jpg give "*.png;*.jpg",
// and "*" gives "*.*". The default extension is the first one of the first filter; if that filter
// has none, later filters are not consulted. Without filters a single "All Files" entry is
// supplied and no default extension.
TEST(WinFileDialog, TypeListAndDefaultExtensionFromTheFilters) {
    using Entries = std::vector<std::pair<std::wstring, std::wstring>>;
    struct Case {
        const char* name;
        std::vector<FileFilter> filters;
        Entries entries;
        std::optional<std::wstring> default_extension;
    };
    const Case cases[] = {
        {"no filters", {}, {{L"All Files", L"*.*"}}, std::nullopt},
        {"one filter", {{"Images", {"png", "jpg"}}}, {{L"Images", L"*.png;*.jpg"}}, L"png"},
        {"several filters, first one decides",
         {{"Text", {"txt"}}, {"Anything", {"*"}}},
         {{L"Text", L"*.txt"}, {L"Anything", L"*.*"}},
         L"txt"},
        {"first filter without extensions",
         {{"None", {}}, {"Docs", {"doc"}}},
         {{L"None", L""}, {L"Docs", L"*.doc"}},
         std::nullopt},
        {"non-ASCII names", {{"Bilder ✓", {"jpeg"}}}, {{L"Bilder \u2713", L"*.jpeg"}}, L"jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileTypeList list = file_type_list(c.filters);
        EXPECT_EQ(list.entries, c.entries);
        EXPECT_EQ(list.default_extension, c.default_extension);
    }
}

// With neither choice the result is nullopt, not 0, so the caller can tell keeping the dialog's
// own options from setting an empty set. Both choices together give both bits.
TEST(WinFileDialog, OptionSetReplacesTheDefaultsOnlyForSeveralPicksOrFolders) {
    EXPECT_EQ(open_dialog_options(false, false), std::nullopt);
    EXPECT_EQ(open_dialog_options(true, false), std::optional<std::uint32_t>(FOS_ALLOWMULTISELECT));
    EXPECT_EQ(open_dialog_options(false, true), std::optional<std::uint32_t>(FOS_PICKFOLDERS));
    EXPECT_EQ(open_dialog_options(true, true), std::optional<std::uint32_t>(FOS_PICKFOLDERS | FOS_ALLOWMULTISELECT));
}

// default_location looks at the disk to tell a folder from a file or a missing path, so the test
// needs an existing folder and an existing file.
class DefaultLocationTest : public testing::Test {
protected:
    void SetUp() override {
        auto temp = os::temp_directory();
        // A fatal failure in SetUp keeps the test body from running, so the body can rely on
        // m_dir.
        ASSERT_TRUE(temp.has_value());
        m_temp.emplace(*temp, "varnel-dialog-test-");
        m_dir = m_temp->path();
        fs::create_directories(m_dir / "folder");
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the test looks at it.
        std::ofstream(m_dir / "file.txt") << "x";
    }
    // Optional because the directory can be created only once its parent is known; it is kept as a
    // member so that the folder lasts through the test body.
    std::optional<test_support::TempDir> m_temp;
    fs::path m_dir;
};

TEST_F(DefaultLocationTest, FilesAndMissingPathsSplitFoldersDoNot) {
    const std::wstring dir = m_dir.wstring();
    std::string dir_slashes = m_dir.string();
    for (auto& ch : dir_slashes) {
        if (ch == '\\') ch = '/';
    }
    struct Case {
        const char* name;
        std::string path;
        bool pick_folders;
        std::optional<std::wstring> folder;
        std::optional<std::wstring> file_name;
    };
    // An existing folder is kept whole; another path is split at its last separator into folder
    // and file name. Picking folders changes that for a file: "file.txt" is dropped and its folder
    // remains. A verbatim share loses its prefix but keeps two leading backslashes, so
    // "\\\\?\\UNC\\varnel-nowhere\\share" becomes "\\\\varnel-nowhere\\share". A bare name has no
    // separator and so gives no folder.
    const Case cases[] = {
        {"existing file", m_dir.string() + "\\file.txt", false, dir, L"file.txt"},
        {"missing file", m_dir.string() + "\\new.txt", false, dir, L"new.txt"},
        {"existing folder", m_dir.string() + "\\folder", false, dir + L"\\folder", std::nullopt},
        {"forward slashes become backslashes", dir_slashes + "//new.txt", false, dir, L"new.txt"},
        {"folder pick never names a file", m_dir.string() + "\\file.txt", true, dir, std::nullopt},
        {"verbatim folder loses its prefix", "\\\\?\\" + m_dir.string() + "\\folder", false, dir + L"\\folder",
         std::nullopt},
        // Regression: cutting four characters made "UNC\\server\\share", a
        // relative path.
        {"verbatim share becomes a plain share", "\\\\?\\UNC\\varnel-nowhere\\share\\new.txt", false,
         L"\\\\varnel-nowhere\\share", L"new.txt"},
        {"bare name has no folder", "report.pdf", false, std::nullopt, L"report.pdf"},
        {"drive root", "C:\\", false, L"C:\\", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DefaultLocation location = default_location(c.path, c.pick_folders);
        EXPECT_EQ(location.folder, c.folder);
        EXPECT_EQ(location.file_name, c.file_name);
    }
}

// A stand-in main loop: posted work runs on the thread that drains it.
class MainQueue {
public:
    // May be called from another thread; the lock guards the queue and the notification wakes
    // run_until if it is waiting.
    bool post(std::function<void()> work) {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        m_ready.notify_all();
        return true;
    }
    // Runs posted work until `done` holds or the time is up.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_mutex);
        // The condition is evaluated with the mutex held, so it must not post work itself, or it
        // would block on the same mutex.
        while (!done()) {
            // The predicate covers both a spurious wake-up and work posted before the wait began.
            // False means the deadline passed with the queue still empty; the limit does not
            // interrupt work that is running.
            if (m_work.empty() && !m_ready.wait_until(lock, deadline, [&] { return !m_work.empty(); })) return false;
            auto work = std::move(m_work.front());
            m_work.pop_front();
            // Released while the work runs, so that the work, or another thread meanwhile, can
            // post more without a deadlock.
            lock.unlock();
            work();
            lock.lock();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_work;
};

TEST(WinDialogBackend, DialogThatCannotBeShownAnswersCancelOnTheMainThread) {
    // An owner window that does not exist makes the task dialog fail at once
    // instead of waiting for a user.
    MainQueue queue;
    WinDialogEnvironment env;
    // The queue is declared before the environment and the backend, so it is destroyed after them
    // and the captured reference stays valid for them.
    env.post_to_main = [&](std::function<void()> work) { return queue.post(std::move(work)); };
    std::string asked_label;
    env.owner_window = [&](std::string_view label) -> void* {
        asked_label = label;
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDEAD0));
    };
    auto backend = make_win_dialog_backend(env);

    MessageDialogRequest request;
    request.message = "Hi";
    request.buttons.value = MessageButtons::OkCancelCustom{"Save", "Discard"};
    request.owner_window = "main";
    int calls = 0;
    MessageAnswer answer;
    // Starts with a value the test does not expect, so the cancel checked below must have come
    // from the callback.
    answer.kind = MessageAnswer::Kind::ok;
    std::thread::id answered_on;
    backend->show_message(request, [&](MessageAnswer a) {
        ++calls;
        answer = std::move(a);
        answered_on = std::this_thread::get_id();
    });
    // Runs the posted work on this thread, which makes it the main thread of the test. The
    // callback and the condition both run here, so the plain variables they share need no lock.
    // The limit turns an answer that does not come into a failure instead of a hang.
    ASSERT_TRUE(queue.run_until([&] { return calls > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(asked_label, "main");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer.kind, MessageAnswer::Kind::cancel);
    // The answer must have gone through post_to_main; a callback made directly from another thread
    // would show a different id here.
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace varnel::host::win
