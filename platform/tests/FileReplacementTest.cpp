// The one file replacement: what each kind of target is left as after a
// write, and that no way a write can end harms it or leaves a file behind.
// Each test runs twice: with unnamed new files, and with named ones as on a
// file system without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/FileReplacement.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kff_test::FileKind;
using kff_test::FolderNames;
using kff_test::ReadBytes;
using kff_test::WriteBytes;

// Bytes that span several chunks of the writes, none of them alike.
Bytes Noise(size_t size) {
    Bytes bytes(size);
    uint32_t x = 2463534242u;
    for (uint8_t& b : bytes) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = static_cast<uint8_t>(x);
    return bytes;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A whole write; the system's reason of a failure in `error`.
bool WriteWhole(const std::string& path, const Bytes& bytes, int* error) {
    CFileReplacement out;
    const bool ok = out.Begin(path.c_str()) && out.Write(bytes.data(), bytes.size()) && out.Commit();
    *error = ok ? 0 : out.Error();
    return ok;
}

// Everything a FIFO or a socket receives until the writer closes it.
class CReceiver {
public:
    // A reader of the FIFO at `path`.
    static CReceiver* Fifo(const std::string& path) {
        auto* r = new CReceiver;
        r->m_thread = std::thread([r, path] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            r->Drain(fd);
        });
        return r;
    }
    // A listening socket at `path` that takes one connection.
    static CReceiver* Socket(const std::string& path) {
        auto* r = new CReceiver;
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        r->m_thread = std::thread([r, listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            r->Drain(fd);
        });
        return r;
    }
    Bytes Received() {
        m_thread.join();
        return m_bytes;
    }

private:
    void Drain(int fd) {
        uint8_t buffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            m_bytes.insert(m_bytes.end(), buffer, buffer + n);
        if (fd >= 0) ::close(fd);
    }
    std::thread m_thread;
    Bytes m_bytes;
};

class FileReplacement : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        file_replacement_test::UseNamedFiles(GetParam());
        m_oldMask = ::umask(022);
    }
    void TearDown() override {
        file_replacement_test::UseNamedFiles(false);
        file_replacement_test::FailStep(0);
        ::umask(m_oldMask);
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    kff_test::CTempDir m_dir;
    mode_t m_oldMask = 022;
};

