/*
 * Gives the program libarchive through a table of function pointers filled at run time, so a
 * machine without the library fails at the first use and not at program start. The function list
 * is the single source: each row pairs the member name callers use with the C symbol to look up,
 * and ZARN_LIBRARY_TABLE makes the ArchiveFunctions type from it. The libarchive headers supply
 * the types and constants that go with the calls. A new function needs only a new row, but a
 * symbol the installed library lacks makes the whole table unavailable, not just that one member.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "ZarnKit/Foundation/SharedLibrary.h"

namespace zarn {

// The functions of libarchive the program calls, named without their prefix.
// clang-format off
#define ZARN_ARCHIVE_FUNCTIONS(X)                                   \
  X(entry_filetype, archive_entry_filetype)                         \
  X(entry_free, archive_entry_free)                                 \
  X(entry_hardlink, archive_entry_hardlink)                         \
  X(entry_mtime, archive_entry_mtime)                               \
  X(entry_mtime_is_set, archive_entry_mtime_is_set)                 \
  X(entry_mtime_nsec, archive_entry_mtime_nsec)                     \
  X(entry_new, archive_entry_new)                                   \
  X(entry_pathname, archive_entry_pathname)                         \
  X(entry_pathname_utf8, archive_entry_pathname_utf8)               \
  X(entry_perm, archive_entry_perm)                                 \
  X(entry_set_filetype, archive_entry_set_filetype)                 \
  X(entry_set_mtime, archive_entry_set_mtime)                       \
  X(entry_set_pathname, archive_entry_set_pathname)                 \
  X(entry_set_perm, archive_entry_set_perm)                         \
  X(entry_set_size, archive_entry_set_size)                         \
  X(entry_size, archive_entry_size)                                 \
  X(entry_size_is_set, archive_entry_size_is_set)                   \
  X(read_data_block, archive_read_data_block)                       \
  X(read_free, archive_read_free)                                   \
  X(read_new, archive_read_new)                                     \
  X(read_next_header, archive_read_next_header)                     \
  X(read_open_fd, archive_read_open_fd)                             \
  X(read_support_filter_bzip2, archive_read_support_filter_bzip2)   \
  X(read_support_filter_gzip, archive_read_support_filter_gzip)     \
  X(read_support_filter_xz, archive_read_support_filter_xz)         \
  X(read_support_format_7zip, archive_read_support_format_7zip)     \
  X(read_support_format_gnutar, archive_read_support_format_gnutar) \
  X(read_support_format_rar, archive_read_support_format_rar)       \
  X(read_support_format_rar5, archive_read_support_format_rar5)     \
  X(read_support_format_tar, archive_read_support_format_tar)       \
  X(read_support_format_zip, archive_read_support_format_zip)       \
  X(write_close, archive_write_close)                               \
  X(write_data, archive_write_data)                                 \
  X(write_free, archive_write_free)                                 \
  X(write_header, archive_write_header)                             \
  X(write_new, archive_write_new)                                   \
  X(write_open_fd, archive_write_open_fd)                           \
  X(write_set_format_zip, archive_write_set_format_zip)
// clang-format on

ZARN_LIBRARY_TABLE(ArchiveFunctions, ZARN_ARCHIVE_FUNCTIONS)

inline constexpr const char* kArchiveSoname = "libarchive.so.13";

// libarchive's functions, the library loaded on the first call; SharedLibraryError when
// it or one of the functions is missing.
inline const ArchiveFunctions& libarchive() {
  // Callers go through the returned table, as in libarchive().read_new(), and should not call the
  // prefixed C functions directly, which would need the library at link time. As the call may
  // throw, code that must not throw, such as a deleter, should reach it only after an earlier call
  // has succeeded, for example the one that made the object being freed.
  return sharedLibraryFunctions<ArchiveFunctions>(kArchiveSoname);
}

}  // namespace zarn
