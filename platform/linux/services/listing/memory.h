// Linux service of the listing: what one listing learns of the files processes run, and keeps for
// the next, so that a listing reads one link per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

#include "platform/linux/services/listing/proc_entries.h"

// What one listing needs beyond /proc: the file each path names here, asked once per path in
// a listing, since a file can be put in its place at any time.
struct PathFiles {
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::unordered_map<std::string, std::optional<FileId>, Hash, std::equal_to<>> Named;
  // Path is zero-terminated.
  std::optional<FileId> FileAt(std::string_view Path) {
    if (const auto Known = Named.find(Path); Known != Named.end()) return Known->second;
    std::optional<FileId> File;
    if (FileId Id; IdOf(AT_FDCWD, Path.data(), Id)) File = Id;
    Named.emplace(Path, File);
    return File;
  }
};

// The file each process ran at the last listing, by ascending id, with the /proc inode that
// tells one process from a later one of the same id and the path it was read at. What a
// process runs changes only when it starts another program; a process seen again at the same
// path, which still names for us the file it ran, is not asked again, which keeps a listing at
// one link read per process. One that starts another program from the same path text, where
// that text names another file for it than for us, is taken for the file it ran before, until
// it is opened (ForgetWhatRuns): no adoption rests on what was remembered.
struct RunningFile {
  std::uint32_t Id;
  ino_t Instance;
  FileId Runs;
  std::size_t TextAt, TextLength;
};
struct RunningFiles {
  std::vector<RunningFile> Files;
  std::string Texts;
};

// What the last whole listing learnt, kept for the next one.
struct Remembered {
  std::mutex Lock;
  RunningFiles Last;
};
Remembered& Memory();

// Makes the next listing ask the kernel what the process Id runs, whatever it remembers: an open
// is where the cycle decides to adopt, and the confirming listing after it must then prove
// that the process runs the program still (it may have run another file at the same path
// since, in a mount namespace of its own).
void ForgetWhatRuns(std::uint32_t Id);

// What one listing is taking: the files processes ran at the last one, where it has got to in
// them, and what this one learns.
struct Listing {
  explicit Listing(const RunningFiles& Before) : Last(Before) {}
  PathFiles Paths;
  const RunningFiles& Last;
  std::size_t Seen = 0;
  RunningFiles Now;

  // The file the process Id, whose /proc entry has the inode Instance, runs: asked of the
  // kernel unless the last listing saw the same process at the same path, running the file
  // Named, which the path names now. A file replaced in place (an upgrade's rename) and run
  // again by the same process from the same path is so asked again.
  std::optional<FileId> Runs(int Dir, const char* Link, std::uint32_t Id, ino_t Instance, std::string_view Path,
                             const std::optional<FileId>& Named);
};