INSTANTIATE_TEST_SUITE_P(NewFiles, FileReplacement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Named" : "Unnamed"; });

// Each kind of target, left as its row says, with nothing else in its folder.
TEST_P(FileReplacement, EachKindOfTargetIsLeftAsItsRowSays) {
    const Bytes old = {'o', 'l', 'd'};
    const Bytes bytes = Noise(200000);
    const bool root = ::geteuid() == 0;
    struct SCase {
        const char* what;
        std::function<CReceiver*()> make;  // makes the target; a receiver where one takes the bytes
        const char* path;                  // written
        int error;                         // 0: the write succeeds
        const char* kind;                  // of `path` afterwards
        const char* holder;                // the file that then holds the bytes ("" where a receiver does)
        bool rootOnly;
    };
    const std::string dir = m_dir.Path();
    const SCase cases[] = {
        {"a regular file",
         [&] {
             WriteBytes(File("t"), old), ::chmod(File("t").c_str(), 0640);
             return nullptr;
         },
         "t", 0, "file", "t", false},
        {"a name not yet taken", [] { return nullptr; }, "t", 0, "file", "t", false},
        {"a link to a file",
         [&] {
             WriteBytes(File("real"), old), ::symlink("real", File("t").c_str());
             return nullptr;
         },
         "t", 0, "link", "real", false},
        {"links to links to a file in a folder",
         [&] {
             ::mkdir(File("sub").c_str(), 0755);
             WriteBytes(File("sub/real"), old);
             ::symlink("real", File("sub/l2").c_str());
             ::symlink("sub/l2", File("t").c_str());
             return nullptr;
         },
         "t", 0, "link", "sub/real", false},
        {"a link to a name not yet taken",
         [&] {
             ::symlink("later", File("t").c_str());
             return nullptr;
         },
         "t", 0, "link", "later", false},
        {"a copy of /dev/null's node",
         [&] {
             ::mknod(File("t").c_str(), S_IFCHR | 0666, makedev(1, 3));
             return nullptr;
         },
         "t", 0, "char 1,3", "", true},
        {"a copy of /dev/full's node",
         [&] {
             ::mknod(File("t").c_str(), S_IFCHR | 0666, makedev(1, 7));
             return nullptr;
         },
         "t", ENOSPC, "char 1,7", "", true},
        {"a FIFO with a reader",
         [&] {
             ::mkfifo(File("t").c_str(), 0600);
             return CReceiver::Fifo(File("t"));
         },
         "t", 0, "fifo", "", false},
        {"a link to a FIFO with a reader",
         [&] {
             ::mkfifo(File("pipe").c_str(), 0600);
             ::symlink("pipe", File("t").c_str());
             return CReceiver::Fifo(File("pipe"));
         },
         "t", 0, "link", "", false},
        {"a socket with a listener", [&] { return CReceiver::Socket(File("t")); }, "t", 0, "socket", "", false},
        {"a folder",
         [&] {
             ::mkdir(File("t").c_str(), 0755);
             return nullptr;
         },
         "t", EISDIR, "folder", "", false},
        {"a name in a folder that is not there", [] { return nullptr; }, "none/t", ENOENT, "missing", "", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && !root) {
            std::printf("skipped without root (mknod): %s\n", c.what);
            continue;
        }
        std::filesystem::remove_all(dir);
        ::mkdir(dir.c_str(), 0700);
        std::unique_ptr<CReceiver> receiver(c.make());
        const std::vector<std::string> before = FolderNames(dir);
        int error = -1;
        EXPECT_EQ(WriteWhole(File(c.path), bytes, &error), c.error == 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(FileKind(File(c.path)), c.kind);
        if (receiver) {
            EXPECT_EQ(receiver->Received(), bytes);
        }
        std::vector<std::string> after = before;
        const std::string holder = c.holder;
        if (!holder.empty() && holder.find('/') == std::string::npos &&
            std::find(after.begin(), after.end(), holder) == after.end())
            after.push_back(holder);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(FolderNames(dir), after) << "nothing else in the folder";
        if (*c.holder) {
            EXPECT_EQ(ReadBytes(File(c.holder)), bytes);
            // An existing file keeps its permissions; a new one gets what the creation mask leaves.
            EXPECT_EQ(ModeOf(File(c.holder)), std::string(c.what) == "a regular file" ? 0640u : 0644u);
        }
    }
}

// Writing through the work file's name (as code that writes by name does)
// reaches the target as a write through the descriptor does.
TEST_P(FileReplacement, TheWorkFilesNameReachesTheTarget) {
    const Bytes bytes = Noise(70000);
    ASSERT_TRUE(WriteBytes(File("file"), {'o', 'l', 'd'}));
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    for (const char* name : {"file", "fifo"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<CReceiver> receiver(std::string(name) == "fifo" ? CReceiver::Fifo(File(name)) : nullptr);
        CFileReplacement out;
        ASSERT_TRUE(out.Begin(File(name).c_str()));
        const int fd = ::open(out.WorkPath().c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(receiver ? receiver->Received() : ReadBytes(File(name)), bytes);
    }
    EXPECT_EQ(FolderNames(m_dir.Path()), (std::vector<std::string>{"fifo", "file"}));
}

// A failure at each step in turn leaves the target byte for byte and no file behind.
TEST_P(FileReplacement, AFailureAtEachStepLeavesTheTargetWhole) {
    const Bytes old = {'k', 'e', 'e', 'p'};
    const Bytes bytes = Noise(200000);
    for (const char* target : {"t", "link", "new"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(WriteBytes(File("t"), old));
        ::unlink(File("link").c_str());
        ASSERT_EQ(::symlink("t", File("link").c_str()), 0);
        const std::vector<std::string> names = FolderNames(m_dir.Path());
        int failures = 0;
        for (int step = 1; step < 50; ++step) {
            SCOPED_TRACE(step);
            file_replacement_test::FailStep(step);
            int error = 0;
            const bool ok = WriteWhole(File(target), bytes, &error);
            file_replacement_test::FailStep(0);
            if (ok) break;
            ++failures;
            EXPECT_EQ(error, EIO);
            EXPECT_EQ(ReadBytes(File("t")), old);
            EXPECT_EQ(FolderNames(m_dir.Path()), names);
        }
        // Making the file, four chunks, sync, permissions, the link of an unnamed file, the rename.
        EXPECT_EQ(failures, GetParam() ? 8 : 9);
        EXPECT_EQ(ReadBytes(File(target)), bytes);
        ::unlink(File("new").c_str());
    }
}

// A write that is not committed (dropped, or begun again) leaves everything as it was.
TEST_P(FileReplacement, AWriteNotCommittedLeavesEverythingAsItWas) {
    const Bytes old = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteBytes(File("t"), old));
    ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
    const std::vector<std::string> names = FolderNames(m_dir.Path());
    {
        CFileReplacement out;
        ASSERT_TRUE(out.Begin(File("t").c_str()));
        ASSERT_TRUE(out.Write(old.data(), 2));
        // While it runs an unnamed file shows in no folder; a named one is hidden beside the target.
        EXPECT_EQ(FolderNames(m_dir.Path()).size(), names.size() + (GetParam() ? 1 : 0));
        ASSERT_TRUE(out.Begin(File("new").c_str()));
        ASSERT_TRUE(out.Write(old.data(), 2));
    }
    {
        // A FIFO's reader gets nothing of a dropped write.
        std::unique_ptr<CReceiver> receiver(CReceiver::Fifo(File("fifo")));
        CFileReplacement out;
        ASSERT_TRUE(out.Begin(File("fifo").c_str()));
        ASSERT_TRUE(out.Write(old.data(), old.size()));
        out.Abandon();
        EXPECT_EQ(receiver->Received(), Bytes{});
    }
    EXPECT_EQ(ReadBytes(File("t")), old);
    EXPECT_EQ(FolderNames(m_dir.Path()), names);
}

// The owner, the group and the special bits of a replaced file stay; the link stays a link.
TEST_P(FileReplacement, AReplacedFileKeepsItsOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    ASSERT_TRUE(WriteBytes(File("t"), {'o'}));
    ASSERT_EQ(::chown(File("t").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(File("t").c_str(), 02604), 0);
    ASSERT_EQ(::symlink("t", File("link").c_str()), 0);
    int error = 0;
    ASSERT_TRUE(WriteWhole(File("link"), Noise(10), &error)) << error;
    struct stat st;
    ASSERT_EQ(::stat(File("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 02604u);
    EXPECT_EQ(FileKind(File("link")), "link");
}

// "-" is standard output, written through: a pipe gets the bytes, a closed one is refused.
TEST_P(FileReplacement, StandardOutputIsWrittenThrough) {
    const Bytes bytes = Noise(100000);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        CFileReplacement out;
        // Seeking back, as writers that fill in a length do.
        const bool ok = out.Begin("-") && out.Write(bytes.data(), bytes.size()) &&
                        ::lseek(out.Fd(), 0, SEEK_SET) == 0 && out.Write(bytes.data(), 10) && out.Commit();
        ::close(STDOUT_FILENO);
        CFileReplacement closed;
        ::_exit(ok && !closed.Begin("-") && closed.Error() == EBADF ? 0 : 1);
    }
    ::close(pipeFds[1]);
    Bytes got;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, bytes);
}

// A process killed while it writes leaves the target whole; an unnamed new
// file leaves nothing even then, a named one only a handler can remove.
TEST_P(FileReplacement, AProcessKilledWhileItWritesLeavesTheTargetWhole) {
    const Bytes old = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteBytes(File("t"), old));
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (signal == SIGTERM)
                ::signal(SIGTERM, [](int s) {
                    RemoveReplacementFiles();
                    ::signal(s, SIG_DFL);
                    ::raise(s);
                });
            CFileReplacement out;
            const Bytes bytes = Noise(100000);
            if (out.Begin(File("t").c_str()) && out.Write(bytes.data(), bytes.size())) ::raise(signal);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(ReadBytes(File("t")), old);
        std::vector<std::string> names = FolderNames(m_dir.Path());
        if (GetParam() && signal == SIGKILL) {
            EXPECT_EQ(names.size(), 2u) << "a kill leaves a named file";
            for (const std::string& name : names)
                if (name != "t") ::unlink(File(name).c_str());
            continue;
        }
        EXPECT_EQ(names, std::vector<std::string>{"t"});
    }
}

}  // namespace
