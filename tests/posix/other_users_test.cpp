// The stand-in on a computer shared with other local users, and beside careless processes of
// the same user: what a child inherits, what a command line shows, which names another user
// can plant and which folders he can read. Acting as other users needs root; the tests that do
// are skipped otherwise.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <grp.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../platform/support/temp_folder.h"
#include "net/loopback_server.h"
#include "platform/child_process.h"
#include "platform/instance.h"
#include "platform/session.h"
#include "platform/shell.h"
#include "platform/update_handoff.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

// Two users that nobody else on a test machine is: the user of the program and the intruder.
constexpr uid_t USER = 54321;
constexpr uid_t INTRUDER = 65534;

bool is_root() {
    return ::geteuid() == 0;
}

// Runs `work` in a child process as `uid`; its result, or -1 when it did not end normally.
int run_as(uid_t uid, const std::function<int()>& work) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string wait_for_text(const std::filesystem::path& file) {
    for (int i = 0; i < 250; ++i) {
        std::string text = text_of(file);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(20ms);
    }
    return text_of(file);
}

// A browser that writes down its arguments and then the targets of its descriptors.
std::filesystem::path recording_browser(const std::filesystem::path& folder) {
    const auto browser = folder / "browser";
    const auto record = folder / "record";
    {
        std::ofstream script(browser);
        script << "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg $a\"; done\n"
               << "  for f in /proc/$$/fd/*; do echo \"fd $(readlink \"$f\")\"; done\n"
               << "} > '" << record.string() << ".part'\nmv '" << record.string() << ".part' '"
               << record.string() << "'\n";
    }
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    return record;
}

// A listener with one accepted connection waiting for its head, and a socket opened the way a
// library would open it (without close-on-exec): the program's sockets of every kind.
struct OpenSockets {
    OpenSockets() {
        server.emplace(std::move(LoopbackServer::open().value()));
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::send(client, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        library = ::socket(AF_INET, SOCK_STREAM, 0);
        std::this_thread::sleep_for(200ms);  // the server's thread accepts meanwhile
    }
    ~OpenSockets() {
        ::close(client);
        ::close(library);
    }
    std::optional<LoopbackServer> server;
    int client = -1;
    int library = -1;
};

std::size_t socket_lines(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("socket:", at)) != std::string::npos; ++at) ++count;
    return count;
}

TEST(OtherUsers, AStartedChildHoldsNoSocketOfTheProgram) {
    OpenSockets sockets;
    // The program itself holds them (the check below would see them if they were passed on).
    auto own = run_child_to_end(
        ChildCommand{.program = "/bin/sh",
                     .arguments = {"-c", "for f in /proc/" + std::to_string(::getpid()) +
                                             "/fd/*; do readlink \"$f\"; done"}});
    ASSERT_TRUE(own);
    EXPECT_GE(socket_lines(std::string(own->output.begin(), own->output.end())), 3u);

    // rclone and the identification run start this way.
    auto child = run_child_to_end(
        ChildCommand{.program = "/bin/sh",
                     .arguments = {"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"}});
    ASSERT_TRUE(child);
    EXPECT_EQ(socket_lines(std::string(child->output.begin(), child->output.end())), 0u)
        << std::string(child->output.begin(), child->output.end());

    // The browser of a sign-in: the callback's listener stays with the program.
    TempFolder folder;
    const auto record = recording_browser(folder.path());
    ::setenv("BROWSER", (folder.path() / "browser").c_str(), 1);
    auto opened = shell_open(folder.path().string());
    ::unsetenv("BROWSER");
    ASSERT_TRUE(opened) << opened.error().full_form();
    const std::string seen = wait_for_text(record);
    EXPECT_NE(seen.find("fd "), std::string::npos) << seen;
    EXPECT_EQ(socket_lines(seen), 0u) << seen;
}

