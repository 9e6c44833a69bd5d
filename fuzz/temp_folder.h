#pragma once
// A temporary folder of the fuzzing process, made on first use and removed at exit. It is made
// in memory (/dev/shm) where the system has that, so inputs written to files cost no disk.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace FuzzSupport {

/// The folder /dev/shm/tol-fuzz-<tag>-XXXXXX (else under /tmp) of this process.
inline const std::filesystem::path& TempFolder(const char* tag) {
  // Never destroyed, so the clean-up at exit can still read it.
  static const std::filesystem::path* folder = [tag] {
    std::error_code error;
    const std::string base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/tol-fuzz-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::filesystem::path(pattern);
  }();
  static const bool cleanUp = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return true;
  }();
  (void)cleanUp;
  return *folder;
}

}  // namespace FuzzSupport
