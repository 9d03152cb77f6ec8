/*
 * Gives read-only access to a regular file through a POSIX descriptor that the object owns until
 * Close. Failures leave as CFileException carrying an errno value, and a closed object answers
 * reads, moves and queries with EBADF. Read, Seek and GetPosition all work on the descriptor's own
 * offset, so they share one position.
 */
#include "platform/mfc/File.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFile::CFile(const char* path, UINT) {
    if (!path) throw CFileException(EINVAL);
    // Without blocking: a FIFO with no writer would wait for one.
    do {
        m_hFile = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (m_hFile < 0 && errno == EINTR);
    if (m_hFile < 0) throw CFileException(errno);
    struct stat st;
    const int error = ::fstat(m_hFile, &st) != 0 ? errno
                      : S_ISDIR(st.st_mode)     ? EISDIR
                      : !S_ISREG(st.st_mode)    ? EINVAL  // only a regular file has a length to read to
                                                : 0;
    const int flags = error == 0 ? ::fcntl(m_hFile, F_GETFL) : -1;
    if (error != 0 || flags < 0 || ::fcntl(m_hFile, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Saved before Close, because close may overwrite errno. Close is called by hand since the
        // destructor does not run for an object whose constructor throws.
        const int reason = error != 0 ? error : errno;
        Close();
        throw CFileException(reason);
    }
}

CFile::~CFile() { Close(); }

UINT CFile::Read(void* buffer, UINT count) {
    if (m_hFile < 0) throw CFileException(EBADF);
    UINT done = 0;
    while (done < count) {
        // One read may deliver less than asked, so the loop goes on from `done` until the count is
        // met or the file ends.
        const ssize_t n = ::read(m_hFile, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CFileException(errno);
        if (n == 0) break;
        done += static_cast<UINT>(n);
    }
    return done;
}

uint64_t CFile::Seek(int64_t offset, UINT from) {
    if (m_hFile < 0) throw CFileException(EBADF);
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : from == end ? SEEK_END : -1;
    if (whence < 0) throw CFileException(EINVAL);
    const off_t at = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (at < 0) throw CFileException(errno);
    return static_cast<uint64_t>(at);
}

uint64_t CFile::GetLength() const {
    struct stat st;
    if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) throw CFileException(m_hFile < 0 ? EBADF : errno);
    return static_cast<uint64_t>(st.st_size);
}

uint64_t CFile::GetPosition() const {
    if (m_hFile < 0) throw CFileException(EBADF);
    const off_t at = ::lseek(m_hFile, 0, SEEK_CUR);
    if (at < 0) throw CFileException(errno);
    return static_cast<uint64_t>(at);
}

void CFile::Close() {
    if (m_hFile >= 0) ::close(m_hFile);
    // With -1 stored, a second Close, such as the destructor's, cannot close a number the system
    // has since given to another file.
    m_hFile = -1;
}
