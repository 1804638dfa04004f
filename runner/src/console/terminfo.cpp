#include "console/terminfo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// Last: term.h defines a macro for every capability name.
#include <term.h>

namespace scenario {

namespace {

std::mutex& tinfo_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string> string_capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint32_t> number_capability(const char* name) {
  const int value = tigetnum(name);
  if (value < 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Reads from the description that cur_term holds.
TerminalCapabilities current_capabilities() {
  TerminalCapabilities caps;
  caps.setaf = string_capability("setaf");
  caps.setab = string_capability("setab");
  caps.sgr0 = string_capability("sgr0");
  caps.sgr = string_capability("sgr");
  caps.op = string_capability("op");
  caps.colors = number_capability("colors");
  return caps;
}

// tiparm fetches a text parameter as a pointer; given our numbers it would
// dereference them.
bool uses_text_parameter(std::string_view capability) {
  for (std::size_t i = 0; i + 1 < capability.size(); ++i) {
    if (capability[i] != '%') continue;
    std::size_t j = i + 1;
    if (capability[j] == '%') {
      i = j;
      continue;
    }
    while (j < capability.size() && std::string_view(":-+# .0123456789").find(capability[j]) != std::string_view::npos) ++j;
    if (j < capability.size() && (capability[j] == 's' || capability[j] == 'l')) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a padding mark "$<" digits ["." digits] ["*"] ["/"] ">" at
// the start of `text`; 0 when there is none there.
std::size_t padding_mark_length(std::string_view text) {
  if (!text.starts_with("$<")) return 0;
  std::size_t at = 2;
  const std::size_t digits_start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at == digits_start || (at == digits_start + 1 && text[digits_start] == '.')) return 0;
  if (at < text.size() && text[at] == '*') ++at;
  if (at < text.size() && text[at] == '/') ++at;
  return at < text.size() && text[at] == '>' ? at + 1 : 0;
}

// The folders the library looks in, in its order: TERMINFO, ~/.terminfo,
// TERMINFO_DIRS, the system's own (which folders those are was settled when
// the library was built; these are the ones Linux systems use).
std::vector<std::string> description_folders() {
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') folders.emplace_back(own);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    folders.push_back(std::string(home) + "/.terminfo");
  if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
    const std::string_view list = dirs;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      if (end > start) folders.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
    folders.emplace_back(system);
  return folders;
}

bool is_regular_or_missing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// The library opens and reads a description file without asking what it
// is, so a FIFO or a device among them would hang the start: every file it
// might open for `name` must be a regular file, or absent. They are looked
// at with stat only, never opened.
bool description_files_are_regular(const std::string& name) {
  // Names the library refuses to look up.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return true;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& folder : description_folders()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) continue;  // a hashed database, which some builds read
    if (!S_ISDIR(info.st_mode)) return false;
    for (const std::string& letter : {std::string(1, name[0]), std::string(hex)})
      if (!is_regular_or_missing(folder + "/" + letter + "/" + name)) return false;
  }
  return true;
}

}  // namespace

std::string without_padding(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (const std::size_t mark = padding_mark_length(bytes)) {
      bytes.remove_prefix(mark);
      continue;
    }
    out.push_back(bytes.front());
    bytes.remove_prefix(1);
  }
  return out;
}

std::optional<TerminalCapabilities> load_terminal_description(const std::string& name) {
  if (!description_files_are_regular(name)) return std::nullopt;
  std::lock_guard lock(tinfo_mutex());
  // With no current terminal, setupterm cannot hand back a reused one that
  // deleting below would free under its owner.
  TERMINAL* previous = set_curterm(nullptr);
  int status = 0;
  // A hard-copy description loads with an error result but status 1.
  setupterm(name.c_str(), STDOUT_FILENO, &status);
  std::optional<TerminalCapabilities> caps;
  if (status == 1 && cur_term != nullptr) caps = current_capabilities();
  if (TERMINAL* loaded = set_curterm(previous)) del_curterm(loaded);
  return caps;
}

IoResult<std::string> expand_capability(std::string_view name, const std::string& capability, long param) {
  const std::string what = "terminal capability \"" + std::string(name) + "\"";
  if (uses_text_parameter(capability)) return IoError::invalid_data(what + " takes a text parameter");
  std::lock_guard lock(tinfo_mutex());
  // tiparm reads as many parameters as the string names, up to nine.
  const char* expanded = tiparm(capability.c_str(), param, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
  if (expanded == nullptr) return IoError::invalid_data(what + " cannot be expanded");
  return without_padding(expanded);
}

}  // namespace scenario
