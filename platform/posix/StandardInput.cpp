#include "platform/StandardInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void WidenStandardInputPipe() noexcept {
#ifdef F_SETPIPE_SZ
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  constexpr int kPipeSize = 0x100000;
  const int current = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
  if (current < 0 || current >= kPipeSize) return;
  // Refused past /proc/sys/fs/pipe-max-size or the user's pipe memory: the pipe stays as it is.
  (void)fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeSize);
#endif
}

}  // namespace platform
