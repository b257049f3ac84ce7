#pragma once

#include <QString>

#include <atomic>

// A finished fragmented recording rewritten as an ordinary MP4 with its index in front, which
// every player and browser opens at once and which a web page can stream. A stream copy, no
// second encoding: the copy is written beside the file under a hidden name, pushed to the disk
// and renamed over it, so that a crash at any moment leaves either recording whole. On failure
// the fragmented file stays as it is and the copy is removed; `detail` says why, in English.
//
// The file's writer's lock (flock) is held over the copy: a file another process writes or
// rewrites is refused. Setting `cancel` ends a copy under way, as a failure.
namespace FaststartCopy {

bool replace(const QString& path, QString* detail, const std::atomic<bool>* cancel = nullptr);

// The hidden name the copy of `path` is written under.
QString copyName(const QString& path);

// Removes the copies a crash left in `folder`: ours by name, untouched for a minute, and their
// recording's file not locked by a writer.
void removeStale(const QString& folder);

}  // namespace FaststartCopy
