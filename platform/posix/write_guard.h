// The POSIX backend's guard against other writers, shared by its file and console parts.
#pragma once

#include <sys/stat.h>

namespace platform {

// Whether the probe, a read-only descriptor of a regular file, shows another process with the
// file open for writing. Only the file's owner and root can tell this way; for others it is
// told by Guard, from /proc.
bool WriterAtProbe(int probe);

// Starts guarding a descriptor opened read-write, until Unguard; probed is the file as the probe
// found it. False, with nothing guarded, when another process has the file open for writing or
// has written it since.
bool Guard(int fd, const struct stat& probed);
void Unguard(int fd);

// Whether the descriptor may be written to now, outside BeginWrite and EndWrite: not when
// another process has opened a guarded file for writing.
bool MayWriteTo(int fd);

// Lets go of every lease, as before the process is stopped: nothing would answer another
// process's open meanwhile. What is no longer leased is looked at again before the next write.
// Async-signal-safe.
void ReleaseLeases();

// A pipe that wakes a key read when a signal asks the run to stop or a writer turns up.
int WakeFd();
void Wake();  // async-signal-safe

}  // namespace platform