TEST(OtherUsers, TheSignInAddressNeverAppearsOnACommandLine) {
    TempFolder runtime;
    TempFolder folder;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::chmod(runtime.path().c_str(), 0700);
    const auto record = recording_browser(folder.path());
    ::setenv("BROWSER", (folder.path() / "browser").c_str(), 1);
    const std::string address =
        "https://tarvo.example/api/auth/oauth2/authorize?response_type=code&client_id=c-17"
        "&state=S7tate&code_challenge=Ch4llenge&code_challenge_method=S256"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback";
    auto opened = shell_open(address);
    ::unsetenv("BROWSER");
    ASSERT_TRUE(opened) << opened.error().full_form();
    const std::string seen = wait_for_text(record);
    for (const char* secret : {"c-17", "S7tate", "Ch4llenge", "oauth2"})
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " in " << seen;

    // The browser got a page of the user's own that forwards to the address.
    const auto start = seen.find("arg ") + 4;
    const std::filesystem::path page = seen.substr(start, seen.find('\n', start) - start);
    EXPECT_EQ(page.parent_path(), runtime.path());
    EXPECT_EQ(mode_of(page), 0600u);
    std::string forwarded = text_of(page);
    for (std::size_t at; (at = forwarded.find("&amp;")) != std::string::npos;)
        forwarded.replace(at, 5, "&");
    EXPECT_NE(forwarded.find("content=\"0;url=" + address + "\""), std::string::npos) << forwarded;
    ::unsetenv("XDG_RUNTIME_DIR");

    // A web address in any letter case is one; a folder goes as it is.
    ::setenv("BROWSER", (folder.path() / "browser").c_str(), 1);
    std::filesystem::remove(record);
    ASSERT_TRUE(shell_open(folder.path().string()));
    ::unsetenv("BROWSER");
    EXPECT_NE(wait_for_text(record).find("arg " + folder.path().string() + "\n"),
              std::string::npos);
}

