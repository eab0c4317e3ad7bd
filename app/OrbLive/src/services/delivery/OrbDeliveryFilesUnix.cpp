#include "OrbDeliveryFiles.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace OrbDeliveryFiles {

namespace {

int openRead(const QString& path, int flags = 0)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
}

} // namespace

bool StartFlush(const QString& path)
{
    const int fd = openRead(path);
    if (fd < 0)
        return false;
#if defined(__linux__)
    // Write-back starts now; FinishFlush's syncfs waits for it and flushes the disk once.
    const bool ok = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
#elif defined(__APPLE__)
    const bool ok = ::fsync(fd) == 0;
#else
    const bool ok = ::fdatasync(fd) == 0;
#endif
    ::close(fd);
    return ok;
}

bool FinishFlush(const QString& folder)
{
#if defined(__linux__)
    const int fd = openRead(folder, O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
#else
    Q_UNUSED(folder);
    return true;  // every file was flushed whole by StartFlush
#endif
}

} // namespace OrbDeliveryFiles
