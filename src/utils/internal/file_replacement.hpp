// Internal: the file-system steps of replacing a file safely that
// OutputFile takes (gridkit/utils/output_file.hpp): descriptors kept off the
// standard ones, the directory, the temporary's name, the checks of the file
// replaced and what the temporary takes over from it.
#pragma once

#include <sys/stat.h>

#include <string>

namespace gridkit::detail {

// `fd` moved above the standard descriptors, which stay free for the
// streams they stand for.
int above_standard(int fd) noexcept;

// A directory descriptor that fsync accepts, or one for paths alone where
// the directory may not be read.
int open_directory(int at, const char* path) noexcept;

// A name for a temporary beside `base` that is unlikely to exist; creation
// with O_EXCL (or linkat) settles it. Short enough for a NAME_MAX of 255.
std::string temporary_name(const std::string& base);

// True when the process may replace another user's file in a sticky
// directory (CAP_FOWNER).
bool may_override_sticky() noexcept;

// True when `base` in `dir` is the root of a mount, such as a file
// bind-mounted over the name.
bool is_mount_point(int dir, const std::string& base, const struct stat& st,
                    const struct stat& dir_st) noexcept;

// The earlier file's owner, group and extended attributes (ACLs among them)
// onto the temporary, where the process may set them; not those named
// "user.gridkit.*", which describe the earlier contents.
void copy_owner_and_attributes(int from, int to, const struct stat& st);

// Whether /proc/self/fd can name an O_TMPFILE file for linkat.
bool proc_fd_usable() noexcept;

}  // namespace gridkit::detail