TEST(OtherUsers, FoldersTheProgramMakesAreTheUsersAlone) {
    TempFolder base;
    const mode_t before = ::umask(022);
    ::chmod(base.path().c_str(), 0755);
    const auto data = base.path() / "local" / "Tarvo" / "Drive";
    auto made = create_folders(data / "cache" / "0c7e1f52-93a4-4c37-9d1a-8d2cbbb0c0e1");
    auto again = create_folders(data / "updates");
    ::umask(before);
    ASSERT_TRUE(made) << made.error().full_form();
    ASSERT_TRUE(again) << again.error().full_form();
    EXPECT_EQ(mode_of(base.path()), 0755u) << "a folder that was there stays as it was";
    for (const auto& folder :
         {base.path() / "local", base.path() / "local" / "Tarvo", data, data / "cache",
          data / "cache" / "0c7e1f52-93a4-4c37-9d1a-8d2cbbb0c0e1", data / "updates"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;

    // A file in a folder's place is refused, as are folders below it.
    std::ofstream(base.path() / "file") << "x";
    EXPECT_FALSE(create_folders(base.path() / "file"));
    EXPECT_FALSE(create_folders(base.path() / "file" / "below"));
}

// The user's home as the user's own, for a child running as USER.
struct UserHome {
    UserHome() {
        ::chown(folder.path().c_str(), USER, USER);
        ::chmod(folder.path().c_str(), 0700);
    }
    std::filesystem::path local() const { return folder.path() / "local"; }
    TempFolder folder;
};

TEST(OtherUsers, NamesPlantedInTheSharedTemporaryFolderDoNotStopTheProgram) {
    if (!is_root()) GTEST_SKIP() << "acting as two other users needs root";
    UserHome home;
    const std::string prefix = "/tmp/tarvo-drive-" + std::to_string(USER);
    for (const char* suffix : {".lock", ".activate"}) std::filesystem::remove(prefix + suffix);
    int planted = run_as(INTRUDER, [&] {
        for (const char* suffix : {".lock", ".activate"})
            if (::close(::open((prefix + suffix).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600)) != 0)
                return 1;
        return 0;
    });
    int role = run_as(USER, [&] {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("LOCALAPPDATA", home.local().c_str(), 1);
        auto acquired = acquire_instance({"p", "--background"});
        if (!acquired) {
            std::fprintf(stderr, "%s\n", acquired.error().full_form().c_str());
            return 1;
        }
        return std::holds_alternative<Primary>(*acquired) ? 0 : 2;
    });
    for (const char* suffix : {".lock", ".activate"}) std::filesystem::remove(prefix + suffix);
    ASSERT_EQ(planted, 0);
    EXPECT_EQ(role, 0);
    // The lock and the FIFO went to a folder only the user can enter.
    const auto run = home.local() / "Tarvo" / "run";
    EXPECT_EQ(mode_of(run), 0700u);
    struct stat info {};
    ASSERT_EQ(::stat(run.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, USER);
    EXPECT_TRUE(std::filesystem::exists(run / ("tarvo-drive-" + std::to_string(USER) + ".lock")));
}

TEST(OtherUsers, AnotherUserCannotReadTheSignInPage) {
    if (!is_root()) GTEST_SKIP() << "acting as two other users needs root";
    UserHome home;
    TempFolder browser_folder;
    ::chmod(browser_folder.path().c_str(), 0777);
    const auto record = recording_browser(browser_folder.path());
    ::chmod((browser_folder.path() / "browser").c_str(), 0755);
    int opened = run_as(USER, [&] {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("LOCALAPPDATA", home.local().c_str(), 1);
        ::setenv("BROWSER", (browser_folder.path() / "browser").c_str(), 1);
        return shell_open("https://tarvo.example/authorize?state=S7tate") ? 0 : 1;
    });
    ASSERT_EQ(opened, 0);
    const std::string seen = wait_for_text(record);
    const auto start = seen.find("arg ") + 4;
    const std::string page = seen.substr(start, seen.find('\n', start) - start);
    EXPECT_NE(text_of(page).find("S7tate"), std::string::npos) << "root reads it: " << page;
    int read = run_as(INTRUDER, [&] {
        int fd = ::open(page.c_str(), O_RDONLY);
        return fd < 0 ? 0 : 1;
    });
    EXPECT_EQ(read, 0) << "the intruder opened " << page;
}

TEST(OtherUsers, AnUpdateEventNameAnotherUserPlantedDoesNotBlockTheHandOff) {
    if (!is_root()) GTEST_SKIP() << "acting as another user needs root";
    TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::uint32_t id = current_process_id();
    // The intruder plants every name he can for this process: a semaphore in /dev/shm, and a
    // file in the shared temporary folder.
    const std::string semaphore = "/TarvoDriveUpdate-" + std::to_string(id);
    ::sem_unlink(semaphore.c_str());
    int planted = run_as(INTRUDER, [&] {
        sem_t* made = ::sem_open(semaphore.c_str(), O_CREAT | O_EXCL, 0644, 0);
        return made == SEM_FAILED ? 1 : 0;
    });
    auto event = UpdateEvent::create(id);
    ::sem_unlink(semaphore.c_str());
    ASSERT_EQ(planted, 0);
    ASSERT_TRUE(event.has_value()) << event.error().code;

    // The protocol still holds: a second hand-off of the same process is refused while the
    // first lives, the updater's signal reaches the waiter, and the name goes with its owner.
    auto second = UpdateEvent::create(id);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().already_exists);
    auto opened = UpdateEvent::open(id);
    ASSERT_TRUE(opened) << opened.error().full_form();
    EXPECT_FALSE(event->wait(50ms));
    ASSERT_TRUE(opened->signal());
    EXPECT_TRUE(event->wait(50ms));
    EXPECT_TRUE(event->wait(0ms)) << "it stays signalled";
    { auto gone = std::move(*event); }
    EXPECT_FALSE(UpdateEvent::open(id).has_value());
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(OtherUsers, AnUpdateEventLeftByAProgramThatDiedIsTakenOver) {
    TempFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::chmod(runtime.path().c_str(), 0700);
    const std::uint32_t id = 4'000'000'000u;
    std::ofstream(runtime.path() / ("TarvoDriveUpdate-" + std::to_string(id))) << "1";
    auto event = UpdateEvent::create(id);
    ASSERT_TRUE(event.has_value()) << event.error().code;
    EXPECT_FALSE(event->wait(0ms)) << "a new event starts not signalled";
    ::unsetenv("XDG_RUNTIME_DIR");
}

// Deleting the data folder while the drive is mounted must not let a second copy take the
// session and mount the same account on the same cache beside the first.
TEST(OtherUsers, TheSessionLockComesBackWhenTheDataFolderIsDeleted) {
    TempFolder base;
    const auto data = base.path() / "Tarvo" / "Drive";
    ASSERT_TRUE(create_folders(data));
    auto held = open_session_lock(data);
    ASSERT_TRUE(held) << held.error().full_form();
    std::filesystem::remove_all(base.path() / "Tarvo");
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        std::this_thread::sleep_for(20ms);
        if (!std::filesystem::exists(data / "session.lock")) continue;
        refused = !open_session_lock(data).has_value();
    }
    EXPECT_TRUE(refused) << "a second copy took the session";
    held->close();
    EXPECT_TRUE(open_session_lock(data).has_value()) << "closing the lock releases it";
}

}  // namespace
}  // namespace tarvo
