// What each writer leaves of each kind of target: the tool's own writers
// (PNG, the native format, EPS, WPG), the kit's (JPEG, TIFF), the lossless rotation and
// the in-place metadata update, on device nodes, FIFOs, links, a read-only
// folder, a file-size limit and a full file system; then an interrupt in the
// middle of each, and standard input and output as files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imagegear/ImageGearCodecScope.h"
#include "metadata/MetadataUpdate.h"
#include "platform/errors/SystemError.h"
#include "platform/files/FileReplacement.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/render/Timer.h"
#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/KffHost.h"
#include "tools/kff/KffStreams.h"
#include "tools/kff/tests/KffRun.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kff_run::Contains;
using kff_run::SRun;
using kff_test::FileKind;
using kff_test::FolderNames;
using kff_test::ReadBytes;
using kff_test::RunTool;
using kff_test::RunToolCapture;
using kff_test::WriteBytes;

const COleDateTime kDate(2025, 1, 2, 3, 4, 5);

enum class EWriter { ePng, eNative, eEps, eWpg, eJpeg, eTiff, eRotation, eUpdate };
enum class ETarget { eNullNode, eFullNode, eFifo, eFifoLink, eFileLink, eReadOnlyFolder, eSizeLimit, eFullDisk };

struct SWriter {
    EWriter kind;
    const char* name;
    const char* format;  // of a conversion
};
const SWriter kWriters[] = {
    {EWriter::ePng, "PNG", "png"},       {EWriter::eNative, "native", "lmd"},
    {EWriter::eEps, "EPS", "eps"},       {EWriter::eJpeg, "JPEG", "jpeg"},
    {EWriter::eTiff, "TIFF", "tiff"},    {EWriter::eRotation, "rotation", ""},
    {EWriter::eUpdate, "metadata update", ""}, {EWriter::eWpg, "WPG", "wpg"},
};

