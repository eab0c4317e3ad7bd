#pragma once

// The file-system calls building staged files needs beyond Qt, one implementation
// per platform (OrbDeliveryFilesUnix.cpp, OrbDeliveryFilesWin.cpp).
//
// Making built files durable takes two steps: StartFlush as each file is complete, then
// FinishFlush once for the folder before the journal names any of them. Between the
// two the system is free to batch: a flush of the disk's own cache per file cost more
// than writing the data.

#include <QString>

namespace OrbDeliveryFiles {

// Starts pushing the file's data to the disk. Where the system cannot split the flush
// (Windows, non-Linux Unix) the data is on the disk when this returns.
bool StartFlush(const QString& path);

// Returns when the data of every file StartFlush was given under folder is on the disk
// (Linux: one syncfs of the folder's file system, which reports write-back errors).
bool FinishFlush(const QString& folder);

} // namespace OrbDeliveryFiles
