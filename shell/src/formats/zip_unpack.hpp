// Unpacking a ZIP archive held in memory into a folder: the one unpacker of the shell, with
// one entry-name policy, used for the mod archive and for the shell's own package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantorix::platform {

// Why an unpack stopped. Each caller words it in its own language.
struct UnpackError {
  enum class Kind {
    unreadable,        // the bytes are no ZIP archive (an empty buffer included): `text`
    entry,             // an entry cannot be opened (encrypted, another method): `text`
    suspicious_name,   // the entry's name fails the name policy (below)
    link,              // a link entry, where Unix modes are read
    io,                // `path` cannot be created or written, or the entry's data is damaged
                       // (its CRC-32 fails): the system's or the reader's `text`
    too_large,         // the entries unpack to more bytes than allowed
    too_many_entries,  // the archive holds more entries than allowed
    stopped,           // the caller asked the unpack to stop
  };
  Kind kind;
  std::string text;            // the reader's or the system's description
  std::string entry;           // the entry's name as the reader decodes it, when known
  std::filesystem::path path;  // for io: the folder or file concerned
};

// Bounds on what an archive may unpack to, so that a small archive cannot fill the disk.
struct UnpackLimits {
  std::uint64_t max_total_size = std::uint64_t{4} << 30;  // bytes of all files together
  std::uint64_t max_entries = 100'000;                    // files and folders
};

struct UnpackOptions {
  // Read each entry's Unix mode from its external attributes: a folder may be marked by
  // its mode alone, a link entry is refused, and a file is written 0755 when its owner may
  // execute it, else 0644, exactly (not reduced by the umask). Without this, every entry
  // whose name does not end in a separator becomes a regular file with default permissions.
  bool unix_modes = false;
  // Every file is on the disk before a successful unpack answers (for folders that a rename
  // makes live right after): see OutputOptions::flush and flush_file_system.
  bool flush_files = false;
  // Also refuse an archive whose local headers disagree with its central directory.
  bool check_consistency = false;
  UnpackLimits limits = {};
  // After each file written: the files written so far and the files in all. Called from the
  // writing threads, one call at a time.
  std::function<void(std::uint64_t written, std::uint64_t files)> file_written = {};
  // Ends the unpack within one entry's checks or a copy buffer's worth of work once
  // requested (Kind::stopped); a stopped unpack flushes nothing.
  std::stop_token stop = {};
};

using UnpackResult = std::expected<void, UnpackError>;

// Writes every entry of `archive` below `folder`, which must exist, as if in the order of
// the central directory: a later entry of the same name overwrites an earlier one. Files are
// inflated and written on up to four threads (no more than the cores), each reading through
// its own archive handle, which holds a copy of the central directory (a few hundred bytes
// an entry); each folder is created once. Only the stored and deflate methods are accepted;
// each entry's CRC-32 is checked as it is read.
//
// Entry names: the name, as the reader decodes it, is read as a Windows path ("/" and "\"
// both separate, empty components are skipped, a "." component other than the first is
// dropped). It is refused when it holds a NUL (looked for in the raw central directory,
// which the reader would turn into a space), begins with a separator (also a network or
// device path), begins with a drive (a letter and a colon), has "." as its first component,
// or ".." as any. Whatever remains lies inside `folder`. Names that are harmless here but
// dangerous on Windows are refused on every system, since one archive serves them all: a
// component that is a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with
// the superscript digits, CONIN$ and CONOUT$; any case, with or without an extension),
// ends in a dot or a space, or holds a colon (an alternate data stream). A name that ends
// in a separator is a folder.
//
// Limits: the number of entries and the sizes that the central directory announces are
// checked before anything is written; the bytes actually written are counted as well, so an
// entry that inflates past its announced size cannot get past the limit either.
//
// The failure reported is that of the first failing entry in the central directory, as if
// the entries were taken one after the other. Every file before it has been written, and a
// few after it may have been; what was written stays in `folder`.
UnpackResult unpack_zip(std::string_view archive, const std::filesystem::path& folder,
                        const UnpackOptions& options = {});

}  // namespace vantorix::platform
