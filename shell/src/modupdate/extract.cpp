#include "modupdate/extract.hpp"

#include "formats/zip_unpack.hpp"
#include "modupdate/mod_update_config.hpp"

namespace vantorix::modupdate {

Status extract_package(std::string_view archive, const std::filesystem::path& staging,
                       const platform::UnpackLimits& limits, const platform::WorkControl& control) {
  // The files are on the disk before the installed copy is moved aside for them.
  platform::UnpackOptions options{.flush_files = true, .limits = limits, .stop = control.stop};
  if (control.progress) {
    options.file_written = [&control](std::uint64_t written, std::uint64_t files) {
      control.report({.phase = platform::WorkPhase::unpack, .done = written, .total = files});
    };
  }
  // Every entry becomes a regular file or a folder: modes and link flags are not read.
  const auto unpacked = platform::unpack_zip(archive, staging, options);
  if (unpacked) return {};
  const platform::UnpackError& error = unpacked.error();
  switch (error.kind) {
    case platform::UnpackError::Kind::unreadable:
      return fail("zip ilegible: " + error.text);
    case platform::UnpackError::Kind::suspicious_name:
    case platform::UnpackError::Kind::link:
      return fail("el archivo contiene una ruta sospechosa");
    case platform::UnpackError::Kind::too_large:
      return fail("el archivo es demasiado grande al descomprimir");
    case platform::UnpackError::Kind::too_many_entries:
      return fail("el archivo tiene demasiadas entradas");
    case platform::UnpackError::Kind::stopped:
      return fail(std::string(kInstallCancelled));
    case platform::UnpackError::Kind::entry:
    case platform::UnpackError::Kind::io:
      break;
  }
  return fail(error.text);
}

}  // namespace vantorix::modupdate