bool Converts(EWriter w) { return w != EWriter::eRotation && w != EWriter::eUpdate; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Everything a FIFO's reader gets until the writer closes it.
class CFifoReader {
public:
    explicit CFifoReader(const std::string& path)
        : m_sPath(path), m_thread([this] {
              const int fd = ::open(m_sPath.c_str(), O_RDONLY);
              uint8_t buffer[4096];
              ssize_t n;
              while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                  m_bytes.insert(m_bytes.end(), buffer, buffer + n);
              if (fd >= 0) ::close(fd);
              m_bDone = true;
          }) {}
    // Once the writer is done: a reader still waiting for one is let go with nothing.
    Bytes Received() {
        while (!m_bDone) {
            const int fd = ::open(m_sPath.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            ::usleep(10000);
        }
        m_thread.join();
        return m_bytes;
    }

private:
    std::string m_sPath;
    Bytes m_bytes;
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

// Who runs a write: the tool as root or as nobody, under a file-size limit or not.
struct SRunAs {
    bool nobody = false;
    rlim_t sizeLimit = RLIM_INFINITY;
};

class KffWriteTargets : public ::testing::Test {
protected:
    void SetUp() override {
        // Nobody reads the inputs too.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        m_sInput = m_dir.File("in.png");
        m_sPhoto = m_dir.File("photo.jpg");
        ASSERT_EQ(
            RunTool(std::string(kff_test::kConvert) + " -size 160x120 xc: +noise Random -depth 8 " + Quoted(m_sInput)),
            0);
        ASSERT_EQ(
            RunTool(std::string(kff_test::kConvert) + " " + Quoted(m_sInput) + " -quality 90 " + Quoted(m_sPhoto)), 0);
        m_vPhoto = ReadBytes(m_sPhoto);
        ASSERT_GT(m_vPhoto.size(), 16000u);
        ::chmod(m_sInput.c_str(), 0644);
        ::chmod(m_sPhoto.c_str(), 0644);
    }
    void TearDown() override {
        if (!m_sMount.empty()) ::umount2(m_sMount.c_str(), MNT_DETACH);
    }

    // What the tool says of a regular file, as `kff identify` puts it after the name.
    std::string Identify(const std::string& path) {
        const std::string out = kff_run::KffOut("identify " + Quoted(path));
        const size_t colon = out.find(": ");
        return colon == std::string::npos ? out : out.substr(colon + 2);
    }

    // A folder for one row, and its target "t" of the row's kind; false (and
    // why) where this machine cannot make it.
    bool MakeTarget(ETarget kind, const std::string& row, std::string* folder, std::string* skip) {
        *folder = m_dir.File(row);
        ::mkdir(folder->c_str(), 0755);
        const std::string t = *folder + "/t";
        switch (kind) {
            case ETarget::eNullNode:
            case ETarget::eFullNode:
                if (::mknod(t.c_str(), S_IFCHR | 0666, makedev(1, kind == ETarget::eNullNode ? 3 : 7)) != 0) {
                    *skip = std::string("mknod: ") + std::strerror(errno);
                    return false;
                }
                return true;
            case ETarget::eFifo: return ::mkfifo(t.c_str(), 0666) == 0;
            case ETarget::eFifoLink:
                return ::mkfifo((*folder + "/pipe").c_str(), 0666) == 0 && ::symlink("pipe", t.c_str()) == 0;
            case ETarget::eFileLink:
                return WriteBytes(*folder + "/real", m_vPhoto) && ::chmod((*folder + "/real").c_str(), 0640) == 0 &&
                       ::symlink("real", t.c_str()) == 0;
            case ETarget::eReadOnlyFolder: return WriteBytes(t, m_vPhoto) && ::chmod(folder->c_str(), 0555) == 0;
            case ETarget::eSizeLimit: return WriteBytes(t, m_vPhoto);
            case ETarget::eFullDisk: {
                // Room for the target and a page more: no whole copy fits beside it.
                const std::string size = "size=" + std::to_string((m_vPhoto.size() + 4095) / 4096 * 4 + 4) + "k";
                if (::mount("tmpfs", folder->c_str(), "tmpfs", 0, size.c_str()) != 0) {
                    *skip = std::string("mounting a small tmpfs: ") + std::strerror(errno);
                    return false;
                }
                m_sMount = *folder;
                return WriteBytes(t, m_vPhoto);
            }
        }
        return false;
    }

    // The tool's run of a writer on `target`.
    SRun RunWriter(EWriter writer, const SWriter& w, const std::string& target, const SRunAs& as) {
        std::string command = "timeout 20 ";
        if (as.nobody) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        command += Quoted(KFF_TOOL) + (writer == EWriter::eRotation ? " rotate " + Quoted(target) + " 90"
                                                                    : " convert " + Quoted(m_sInput) + " " +
                                                                          Quoted(target) + " --format " + w.format);
        // No trap: the tool itself turns the limit into a failed write.
        if (as.sizeLimit != RLIM_INFINITY)
            command = "ulimit -f " + std::to_string(as.sizeLimit / 1024) + "; " + command;
        return kff_run::Shell(command);
    }

    // The library's update of `target` in a child as the row has it: its code and the system's reason.
    std::pair<int, int> RunUpdate(const std::string& target, const SRunAs& as) {
        int fds[2];
        if (::pipe(fds) != 0) return {-1, 0};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            ::alarm(20);
            if (as.nobody && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(9);
            if (as.sizeLimit != RLIM_INFINITY) {
                // As a host does that lets a limit fail a write instead of ending the process.
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{as.sizeLimit, as.sizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
            QuorNoteSystemError(0);
            const int out[2] = {static_cast<int>(UpdateExifMetaData(target.c_str(), kDate).GetCode()),
                                QuorLastSystemError()};
            ::_exit(::write(fds[1], out, sizeof out) == sizeof out ? 0 : 8);
        }
        ::close(fds[1]);
        int got[2] = {-1, 0};
        const bool read = ::read(fds[0], got, sizeof got) == sizeof got;
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return read ? std::make_pair(got[0], got[1]) : std::make_pair(-1, status);
    }

    kff_test::CTempDir m_dir;
    std::string m_sInput, m_sPhoto, m_sMount;
    Bytes m_vPhoto;
};

// Every writer on every kind of target: the target is left as its row says
// (a device still the device, a FIFO's reader with the bytes, a replaced
// file through its link, else the file as it was), with no other file in its
// folder, and the tool's exit status and message or the library's code and
// reason as said.
TEST_F(KffWriteTargets, EachWriterLeavesEachKindOfTargetAsItsRowSays) {
    const bool root = ::geteuid() == 0;
    struct SRow {
        ETarget kind;
        const char* what;
        SRunAs as;
        int code;    // 0: the write succeeds
        int reason;  // the system's, of a failure
    };
    const rlim_t limit = 8 * 1024;
    const SRow rows[] = {
        {ETarget::eNullNode, "a copy of /dev/null's node", {}, 0, 0},
        {ETarget::eFullNode, "a copy of /dev/full's node", {}, 203, ENOSPC},
        {ETarget::eFifo, "a FIFO with a reader", {}, 0, 0},
        {ETarget::eFifoLink, "a link to a FIFO with a reader", {}, 0, 0},
        {ETarget::eFileLink, "a link to a regular file", {}, 0, 0},
        {ETarget::eReadOnlyFolder, "a file in a read-only folder", {root, RLIM_INFINITY}, 200, EACCES},
        {ETarget::eSizeLimit, "a file-size limit", {false, limit}, 203, EFBIG},
        {ETarget::eFullDisk, "a full small tmpfs", {}, 203, ENOSPC},
    };
    // What a whole conversion into a regular file is.
    std::vector<std::string> expected;
    std::vector<size_t> expectedSize;
    for (const SWriter& w : kWriters) {
        if (!Converts(w.kind)) {
            expected.emplace_back(), expectedSize.push_back(0);
            continue;
        }
        // Under the targets' name, which an EPS file carries as its title.
        const std::string folder = m_dir.File(std::string("reference-") + w.format);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string ref = folder + "/t";
        ASSERT_EQ(kff_run::Kff("convert " + Quoted(m_sInput) + " " + Quoted(ref) + " --format " + w.format).status, 0);
        expected.push_back(Identify(ref));
        expectedSize.push_back(ReadBytes(ref).size());
        ASSERT_GT(expectedSize.back(), limit);
    }
    ASSERT_EQ(::mkdir(m_dir.File("received").c_str(), 0755), 0);
    int row = 0;
    for (const SRow& r : rows) {
        for (size_t wi = 0; wi < std::size(kWriters); ++wi) {
            const SWriter& w = kWriters[wi];
            const std::string name = "row" + std::to_string(row++);
            SCOPED_TRACE(std::string(w.name) + " on " + r.what);
            std::string folder, skip;
            if (!MakeTarget(r.kind, name, &folder, &skip)) {
                if (skip.empty())
                    ADD_FAILURE() << "the target could not be made";
                else
                    std::printf("skipped: %s on %s (%s)\n", w.name, r.what, skip.c_str());
                if (!m_sMount.empty()) ::umount2(m_sMount.c_str(), MNT_DETACH), m_sMount.clear();
                continue;
            }
            const std::string t = folder + "/t";
            const std::string kindBefore = FileKind(t);
            const std::vector<std::string> namesBefore = FolderNames(folder);
            const bool fifo = r.kind == ETarget::eFifo || r.kind == ETarget::eFifoLink;
            // Rotation and the update take only a regular file: a device or FIFO is refused untouched.
            const bool inPlaceRefused =
                !Converts(w.kind) && (fifo || r.kind == ETarget::eNullNode || r.kind == ETarget::eFullNode);
            const int code = inPlaceRefused ? 201 : r.code;
            const int reason = inPlaceRefused ? 0 : r.reason;
            std::unique_ptr<CFifoReader> reader;
            if (fifo && Converts(w.kind))
                reader = std::make_unique<CFifoReader>(folder + (r.kind == ETarget::eFifo ? "/t" : "/pipe"));

            if (w.kind == EWriter::eUpdate) {
                const auto [got, why] = RunUpdate(t, r.as);
                EXPECT_EQ(got, code);
                EXPECT_EQ(why, reason) << std::strerror(why);
            } else {
                const SRun run = RunWriter(w.kind, w, t, r.as);
                EXPECT_EQ(run.status, code ? 1 : 0) << run.out;
                if (code == 201) {
                    EXPECT_TRUE(
                        Contains(run.out, "kff: " + t + ": error 201: cannot open the file (not a regular file)"))
                        << run.out;
                } else if (code) {
                    const std::string text = code == 200 ? "error 200: cannot create or open the file for writing"
                                                         : "error 203: write error";
                    EXPECT_TRUE(Contains(run.out, "kff: " + t + ": " + text + " (" + std::strerror(reason) + ")\n"))
                        << run.out;
                } else {
                    EXPECT_EQ(run.out, "");
                }
            }

            EXPECT_EQ(FileKind(t), kindBefore) << "the target is still what it was";
            EXPECT_EQ(FolderNames(folder), namesBefore) << "no other file in the folder";
            if (reader) {
                const Bytes got = reader->Received();
                ASSERT_TRUE(WriteBytes(m_dir.File("received/t"), got));
                EXPECT_EQ(Identify(m_dir.File("received/t")), expected[wi]);
                EXPECT_EQ(got.size(), expectedSize[wi]);
            }
            const std::string file = r.kind == ETarget::eFileLink ? folder + "/real" : t;
            if (FileKind(file) == "file") {
                if (code) {
                    EXPECT_EQ(ReadBytes(file), m_vPhoto) << "the file as it was";
                } else if (Converts(w.kind)) {
                    EXPECT_EQ(Identify(file), expected[wi]);
                    EXPECT_EQ(ReadBytes(file).size(), expectedSize[wi]);
                } else if (w.kind == EWriter::eRotation) {
                    EXPECT_TRUE(Contains(Identify(file), "120 x 160")) << Identify(file);
                } else {
                    EXPECT_EQ(RunToolCapture("/usr/bin/exiftool -s -s -s -DateTimeOriginal " + Quoted(file)),
                              "2025:01:02 03:04:05\n");
                }
                if (r.kind == ETarget::eFileLink) {
                    struct stat st;
                    ASSERT_EQ(::stat(file.c_str(), &st), 0);
                    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
                }
            }
            if (!m_sMount.empty()) {
                EXPECT_EQ(::umount2(m_sMount.c_str(), 0), 0) << std::strerror(errno);
                m_sMount.clear();
            }
        }
    }
}

// An interrupt while a write runs ends the tool by that signal, with the
// target whole and no file left: for the tool's own writers at their first
// progress report, after the first rows; for the kit's writers, the rotation
// and the update at each step of the writing in turn (each chunk the kit
// writes is one). Named new files show that the handler removes them;
// unnamed ones leave nothing to remove.
TEST_F(KffWriteTargets, AnInterruptInTheMiddleOfAWriteLeavesTheTargetWhole) {
    for (bool named : {false, true}) {
        for (const SWriter& w : kWriters) {
            SCOPED_TRACE(std::string(w.name) + (named ? ", named new files" : ", unnamed new files"));
            const std::string folder = m_dir.File(std::string(w.name) + (named ? "-named" : "-unnamed"));
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            const std::string t = folder + "/t";
            ASSERT_TRUE(WriteBytes(t, m_vPhoto));
            const bool own = w.kind == EWriter::ePng || w.kind == EWriter::eNative || w.kind == EWriter::eEps ||
                             w.kind == EWriter::eWpg;
            int interrupted = 0;
            for (int step = 1; step < 100; ++step) {
                SCOPED_TRACE(step);
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::alarm(20);
                    kff::InstallSignalHandling();
                    file_replacement_test::UseNamedFiles(named);
                    CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
                    const CImageGearCodecScope kit;
                    if (!own) file_replacement_test::AtStep(step, [] { return ::raise(SIGINT), false; });
                    if (!Converts(w.kind)) {
                        const CErrorAutoThrow result = w.kind == EWriter::eRotation
                                                           ? RotateJPG(t.c_str(), t.c_str(), 1)
                                                           : UpdateExifMetaData(t.c_str(), kDate);
                        ::_exit(result.IsError() ? 2 : 0);
                    }
                    const kff::CodecList& codecs = kff::BuiltInCodecs();
                    const kff::SCodec* from = kff::FindCodecByName(codecs, "png");
                    const kff::SCodec* to = kff::FindCodecByName(codecs, w.format);
                    kff::CKffHost host;
                    host.m_bWantComposite = to->eFormat != eFormatLMD;
                    kff::SDecoded decoded;
                    if (host.Decode(*from, m_sInput, decoded, kff::ProgressFn()) != eErrNone) ::_exit(3);
                    // A clock that moves a second a reading lets the first report through, after the first rows.
                    timer_test::UseFakeClock(1000.0, 1.0);
                    const CErrorAutoThrow result = host.Encode(
                        *to, t, decoded, own ? kff::ProgressFn([](int) { ::raise(SIGINT); }) : kff::ProgressFn());
                    ::_exit(own ? 4 : result.IsError() ? 2 : 0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"t"});
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;  // past the last step
                EXPECT_EQ(ReadBytes(t), m_vPhoto);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
                    << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "signal");
                ++interrupted;
                if (own) break;
            }
            // Making the file, the kit's own steps, sync, permissions, link, rename.
            EXPECT_GE(interrupted, own ? 1 : named ? 6 : 7);
        }
    }
}

// A source that cannot be read whole is a read error, not a write error, and
// the file stays as it was with nothing beside it.
TEST_F(KffWriteTargets, ARotationThatCannotReadItsSourceSaysSo) {
    const std::string t = m_dir.File("cut.jpg");
    // Cut inside its headers.
    const Bytes cut(m_vPhoto.begin(), m_vPhoto.begin() + 200);
    ASSERT_TRUE(WriteBytes(t, cut));
    const std::vector<std::string> names = FolderNames(m_dir.Path());
    const SRun run = kff_run::Kff("rotate " + Quoted(t) + " 90");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "kff: " + t + ": error 202: read error or unexpected end of file\n");
    EXPECT_EQ(ReadBytes(t), cut);
    EXPECT_EQ(FolderNames(m_dir.Path()), names);
}

// "-" names standard input for readers and standard output for writers, which need --format.
TEST_F(KffWriteTargets, StandardInputAndOutputAsFiles) {
    const std::string bmp = m_dir.File("a.bmp");
    ASSERT_EQ(kff_run::Kff("convert " + Quoted(m_sInput) + " " + Quoted(bmp)).status, 0);
    const SRun info = kff_run::Kff("info " + Quoted(bmp));
    ASSERT_EQ(info.status, 0) << info.out;
    // The round trip through a pipe: what info says of the BMP on standard input is what it says of the file.
    const SRun piped = kff_run::Shell("'" + std::string(KFF_TOOL) + "' convert " + Quoted(m_sInput) +
                                      " - --format bmp | '" + KFF_TOOL + "' info -");
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.out, "-" + info.out.substr(bmp.size())) << piped.out;
    // Standard output redirected to a file, after what is there already, byte for byte the file's bytes.
    const std::string out = m_dir.File("out.bin");
    ASSERT_EQ(RunTool("{ printf head; '" + std::string(KFF_TOOL) + "' convert " + Quoted(m_sInput) +
                      " - --format bmp; } > " + Quoted(out)),
              0);
    Bytes expected = {'h', 'e', 'a', 'd'};
    const Bytes bytes = ReadBytes(bmp);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(ReadBytes(out), expected);
    // Standard input for every reading command, and for a conversion.
    const SRun identify = kff_run::Shell("'" + std::string(KFF_TOOL) + "' identify - < " + Quoted(m_sPhoto));
    EXPECT_EQ(identify.out, "-: JPEG (25), 160 x 120, 24 bits per pixel\n");
    const SRun tags = kff_run::Shell("'" + std::string(KFF_TOOL) + "' tags - < " + Quoted(m_sPhoto));
    EXPECT_TRUE(Contains(tags.out, "-: JPEG (25) (kit format ")) << tags.out;
    const std::string png = m_dir.File("back.png");
    ASSERT_EQ(kff_run::Shell("'" + std::string(KFF_TOOL) + "' convert - " + Quoted(png) + " < " + Quoted(bmp)).status,
              0);
    EXPECT_EQ(Identify(png), Identify(m_sInput));
    // Standard output has no extension to take a format from; rotation turns files, not a stream.
    const SRun noFormat = kff_run::Kff("convert " + Quoted(m_sInput) + " -");
    EXPECT_EQ(noFormat.status, 1);
    EXPECT_TRUE(Contains(noFormat.out,
                         "kff: -: error 103: not supported (standard output has no extension; name the "
                         "format with --format NAME"))
        << noFormat.out;
    EXPECT_EQ(kff_run::Kff("rotate - 90").status, 1);
    // Nothing left in the working folder by any of it.
    EXPECT_EQ(FolderNames(m_dir.Path()),
              (std::vector<std::string>{"a.bmp", "back.png", "in.png", "out.bin", "photo.jpg"}));
}

}  // namespace
