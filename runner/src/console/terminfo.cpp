#include "console/terminfo.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// Last: term.h defines a macro for every capability name. Only its
// declarations are used: the library itself is opened at run time.
#include <term.h>

// The names to open the library by, in order, separated by ':'. The build
// puts the soname of the library it found first.
#ifndef SCENARIO_TERMINAL_LIBRARIES
#define SCENARIO_TERMINAL_LIBRARIES "libtinfo.so.6:libncursesw.so.6:libncurses.so.6"
#endif

namespace scenario {

namespace {

std::mutex& tinfo_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The functions of the terminal-description library. It is opened when a
// description is first read, not linked: a run that shows no colour (most
// of them: pipes, files, the machine forms) never maps it, and the start
// of every program stays free of its loading and relocations.
struct TerminalLibrary {
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::set_curterm) set_curterm = nullptr;
  decltype(&::del_curterm) del_curterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tigetnum) tigetnum = nullptr;
  decltype(&::tiparm) tiparm = nullptr;
};

template <class Function>
bool take_function(void* handle, const char* name, Function& into) {
  void* symbol = ::dlsym(handle, name);
  into = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

std::optional<TerminalLibrary> open_terminal_library() {
  const std::string_view names = SCENARIO_TERMINAL_LIBRARIES;
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = std::min(names.find(':', start), names.size());
    const std::string name(names.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ::dlerror();  // frees the message
      continue;
    }
    TerminalLibrary library;
    if (take_function(handle, "setupterm", library.setupterm) &&
        take_function(handle, "set_curterm", library.set_curterm) &&
        take_function(handle, "del_curterm", library.del_curterm) &&
        take_function(handle, "tigetstr", library.tigetstr) &&
        take_function(handle, "tigetnum", library.tigetnum) && take_function(handle, "tiparm", library.tiparm))
      return library;  // kept open for the rest of the process
    ::dlclose(handle);
  }
  return std::nullopt;
}

// Opened once per process; null when no name opens a library that has
// every function.
const TerminalLibrary* terminal_library() {
  static const std::optional<TerminalLibrary> library = open_terminal_library();
  return library ? &*library : nullptr;
}

std::optional<std::string> string_capability(const TerminalLibrary& library, const char* name) {
  const char* value = library.tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint32_t> number_capability(const TerminalLibrary& library, const char* name) {
  const int value = library.tigetnum(name);
  if (value < 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Reads from the library's current description.
TerminalCapabilities current_capabilities(const TerminalLibrary& library) {
  TerminalCapabilities caps;
  caps.setaf = string_capability(library, "setaf");
  caps.setab = string_capability(library, "setab");
  caps.sgr0 = string_capability(library, "sgr0");
  caps.sgr = string_capability(library, "sgr");
  caps.op = string_capability(library, "op");
  caps.colors = number_capability(library, "colors");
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

bool terminal_library_opens() { return terminal_library() != nullptr; }

std::optional<TerminalCapabilities> load_terminal_description(const std::string& name) {
  if (!description_files_are_regular(name)) return std::nullopt;
  const TerminalLibrary* library = terminal_library();
  if (library == nullptr) return std::nullopt;
  std::lock_guard lock(tinfo_mutex());
  // With no current terminal, setupterm cannot hand back a reused one that
  // deleting below would free under its owner.
  TERMINAL* previous = library->set_curterm(nullptr);
  int status = 0;
  // A hard-copy description loads with an error result but status 1.
  library->setupterm(name.c_str(), STDOUT_FILENO, &status);
  // The loaded description, taken through set_curterm: cur_term is a
  // function in some builds of the library.
  TERMINAL* loaded = library->set_curterm(nullptr);
  std::optional<TerminalCapabilities> caps;
  if (status == 1 && loaded != nullptr) {
    library->set_curterm(loaded);
    caps = current_capabilities(*library);
  }
  library->set_curterm(previous);
  if (loaded != nullptr) library->del_curterm(loaded);
  return caps;
}

IoResult<std::string> expand_capability(std::string_view name, const std::string& capability, long param) {
  const std::string what = "terminal capability \"" + std::string(name) + "\"";
  if (uses_text_parameter(capability)) return IoError::invalid_data(what + " takes a text parameter");
  const TerminalLibrary* library = terminal_library();
  if (library == nullptr) return IoError::invalid_data(what + " cannot be expanded");
  std::lock_guard lock(tinfo_mutex());
  // tiparm reads as many parameters as the string names, up to nine.
  const char* expanded = library->tiparm(capability.c_str(), param, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
  if (expanded == nullptr) return IoError::invalid_data(what + " cannot be expanded");
  return without_padding(expanded);
}

}  // namespace scenario
