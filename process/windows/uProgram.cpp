// Windows' rules of which file is the program, behind uProgram.h: the file CreateProcessA takes
// a part of a command line to name, and the name tool help lists a process by.
#include "process/uProgram.h"

#include "platform/win32.h"
#include "text/uText.h"

namespace {

bool IsFile(const std::string& Path) {
  const DWORD Attributes = GetFileAttributesA(Path.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Windows folds "." and ".." folders out of a path's text: where one follows the first blank,
// the part names another file than its text reads ("app.exe --dir x\..\..\p.exe").
bool FoldsAFolderAfterABlank(std::string_view Part) {
  const std::size_t Blank = Part.find_first_of(" \t");
  if (Blank == std::string_view::npos) return false;
  for (std::string_view Rest = Part.substr(Blank + 1);;) {
    const std::size_t End = Rest.find_first_of("\\/");
    const std::string_view Folder = Rest.substr(0, End);
    if (Folder == "." || Folder == "..") return true;
    if (End == std::string_view::npos) return false;
    Rest.remove_prefix(End + 1);
  }
}

}  // namespace

// CreateProcessA's rule: Part itself, or Part with ".exe" where its name has no extension.
// Windows drops trailing dots and blanks from a path's last part ("app.exe ." names app.exe),
// so a part ending so names no program; nor does one too long for a path.
std::string ProgramFile(std::string_view Part) {
  if (Part.empty() || Part.size() >= MAX_PATH) return {};
  if (Part.back() == '.' || IsBlank(Part.back()) || FoldsAFolderAfterABlank(Part)) return {};
  std::string File(Part);
  if (IsFile(File)) return File;
  if (ListedName(File).find('.') == std::string::npos && IsFile(File += ".exe")) return File;
  return {};
}

// Windows lists a process by its file's name alone; a path may separate its folders with "/",
// a byte that no double-byte character holds.
std::string ListedName(const std::string& File) {
  const std::string_view Name = FileNamePart(File);
  return std::string(Name.substr(Name.find_last_of('/') + 1));
}

bool IsListedAs(std::string_view Listed, std::string_view Name) {
  return SameTextAscii(FileNamePart(Listed), Name) || SameTextAscii(Listed, Name);
}
