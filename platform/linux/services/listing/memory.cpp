// Linux service of the listing: what one listing keeps for the next (memory.h).
#include "platform/linux/services/listing/memory.h"

#include <algorithm>

Remembered& Memory() {
  static Remembered Files;
  return Files;
}

void ForgetWhatRuns(std::uint32_t Id) {
  Remembered& Remember = Memory();
  const std::lock_guard<std::mutex> Hold(Remember.Lock);
  std::vector<RunningFile>& Files = Remember.Last.Files;
  const auto At = std::lower_bound(Files.begin(), Files.end(), Id,
                                   [](const RunningFile& File, std::uint32_t Wanted) { return File.Id < Wanted; });
  if (At != Files.end() && At->Id == Id) Files.erase(At);
}

std::optional<FileId> Listing::Runs(int Dir, const char* Link, std::uint32_t Id, ino_t Instance, std::string_view Path,
                                    const std::optional<FileId>& Named) {
  while (Seen < Last.Files.size() && Last.Files[Seen].Id < Id) ++Seen;
  FileId Running;
  if (Seen < Last.Files.size() && Last.Files[Seen].Id == Id && Last.Files[Seen].Instance == Instance &&
      Named == Last.Files[Seen].Runs &&
      std::string_view(Last.Texts).substr(Last.Files[Seen].TextAt, Last.Files[Seen].TextLength) == Path)
    Running = Last.Files[Seen].Runs;
  else if (!IdOf(Dir, Link, Running))
    return std::nullopt;
  Now.Files.push_back({Id, Instance, Running, Now.Texts.size(), Path.size()});
  Now.Texts.append(Path);
  return Running;
}
